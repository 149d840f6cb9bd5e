#include "OrvoScanners/Files/LargeOldScanner.hpp"

#include "OrvoCore/Scan/ContentKind.hpp"
#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoCore/Text/Fixed/LargeOld.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Calendar.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/Trash.hpp"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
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

// --- The desktop's record of recently used files (XBEL) -----------------------

// "2024-01-15T10:20:30.123456Z"; fractions of a second are kept.
std::optional<Date> xbelDate(std::string_view text) {
    if (text.size() < 20 || text.back() != 'Z') return std::nullopt;
    std::string whole(text.substr(0, 19));
    whole += 'Z';
    auto date = Date::fromISO8601(whole);
    if (!date) return std::nullopt;
    std::string_view rest = text.substr(19, text.size() - 20);
    if (rest.empty()) return date;
    if (rest.front() != '.' || rest.size() == 1 || rest.size() > 10) return std::nullopt;
    double fraction = 0, unit = 0.1;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        fraction += (c - '0') * unit;
        unit /= 10;
    }
    return date->addingSeconds(fraction);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The absolute path a local file URI names; absent for any other URI, and for a
// path longer than the system takes, which no program can have opened by it.
std::optional<std::string> pathOfFileURI(std::string_view uri) {
    if (uri.starts_with("file:///")) uri.remove_prefix(7);
    else if (uri.starts_with("file://localhost/")) uri.remove_prefix(16);
    else return std::nullopt;
    std::string path;
    path.reserve(uri.size());
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        if (i + 2 >= uri.size()) return std::nullopt;
        const int hi = hexDigit(uri[i + 1]), lo = hexDigit(uri[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        path += char(hi * 16 + lo);
        i += 2;
    }
    if (path.size() >= PATH_MAX) return std::nullopt;
    return URL(path).lexically_normal().string();
}

struct XbelReader {
    std::unordered_map<std::string, Date> latest;
    std::optional<std::string> current; // the path of the bookmark being read

    void note(const std::string& path, const char* value) {
        if (!value) return;
        auto date = xbelDate(value);
        if (!date) return;
        auto [it, inserted] = latest.emplace(path, *date);
        if (!inserted && it->second < *date) it->second = *date;
    }

    static const char* attribute(const XML_Char** attributes, const char* name) {
        for (int i = 0; attributes[i]; i += 2)
            if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
        return nullptr;
    }

    static void start(void* data, const XML_Char* element, const XML_Char** attributes) {
        auto& reader = *static_cast<XbelReader*>(data);
        if (std::strcmp(element, "bookmark") == 0) {
            const char* href = attribute(attributes, "href");
            reader.current = href ? pathOfFileURI(href) : std::nullopt;
            if (!reader.current) return;
            // Each of these says the file was used then; the latest wins.
            for (const char* name : {"added", "modified", "visited"}) reader.note(*reader.current, attribute(attributes, name));
        } else if (reader.current && std::strcmp(element, "bookmark:application") == 0) {
            reader.note(*reader.current, attribute(attributes, "modified"));
        }
    }

    static void end(void* data, const XML_Char* element) {
        if (std::strcmp(element, "bookmark") == 0) static_cast<XbelReader*>(data)->current.reset();
    }
};

} // namespace

LargeOldScanner::LargeOldScanner(LargeOldOptions options, const URL& home, LastUsedRecord lastOpened, Clock now,
                                 std::optional<URL> homeTrash, const platform::FileFacts& files)
    : options(std::move(options)),
      home(realPath(home)),
      lastOpened(std::move(lastOpened)),
      now(std::move(now)),
      homeTrash(homeTrash ? realPath(*homeTrash) : realPath(platform::Paths::current().homeTrash())),
      files(&files) {}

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

    auto skip = [&](const URL& url, const ResourceValues&) {
        const std::string path = url.string();
        if (std::find(notEntered.begin(), notEntered.end(), path) != notEntered.end()) return true;
        return platform::isTrashFolderName(platform::lastPathComponent(url.native()));
    };

    FileWalker::walk(
        context, skip, false,
        [&](const URL& url, FileWalker::Entry entry, const ResourceValues& values) {
            if (entry != FileWalker::Entry::file && entry != FileWalker::Entry::bundle) return;
            const bool isPackage = entry == FileWalker::Entry::bundle;
            const std::string ext = lowercaseExtension(url);
            if (isPackage && ext == ".photoslibrary") return;
            // A scope chosen inside one of these folders still lists nothing from it.
            const std::string path = url.string();
            for (const auto& folder : notEntered)
                if (isUnder(path, folder)) return;

            std::optional<FileWalker::Tree> tree;
            if (isPackage) {
                tree = FileWalker::tree(url, *files);
                if (tree->logical < options.threshold) return;
            } else if (values.fileSize ? *values.fileSize < options.threshold : options.threshold > 0) {
                return;
            }

            ScanItem item = ScanItem::from(url, entry, values, "", std::nullopt, tree, *files);
            if (isPackage ? tree->hasDataless : FileWalker::isDataless(url, *files)) {
                context.count(ScanCount::cloudPlaceholdersSkipped, 1);
                return;
            }
            if (lastUsed) item.lastOpened = lastUsed(url);
            if (cutoff) {
                auto date = itemDate(item);
                if (!date || *date > *cutoff) return;
            }
            item.reason = std::string(item.lastOpened ? S::largeReasonOpened : S::largeReasonModified);
            if (isPackage && ext == ".app") item.safety = SafetyClass::protected_(std::string(S::largeAppProtected));
            context.add(std::move(item));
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

LargeOldScanner::LastOpened LargeOldScanner::desktopLastUsed() {
    return recentlyUsed(platform::Paths::current().dataHome / "recently-used.xbel");
}

LargeOldScanner::LastOpened LargeOldScanner::recentlyUsed(const URL& file) {
    auto reader = std::make_shared<XbelReader>();
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                                              XML_ParserFree);
        if (parser) {
            XML_SetUserData(parser.get(), reader.get());
            XML_SetElementHandler(parser.get(), &XbelReader::start, &XbelReader::end);
            char buffer[64 * 1024];
            bool ok = true;
            while (ok && in) {
                in.read(buffer, sizeof buffer);
                const auto got = in.gcount();
                ok = XML_Parse(parser.get(), buffer, int(got), in.eof()) != XML_STATUS_ERROR;
            }
            // A record that is not well-formed is not trusted at all.
            if (!ok) reader->latest.clear();
        }
    }
    std::unordered_map<std::string, Date> latest = std::move(reader->latest);
    // The record may name a file through a link; a scan reaches it by its real path.
    std::unordered_map<std::string, Date> byRealPath;
    for (const auto& [path, date] : latest) {
        const std::string real = realPath(URL(path)).string();
        if (real == path) continue;
        auto [it, inserted] = byRealPath.emplace(real, date);
        if (!inserted && it->second < date) it->second = date;
    }
    for (const auto& [path, date] : byRealPath) {
        auto [it, inserted] = latest.emplace(path, date);
        if (!inserted && it->second < date) it->second = date;
    }
    return [latest = std::move(latest)](const URL& url) -> std::optional<Date> {
        auto it = latest.find(url.lexically_normal().string());
        if (it == latest.end()) return std::nullopt;
        return it->second;
    };
}

} // namespace orvo
