#pragma once
// The broad kind of a file, told from its name's extension alone: scanners facet
// by it, lists label with it and the storage map colours by it.

#include "Platform/EnumNames.hpp"

#include <filesystem>

namespace orvo {

enum class ContentKind { document, image, video, audio, archive, app, other };
template <>
struct EnumNames<ContentKind> {
    static constexpr std::array<std::string_view, 7> names{"document", "image", "video", "audio",
                                                           "archive",  "app",   "other"};
};

// The kind of the file at `url` by its last extension, lower-cased; the file need
// not exist. A name without a known extension is `other`.
ContentKind contentKind(const std::filesystem::path& url);

} // namespace orvo
