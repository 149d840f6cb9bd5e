#pragma once
// An in-memory photos library for tests, built from given assets or from a
// folder of image files; it records what it was asked to delete.

#include "OrvoCore/Services/PhotosLibrary.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

class FakePhotosLibrary : public PhotosLibraryAccess {
public:
    FakePhotosLibrary(std::vector<LibraryAsset> assets, std::map<std::string, LibraryImage> images,
                      PhotosAccess access);

    // The readable images directly in `folder` (hidden files skipped), sorted by
    // file name, each with a thumbnail at most 1024 pixels on its longer side.
    static std::shared_ptr<FakePhotosLibrary> fromFolder(const std::filesystem::path& folder);

    PhotosAccess requestAccess() override;
    std::vector<std::string> albums() override;
    // Every asset, whatever the album.
    std::vector<LibraryAsset> assets(const std::optional<std::string>& album) override;
    LibraryImage analysisImage(const std::string& id) override;
    // Records the ids (in order, duplicates kept) and removes their assets.
    void delete_(const std::vector<std::string>& ids) override;

    PhotosAccess access() const;
    void setAccess(PhotosAccess access);
    std::vector<std::string> albumList() const;
    void setAlbumList(std::vector<std::string> titles);
    std::vector<LibraryAsset> library() const;
    std::vector<std::string> deleted() const;

private:
    mutable std::mutex lock_;
    PhotosAccess access_;
    std::vector<LibraryAsset> library_;
    std::map<std::string, LibraryImage> images_;
    std::vector<std::string> deleted_;
    std::vector<std::string> albumList_;
};

} // namespace orvo
