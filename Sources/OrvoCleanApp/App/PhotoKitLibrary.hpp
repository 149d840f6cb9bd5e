#pragma once
// The system's photos library as the photo tools see it. This system has no
// photos library service (no library database, no albums, no way to ask it to
// delete), so every operation answers "not available on this system": access
// is never given, and each other call fails with NotAvailableOnThisSystemError.
// The photos library page knows this from its services and asks nothing; it
// says there is no library and leads to the similar photos tool. Nothing is
// invented: no folder is passed off as a library. The folder-backed library of the photos interface is
// what tests run the photo logic on.

#include "OrvoCore/Services/PhotosLibrary.hpp"

namespace orvo {

class PhotoKitLibrary final : public PhotosLibraryAccess {
public:
    // What the failures say: "The photos library is not available on this system."
    static constexpr const char* subject = "The photos library";

    // Denied: there is nothing to ask, and nothing the user can allow.
    PhotosAccess requestAccess() override;
    std::vector<std::string> albums() override;
    std::vector<LibraryAsset> assets(const std::optional<std::string>& album) override;
    LibraryImage analysisImage(const std::string& id) override;
    void delete_(const std::vector<std::string>& ids) override;
};

} // namespace orvo
