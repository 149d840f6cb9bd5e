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

struct ImagePixelSize {
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const ImagePixelSize&, const ImagePixelSize&) = default;
};

// The pixel size of the file's first image as stored (before its orientation is
// applied); absent when the file is not an image this system can read.
std::optional<ImagePixelSize> readImagePixelSize(const std::filesystem::path& file);

// The file's first image, decoded from the full image (never an embedded preview),
// turned upright by its orientation tag and scaled down to at most `maxPixelSize`
// on its longer side (smaller images keep their size); null when it cannot be decoded.
std::shared_ptr<const Bitmap> makeImageThumbnail(const std::filesystem::path& file, int64_t maxPixelSize);

} // namespace orvo::platform
