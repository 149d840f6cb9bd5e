#pragma once
// Reading image files: the stored pixel size of an image, and a thumbnail decoded
// straight to a small size (the decoder shrinks while loading where the format
// allows, so large photos are never decoded whole). JPEG, PNG, HEIC and the
// other common formats the image library knows.

#include "Platform/Bitmap.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace orvo::platform {

// What an image may claim before any of it is decoded: at most this many pixels
// (134 million, so a 100-megapixel camera's photos fit), and no side longer than
// the longest JPEG. A header that claims more (65535 x 65535 in a 35-byte GIF, a
// PNG ten million rows tall) would take gigabytes or minutes to decode (a GIF is
// decoded whole, four bytes a pixel), so such a file counts as unreadable.
inline constexpr int64_t maxImagePixels = int64_t(1) << 27;
inline constexpr int64_t maxImageSide = 65535;

struct ImagePixelSize {
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const ImagePixelSize&, const ImagePixelSize&) = default;
};

// The pixel size of the file's first image as stored (before its orientation is
// applied); absent when the file is not an image this system can read or its
// size is beyond the limits above.
std::optional<ImagePixelSize> readImagePixelSize(const std::filesystem::path& file);

// The file's first image, decoded from the full image (never an embedded preview),
// turned upright by its orientation tag and scaled down to at most `maxPixelSize`
// on its longer side (smaller images keep their size); null when it cannot be
// decoded, is beyond the limits above, or is damaged anywhere (truncated data
// included: the decoder stops at the first error).
std::shared_ptr<const Bitmap> makeImageThumbnail(const std::filesystem::path& file, int64_t maxPixelSize);

} // namespace orvo::platform
