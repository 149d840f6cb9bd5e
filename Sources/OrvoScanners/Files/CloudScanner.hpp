#pragma once
// The "iCloud downloads" tool: large iCloud Drive files whose content is
// downloaded, so the local copy can go while iCloud keeps the file. It never
// moves anything to the Trash: its action evicts. Placeholders (content only in
// the cloud) are counted, not listed.
//
// This system has no iCloud Drive. What ships (live()) finds nothing and says
// so: every place of its scope is reported as kept, "not available on this
// system". The rules themselves run wherever a test hands in its own test of
// what is a downloaded iCloud item, over the original platform's layout.

#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "Platform/FileFacts.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace orvo {

struct CloudOptions {
    // Whether a file is an iCloud item whose whole content is on this computer.
    using DownloadedTest = std::function<bool(const URL&, const platform::ResourceValues&)>;

    std::vector<URL> roots; // the iCloud Drive folder
    int64_t minimumBytes = 0;
    DownloadedTest isDownloadedCloudItem = live;

    // home/Library/Mobile Documents/com~apple~CloudDocs
    static URL driveFolder(const URL& home);
    // The standard test. No file here is an iCloud item, so it answers false.
    static bool live(const URL& url, const platform::ResourceValues& values);
};

class CloudScanner final : public ModuleScanner {
public:
    CloudOptions options;
    // False where the system has no iCloud Drive: a scan then reports its places
    // as not available and looks at nothing.
    bool available;
    const platform::FileFacts* files; // never null; outlives the scanner

    explicit CloudScanner(CloudOptions options, bool available = false,
                          const platform::FileFacts& files = platform::FileFacts::live());
    // What ships here: the user's drive folder, files of at least `minimumMB`
    // megabytes, and no iCloud Drive.
    static CloudScanner live(int64_t minimumMB);

    std::string name() const override;
    std::string moduleID() const override { return "cloud"; }
    // Fails only with cancellation.
    void scan(ScanContext& context) const override;
    // By size, in three buckets; `now` is not used.
    std::vector<ReviewFacet> facets(Date now) const override;
    bool fixedScope() const override { return true; }
    bool evicts() const override { return true; }

    // The first folder below the scope location that holds `url`, else the top-level label.
    static std::string category(const URL& url, const std::vector<URL>& locations);
};

} // namespace orvo
