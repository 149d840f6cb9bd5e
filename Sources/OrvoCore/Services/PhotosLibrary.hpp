#pragma once
// The narrow view the photo tools have of a photos library: ask for access, list
// albums and items, get a small image of an item for visual analysis, delete
// items. The application supplies the implementation over the system's library;
// tests use an in-memory one (Tests/Support/Core/FakePhotosLibrary.hpp).

#include "Platform/Bitmap.hpp"
#include "Platform/Date.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

enum class PhotosAccess { notAsked = 0, allowed = 1, denied = 2 };

// One item of the library; its identity is `id`.
struct LibraryAsset {
    std::string id;
    std::string name; // the imported file name, or the id when there is none
    std::optional<Date> date;
    int64_t width = 0;
    int64_t height = 0;
    int64_t bytes = 0; // 0 when unknown
    bool isScreenshot = false;
    bool isVideo = false;

    friend bool operator==(const LibraryAsset&, const LibraryAsset&) = default;
};

// A decoded image, shared rather than copied (an analysis image can be megabytes).
using LibraryImage = std::shared_ptr<const platform::Bitmap>;

// Every operation blocks; callers run them off the main thread.
class PhotosLibraryAccess {
public:
    virtual ~PhotosLibraryAccess() = default;

    // Whether the library may be read and changed, asking the user when needed. Never fails.
    virtual PhotosAccess requestAccess() = 0;
    // Titles of the albums the user can choose from. May throw.
    virtual std::vector<std::string> albums() = 0;
    // The items of the album with that title, or of the whole library. May throw.
    virtual std::vector<LibraryAsset> assets(const std::optional<std::string>& album) = 0;
    // An image of the item scaled to fit 1024 x 1024, never fetched from the
    // network; null when the item is unknown or its image is not on this device.
    virtual LibraryImage analysisImage(const std::string& id) = 0;
    // Deletes the items; a throw means the caller counts every one of them as failed.
    virtual void delete_(const std::vector<std::string>& ids) = 0;
};

} // namespace orvo
