#pragma once
// The catalog of known junk locations in a home folder (caches, logs, build
// products, superseded versions), shipped as the resource JunkCatalog.json, and
// the rule that decides whether an item may skip the Trash.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/EnumNames.hpp"
#include "Platform/FileFacts.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

enum class JunkClass { regenerableCache, log, buildProduct, userData, oldVersion };
template <>
struct EnumNames<JunkClass> {
    static constexpr std::array<std::string_view, 5> names{"regenerableCache", "log", "buildProduct", "userData",
                                                           "oldVersion"};
};

// One row of the catalog.
struct JunkLocation {
    // Which paths a row claims.
    enum class Listing {
        itself,        // exactly its own folder
        children,      // each direct child not beginning with "."
        perAppCaches,  // each direct child named like a (non-Apple) bundle identifier
        deviceSupport, // as children; the scanner orders and filters them further
        versions,      // as children; the scanner keeps the version in use or the newest
    };

    std::string id;
    std::string category;
    std::optional<std::string> name;
    std::string path; // relative to the home folder, no leading or trailing "/"
    Listing listing = Listing::itself;
    JunkClass junkClass = JunkClass::regenerableCache; // JSON key "class"
    std::string reason;
    std::optional<std::string> bundleID;
    std::optional<std::string> activeLink; // home-relative link into the row's folder
    std::optional<std::string> source;

    friend bool operator==(const JunkLocation&, const JunkLocation&) = default;
};

template <>
struct EnumNames<JunkLocation::Listing> {
    static constexpr std::array<std::string_view, 5> names{"itself", "children", "perAppCaches", "deviceSupport",
                                                           "versions"};
};

struct JunkCatalog {
    int64_t version = 1;
    std::vector<JunkLocation> locations; // order matters: ties go to the earlier row

    friend bool operator==(const JunkCatalog&, const JunkCatalog&) = default;

    // The catalog of the running program, loaded from the resource on first use
    // and kept for the life of the process; empty (version 1) when the resource
    // is missing, unreadable or does not decode completely.
    static const JunkCatalog& bundled();

    // The catalog in a file; empty (version 1) on any failure.
    static JunkCatalog load(const std::filesystem::path& file);
    // Decodes the file format; absent when anything in it is wrong (a required
    // member missing or null, a wrong type, an unknown "listing" or "class",
    // nesting deeper than any catalog has), with `why` told which key and what
    // was expected there (never the value found).
    static std::optional<JunkCatalog> fromJSON(std::string_view text, std::string* why = nullptr);
    std::string toJSON() const;

    // The row that claims `path` for the home folder `home` (no trailing "/"):
    // of all rows that do, the one with the longest path, the earlier on a tie.
    // The row lives as long as this catalog. Paths are compared as text.
    const JunkLocation* location(std::string_view path, std::string_view home) const;

    // Whether a file name has the shape of a bundle identifier that is not Apple's.
    static bool looksLikeAppCache(std::string_view name);

    // Whether `item` may be deleted at once instead of passing through the Trash:
    // an item (not a link) at least two levels below the root, judged where its
    // parent really is, claimed by a regenerableCache row (as a folder, for a
    // perAppCaches row) whose folder is reached without any link, and whose whole
    // subtree can be read and lies on the item's own volume. False on any doubt.
    bool permitsPermanentDelete(const URL& item, const URL& home,
                                const platform::FileFacts& files = platform::FileFacts::live()) const;

    // Whether everything below `path` can be read and lies on `volume` (a mount
    // inside, even of the same device, is another volume).
    static bool staysOnDevice(const std::string& path, const platform::VolumeIdentity& volume,
                              const platform::FileFacts& files = platform::FileFacts::live());
};

} // namespace orvo

template <>
struct std::hash<orvo::JunkLocation> {
    std::size_t operator()(const orvo::JunkLocation& row) const noexcept;
};
