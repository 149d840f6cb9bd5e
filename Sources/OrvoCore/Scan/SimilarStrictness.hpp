#pragma once
// How alike two pictures must be to share a set, and the limits on which pictures
// the photo tools analyse at all. Both photo tools read the same values.

#include "Platform/EnumNames.hpp"

namespace orvo {

enum class SimilarStrictness { strict, normal, loose };
template <>
struct EnumNames<SimilarStrictness> {
    static constexpr std::array<std::string_view, 3> names{"strict", "normal", "loose"};
};

namespace SmallImage {
// Pictures smaller than this many pixels on a side are not analysed.
inline constexpr int side = 128;
// At most this many pictures are analysed in one run.
inline constexpr int maxImages = 5000;
} // namespace SmallImage

} // namespace orvo
