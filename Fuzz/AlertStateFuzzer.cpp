// The alert settings and state kept in the user defaults.
#include "FuzzSupport.hpp"
#include "OrvoCore/System/AlertRules.hpp"

using namespace orvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::text(data, size);
    if (auto state = AlertState::fromJSON(text))
        if (auto again = state->json()) (void)AlertState::fromJSON(*again);
    if (auto settings = AlertSettings::fromJSON(text))
        if (auto again = settings->json()) (void)AlertSettings::fromJSON(*again);
    return 0;
}
