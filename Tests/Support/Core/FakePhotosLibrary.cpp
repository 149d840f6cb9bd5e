/*
 * Implements an in-memory photos library for tests. The constructor or fromFolder fixes its assets
 * and analysis images; the service methods read and change them, while setters and accessors let a
 * test arrange and inspect the state. Each read or write of a member happens under lock_, and
 * accessors return copies, so other threads never see a half-changed vector.
 */
#include "Support/Core/FakePhotosLibrary.hpp"

#include "Platform/ImageDecoder.hpp"

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace orvo {

namespace {
// Pixel size handed to makeImageThumbnail for each analysis image.
constexpr int64_t analysisImageSize = 1024;
}

FakePhotosLibrary::FakePhotosLibrary(std::vector<LibraryAsset> assets, std::map<std::string, LibraryImage> images,
                                     PhotosAccess access)
    : access_(access), library_(std::move(assets)), images_(std::move(images)) {}

std::shared_ptr<FakePhotosLibrary> FakePhotosLibrary::fromFolder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (!name.empty() && name.front() != '.') names.push_back(std::move(name));
    }
    // A failed listing, even partway through, leaves no names, so the library comes out empty
    // rather than partial.
    if (ec) names.clear();
    // Sorting fixes asset order by file name, whatever order the directory gives.
    std::stable_sort(names.begin(), names.end());

    std::vector<LibraryAsset> assets;
    std::map<std::string, LibraryImage> images;
    for (const auto& name : names) {
        auto file = folder / name;
        auto size = platform::readImagePixelSize(file);
        // Files whose pixel size can't be read become no assets.
        if (!size) continue;
        LibraryAsset asset{.id = name, .name = name, .width = size->width, .height = size->height};
        struct stat st {};
        // If stat fails, the asset keeps its default date and byte count.
        if (::stat(file.c_str(), &st) == 0) {
            asset.date = Date::fromTimespec(st.st_mtim);
            asset.bytes = st.st_size;
        }
        assets.push_back(std::move(asset));
        // An asset whose thumbnail fails has no image entry, and analysisImage gives nullptr for
        // it.
        if (auto thumbnail = platform::makeImageThumbnail(file, analysisImageSize)) images[name] = std::move(thumbnail);
    }
    return std::make_shared<FakePhotosLibrary>(std::move(assets), std::move(images), PhotosAccess::allowed);
}

// The service methods go through the locked accessors, so a test's setAccess or setAlbumList shows
// at the next call.
PhotosAccess FakePhotosLibrary::requestAccess() { return access(); }

std::vector<std::string> FakePhotosLibrary::albums() { return albumList(); }

std::vector<LibraryAsset> FakePhotosLibrary::assets(const std::optional<std::string>&) { return library(); }

LibraryImage FakePhotosLibrary::analysisImage(const std::string& id) {
    std::lock_guard guard(lock_);
    auto found = images_.find(id);
    return found == images_.end() ? nullptr : found->second;
}

void FakePhotosLibrary::delete_(const std::vector<std::string>& ids) {
    // The id set is built before the lock is taken, so the lock covers only the record and the
    // erase; the erase drops every asset with a listed id.
    std::set<std::string> gone(ids.begin(), ids.end());
    std::lock_guard guard(lock_);
    deleted_.insert(deleted_.end(), ids.begin(), ids.end());
    std::erase_if(library_, [&](const LibraryAsset& asset) { return gone.count(asset.id) > 0; });
}

PhotosAccess FakePhotosLibrary::access() const {
    std::lock_guard guard(lock_);
    return access_;
}

void FakePhotosLibrary::setAccess(PhotosAccess access) {
    std::lock_guard guard(lock_);
    access_ = access;
}

std::vector<std::string> FakePhotosLibrary::albumList() const {
    std::lock_guard guard(lock_);
    return albumList_;
}

void FakePhotosLibrary::setAlbumList(std::vector<std::string> titles) {
    std::lock_guard guard(lock_);
    albumList_ = std::move(titles);
}

std::vector<LibraryAsset> FakePhotosLibrary::library() const {
    std::lock_guard guard(lock_);
    return library_;
}

std::vector<std::string> FakePhotosLibrary::deleted() const {
    std::lock_guard guard(lock_);
    return deleted_;
}

} // namespace orvo
