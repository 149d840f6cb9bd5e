#include "OrvoScanners/Files/LargeOldScanner.hpp"

#include "OrvoCore/Scan/ContentKind.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/Trash.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace orvo {

namespace {

std::string lowercaseExtension(const URL& url) { return platform::asciiLowercased(url.extension().native()); }

bool isUnder(std::string_view path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::optional<Date> itemDate(const ScanItem& item) { return item.lastOpened ? item.lastOpened : item.modified; }

} // namespace

LargeOldScanner::LargeOldScanner(LargeOldOptions options, const URL& home, LastUsedRecord lastOpened, Clock now,
                                 std::optional<URL> homeTrash, const platform::FileFacts& files)
    : options(std::move(options)),
      home(realPath(home)),
      lastOpened(std::move(lastOpened)),
      now(std::move(now)),
      homeTrash(homeTrash ? realPath(*homeTrash) : realPath(platform::Paths::current().homeTrash())),
      files(&files) {}

bool LargeOldScanner::belowThreshold(const ResourceValues& values) const {
    return values.fileSize ? *values.fileSize < options.threshold : options.threshold > 0;
}

std::string LargeOldScanner::name() const { return std::string(S::largeTool); }

std::vector<URL> LargeOldScanner::foldersNotEntered() const {
    return {home / "Library", home / ".Trash", homeTrash, home / ".cache", home / ".local", home / ".config"};
}

void LargeOldScanner::scan(ScanContext& context) const {
    std::vector<std::string> notEntered;
    for (const auto& folder : foldersNotEntered()) notEntered.push_back(folder.string());

    std::optional<Date> cutoff;
    if (options.minimumAgeMonths) cutoff = platform::addingMonths(now(), -*options.minimumAgeMonths);

    LastOpened lastUsed;
    if (options.ageSource == LargeOldOptions::AgeSource::lastOpened && lastOpened) lastUsed = lastOpened();

    // What an entry that is a file or package would be listed as, or nothing.
    // `counting` is false while the ignore list is being answered for it: the
    // item is not there to count a cloud placeholder for.
    auto judge = [&](const URL& url, FileWalker::Entry entry, const ResourceValues& values,
                     bool counting) -> std::optional<ScanItem> {
        const bool isPackage = entry == FileWalker::Entry::bundle;
        const std::string ext = lowercaseExtension(url);
        if (isPackage && ext == ".photoslibrary") return std::nullopt;
        // A scope chosen inside one of these folders still lists nothing from it.
        const std::string path = url.string();
        for (const auto& folder : notEntered)
            if (isUnder(path, folder)) return std::nullopt;

        std::optional<FileWalker::Tree> tree;
        if (isPackage) {
            tree = FileWalker::tree(url, *files);
            if (tree->logical < options.threshold) return std::nullopt;
        } else if (belowThreshold(values)) {
            return std::nullopt;
        }

        ScanItem item = ScanItem::from(url, entry, values, "", std::nullopt, tree, *files);
        if (isPackage ? tree->hasDataless : FileWalker::isDataless(url, *files)) {
            if (counting) context.count(ScanCount::cloudPlaceholdersSkipped, 1);
            return std::nullopt;
        }
        if (lastUsed) item.lastOpened = lastUsed(url);
        if (cutoff) {
            auto date = itemDate(item);
            if (!date || *date > *cutoff) return std::nullopt;
        }
        item.reason = std::string(item.lastOpened ? S::largeReasonOpened : S::largeReasonModified);
        // A file with another link frees its space only when that link goes too.
        noteLinks(item, values);
        if (isPackage && ext == ".app") item.safety = SafetyClass::protected_(std::string(S::largeAppProtected));
        return item;
    };

    const bool asksIgnore = !context.exclusions.ignoresNothing();
    auto skip = [&](const URL& url, const ResourceValues& values) {
        const std::string path = url.string();
        if (std::find(notEntered.begin(), notEntered.end(), path) != notEntered.end()) return true;
        if (platform::isTrashFolderName(platform::lastPathComponent(url.native()))) return true;
        // Passed over before the walk asks the ignore list about it, so that
        // what the list hides counts only what would otherwise be listed: a
        // file under the size floor never is.
        if (values.isDirectory && !values.isPackage) return false;
        if (!values.isPackage && belowThreshold(values)) return true;
        if (!asksIgnore || context.exclusions.ignore(url) == IgnoreMatch::none) return false;
        const auto entry = values.isPackage ? FileWalker::Entry::bundle : FileWalker::Entry::file;
        return !judge(url, entry, values, false);
    };

    // A file the walk meets under two paths (a folder mounted a second time)
    // is one file. Each item is handed on as it is found, so that the scan's
    // count rises as it walks; when another path of a file turns up, it and
    // the paths handed on before are told so.
    std::map<std::pair<uint64_t, uint64_t>, std::vector<URL>> pathsOfFile; // by device and inode
    FileWalker::walk(
        context, skip, false,
        [&](const URL& url, FileWalker::Entry entry, const ResourceValues& values) {
            if (entry != FileWalker::Entry::file && entry != FileWalker::Entry::bundle) return;
            auto item = judge(url, entry, values, true);
            if (!item) return;
            if (entry == FileWalker::Entry::file) {
                auto& paths = pathsOfFile[{values.volume.device, values.inode}];
                paths.push_back(url);
                if (const auto found = static_cast<int64_t>(paths.size()); found > 1) {
                    auto tell = [&](ScanItem& path) { notePathsFound(path, values.volume.device, values.inode, found); };
                    tell(*item);
                    for (std::size_t i = 0; i + 1 < paths.size(); ++i) context.amend(paths[i], tell);
                }
            }
            context.add(std::move(*item));
        },
        *files);
}

std::vector<ReviewFacet> LargeOldScanner::facets(Date now) const {
    using Bucket = ReviewFacet::Bucket;
    auto kinds = [](std::vector<ContentKind> set) {
        return [set](const ScanItem& item) {
            return std::find(set.begin(), set.end(), contentKind(item.url)) != set.end();
        };
    };
    ReviewFacet byKind{std::string(S::byKind),
                       {Bucket{"kind.documents", "Documents", kinds({ContentKind::document})},
                        Bucket{"kind.images", "Images", kinds({ContentKind::image})},
                        Bucket{"kind.video", "Video", kinds({ContentKind::video})},
                        Bucket{"kind.audio", "Audio", kinds({ContentKind::audio})},
                        Bucket{"kind.archives", "Archives & disk images", kinds({ContentKind::archive})},
                        Bucket{"kind.other", "Other", kinds({ContentKind::app, ContentKind::other})}}};

    auto sizes = [](int64_t from, std::optional<int64_t> under) {
        return [from, under](const ScanItem& item) {
            return item.logicalSize >= from && (!under || item.logicalSize < *under);
        };
    };
    ReviewFacet bySize{std::string(S::bySize),
                       {Bucket{"size.1g", std::string(S::size1G), sizes(1'000'000'000, std::nullopt)}}};
    // A bucket wholly below the smallest size the scan lists could hold
    // nothing, and its range would read backwards ("1 GB – 500 MB").
    if (options.threshold < 1'000'000'000)
        bySize.buckets.push_back(Bucket{"size.500m", std::string(S::size500M), sizes(500'000'000, 1'000'000'000)});
    if (options.threshold < 500'000'000)
        bySize.buckets.push_back(Bucket{"size.small", S::sizeUpTo500M(platform::formatByteCount(options.threshold)),
                                        sizes(0, 500'000'000)});

    // A calendar that cannot go back leaves the boundary where no date reaches.
    auto monthsAgo = [now](int n) { return platform::addingMonths(now, -n).value_or(Date::distantPast()); };
    const Date yearAgo = monthsAgo(12), sixMonthsAgo = monthsAgo(6), monthAgo = monthsAgo(1);
    auto dated = [](std::optional<Date> from, std::optional<Date> before) {
        return [from, before](const ScanItem& item) {
            auto date = itemDate(item);
            return date && (!from || *date >= *from) && (!before || *date < *before);
        };
    };
    const bool byModified = options.ageSource == LargeOldOptions::AgeSource::modified;
    ReviewFacet byAge{std::string(byModified ? S::byLastModified : S::byLastOpened),
                      {Bucket{"age.year", std::string(S::ageYear), dated(std::nullopt, yearAgo)},
                       Bucket{"age.6to12", std::string(S::age6to12), dated(yearAgo, sixMonthsAgo)},
                       Bucket{"age.1to6", std::string(S::age1to6), dated(sixMonthsAgo, monthAgo)},
                       Bucket{"age.recent", std::string(S::ageRecent), dated(monthAgo, std::nullopt)},
                       Bucket{"age.unknown", std::string(S::unknownDate),
                              [](const ScanItem& item) { return !itemDate(item); }}}};
    return {byKind, bySize, byAge};
}

} // namespace orvo
