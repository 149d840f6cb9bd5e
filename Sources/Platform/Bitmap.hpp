#pragma once
// A decoded image in memory: 8-bit RGBA, straight (not premultiplied) alpha,
// rows top to bottom with no padding.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvo::platform {

struct Bitmap {
    int64_t width = 0;
    int64_t height = 0;
    std::vector<uint8_t> rgba; // width * height * 4 bytes

    std::array<uint8_t, 4> pixel(int64_t x, int64_t y) const {
        auto at = static_cast<std::size_t>((y * width + x) * 4);
        return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    }

    friend bool operator==(const Bitmap&, const Bitmap&) = default;
};

} // namespace orvo::platform
