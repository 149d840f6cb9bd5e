/*
 * Scans the scope's places for large files whose content is on this computer and lists them for
 * eviction. When the scanner is not available, each scope location is reported as not checked and
 * nothing is read. Otherwise each file from the walk passes, in order, a size test, a dataless
 * test that counts placeholders, and the injected downloaded-item test. Each item that passes is
 * tagged as downloaded and grouped by the first folder below its location. The review facet splits
 * the items into three size buckets.
 */
#include "OrvoScanners/Files/CloudScanner.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/CloudDownloads.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/Fixed/Reasons.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Paths.hpp"

#include <limits>

namespace orvo {

// Appends the fixed relative path of the drive folder to the given home folder.
URL CloudOptions::driveFolder(const URL& home) { return home / "Library/Mobile Documents/com~apple~CloudDocs"; }

// Always false, so a scanner using this test lists no file even when it is available.
bool CloudOptions::live(const URL&, const platform::ResourceValues&) { return false; }

CloudScanner::CloudScanner(CloudOptions options, bool available, const platform::FileFacts& files)
    : options(std::move(options)), available(available), files(&files) {}

CloudScanner CloudScanner::live(int64_t minimumMB) {
    // Megabytes here are decimal: 50 gives a minimum of 50,000,000 bytes. The scanner is built
    // unavailable, so its scan only reports its places.
    return CloudScanner(CloudOptions{{CloudOptions::driveFolder(platform::Paths::current().home)},
                                     minimumMB * 1'000'000,
                                     CloudOptions::live},
                        false);
}

std::string CloudScanner::name() const { return std::string(S::cloudTool); }

// Checks the locations in order. With location /a/Drive, /a/Drive/Photos/x.jpg gives "Photos", and
// /a/Drive/x.jpg gives the top-level label.
std::string CloudScanner::category(const URL& url, const std::vector<URL>& locations) {
    const std::string path = url.native();
    for (const auto& location : locations) {
        std::string folder = standardizedPath(location);
        // The trailing slash keeps /a/Drive2/x from matching /a/Drive; the root already ends in a
        // slash, so it gets none.
        if (folder != "/") folder += '/';
        if (!path.starts_with(folder)) continue;
        const std::string_view rest = std::string_view(path).substr(folder.size());
        // Skips extra slashes, so /a/Drive//Photos/x still gives "Photos".
        std::size_t start = rest.find_first_not_of('/');
        // A path that is its location plus slashes stops the search at the first location that
        // matches, without trying later ones.
        if (start == std::string_view::npos) break;
        const std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) break; // directly in the location
        return std::string(rest.substr(start, end - start));
    }
    return std::string(S::cloudTopLevel);
}

void CloudScanner::scan(ScanContext& context) const {
    if (!available) {
        for (const auto& location : context.scope.locations)
            context.notChecked(location, NotCheckedReason::kept(std::string(S::rNotAvailable)));
        return;
    }
    const auto& locations = context.scope.locations;
    FileWalker::walk(
        context, {}, false,
        [&](const URL& url, FileWalker::Entry entry, const ResourceValues& values) {
            if (entry != FileWalker::Entry::file) return;
            // Cheapest first: the size read already, one status call, then the cloud's own answer.
            if (values.fileSize ? *values.fileSize < options.minimumBytes : options.minimumBytes > 0) return;
            // Placeholders are counted before the cloud test is asked, so they never appear as
            // items.
            if (FileWalker::isDataless(url, *files)) {
                context.count(ScanCount::cloudPlaceholdersSkipped, 1);
                return;
            }
            // A missing test counts as no, as does a test that says no.
            if (!options.isDownloadedCloudItem || !options.isDownloadedCloudItem(url, values)) return;
            ScanItem item = ScanItem::from(url, entry, values, std::string(S::cloudReason), category(url, locations),
                                           std::nullopt, *files);
            item.tags["cloud"] = "downloaded";
            context.add(std::move(item));
        },
        *files);
}

std::vector<ReviewFacet> CloudScanner::facets(Date) const {
    // From is inclusive and under is exclusive, so the three buckets do not overlap. Starting the
    // smallest one at the lowest int64 puts every size below 100,000,000, zero included, in it, so
    // each item falls into exactly one bucket.
    auto sizes = [](int64_t from, std::optional<int64_t> under) {
        return [from, under](const ScanItem& item) {
            return item.logicalSize >= from && (!under || item.logicalSize < *under);
        };
    };
    return {ReviewFacet{std::string(S::bySize),
                        {{"size.huge", S::cloudOver(1000), sizes(1'000'000'000, std::nullopt)},
                         {"size.big", S::cloudBetween(100, 1000), sizes(100'000'000, 1'000'000'000)},
                         {"size.mid", S::cloudUnder(100), sizes(std::numeric_limits<int64_t>::min(), 100'000'000)}}}};
}

} // namespace orvo
