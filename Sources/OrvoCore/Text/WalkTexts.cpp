// The walker's texts, taken from the text table (see Scan/WalkTexts.hpp).

#include "OrvoCore/Scan/WalkTexts.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"

namespace orvo::walkTexts {

constinit const std::string_view couldNotEnumerate = S::rCouldNotEnumerate;
constinit const std::string_view link = S::rLink;

} // namespace orvo::walkTexts
