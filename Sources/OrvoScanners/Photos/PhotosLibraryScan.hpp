#pragma once
// Near copies inside the user's photos library rather than in folders, found with
// the similar photos tool's rules and deleted by asking the library, which keeps
// them in its Recently Deleted album. Only the library interface is used, so the
// same code runs over a real library or the in-memory fake.

#include "OrvoCore/Removal/ActionLog.hpp"
#include "OrvoCore/Scan/SimilarStrictness.hpp"
#include "OrvoCore/Services/PhotosLibrary.hpp"
#include "Platform/FeaturePrint.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

struct PhotoSetMember {
    LibraryAsset asset;
    double score = 0;
    bool suggested = false;
    bool blurry = false;

    const std::string& id() const { return asset.id; }
    // The suggested badge, then the blurry one.
    std::vector<std::string> badges() const;

    friend bool operator==(const PhotoSetMember&, const PhotoSetMember&) = default;
};

struct PhotoSet {
    std::string id; // the members' asset ids, sorted, joined by U+0001
    std::vector<PhotoSetMember> members; // highest score first

    friend bool operator==(const PhotoSet&, const PhotoSet&) = default;
};

struct PhotosScanResult {
    std::vector<PhotoSet> sets; // newest first
    int64_t examined = 0;       // candidates whose image was asked for
    int64_t notDownloaded = 0;  // candidates the library had no image of
    int64_t skipped = 0;        // videos, screenshots unless asked for, small photos, all past the limit

    friend bool operator==(const PhotosScanResult&, const PhotosScanResult&) = default;
};

namespace PhotosSimilarity {

struct Analysis {
    LibraryAsset asset;
    platform::FeaturePrint print;
    double sharpness = 0;
};

// Fails with the library's error when it cannot list the assets, or with
// CancellationError. `progress` gets the running examined count, on the calling thread.
PhotosScanResult scan(PhotosLibraryAccess& library, const std::optional<std::string>& album,
                      SimilarStrictness strictness, bool includeScreenshots,
                      const std::function<void(int64_t)>& progress = {},
                      const platform::FeaturePrinter& printer = platform::ImageFeaturePrinter());

// Asks the library to delete the members in one call and logs one entry per
// member in one append, all of them failed with the library's reason when the
// call fails. Never fails; a log that cannot be written is passed over.
std::vector<LogEntry> delete_(const std::vector<PhotoSetMember>& members, PhotosLibraryAccess& library,
                              ActionLog& log);

} // namespace PhotosSimilarity

} // namespace orvo
