#pragma once
// The "Downloads tidy-up" tool: what lies at the top of each chosen folder (the
// Downloads folder by default), with where each entry came from, what it is and
// how old it is. Sources the user chose to ignore are hidden; installers of apps
// already installed are badged.
//
// Where an entry came from is read from the extended attributes programs attach
// to downloads, never from a browser's files. This system's browsers (the
// Chromium family), wget and curl --xattr write the download's address and the
// page it was found on ("user.xdg.origin.url", "user.xdg.referrer.url"); the
// original platform's where-from list and quarantine record are still decoded
// where a file carries them. Without a quarantine record there is no app and no
// download date, and the file's creation (birth) time stands in for the date.

#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "Platform/FileFacts.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

namespace FileWalker {
enum class Entry;
}

struct DownloadsOptions {
    // Folders whose ".app" bundles, desktop entries and AppImages count as installed apps.
    std::vector<URL> appRoots;
    // "site:" + registered domain or "app:" + app name, compared as whole texts.
    std::set<std::string> ignoredSources;

    // The app folders of this system's apps tool (AppsOptions::live).
    static DownloadsOptions live(std::set<std::string> ignoredSources = {});

    friend bool operator==(const DownloadsOptions&, const DownloadsOptions&) = default;
};

// Reads one extended attribute of an object itself (a link's own, never its
// target's): the bytes, or absent when there are none. live() asks the file
// system; file systems that keep no user attributes (tmpfs, overlay) answer none.
struct DownloadAttributes {
    std::function<std::optional<std::string>(const std::string& path, const std::string& name)> read;

    static DownloadAttributes live();
};

class DownloadsScanner final : public ModuleScanner {
public:
    // The app names every scan of this scanner value (and its copies) has seen.
    struct Seen {
        std::mutex lock;
        std::set<std::string> apps;
    };

    struct Source {
        std::optional<std::string> site; // a registered domain
        std::optional<std::string> app;  // the downloading app's name
        std::optional<Date> date;        // when it was downloaded
        friend bool operator==(const Source&, const Source&) = default;
    };

    // The original platform's attributes, and this system's.
    static constexpr std::string_view whereFromsAttribute = "com.apple.metadata:kMDItemWhereFroms";
    static constexpr std::string_view quarantineAttribute = "com.apple.quarantine";
    static constexpr std::string_view originAttribute = "user.xdg.origin.url";
    static constexpr std::string_view referrerAttribute = "user.xdg.referrer.url";

    DownloadsOptions options;
    std::shared_ptr<Seen> seen;
    DownloadAttributes attributes;
    const platform::FileFacts* files; // never null; outlives the scanner

    explicit DownloadsScanner(DownloadsOptions options, DownloadAttributes attributes = DownloadAttributes::live(),
                              const platform::FileFacts& files = platform::FileFacts::live());

    std::string name() const override;
    std::string moduleID() const override { return "downloads"; }
    DateField dateColumn() const override { return DateField::created; }
    // Fails only with cancellation (while a folder entry is summarised).
    void scan(ScanContext& context) const override;
    // By app, by kind, by age measured back from `now`.
    std::vector<ReviewFacet> facets(Date now) const override;
    std::vector<QuickSelection> quickSelections() const override;
    std::vector<SourceRule> ignorableSources(const ScanItem& item) const override;

    // Where the object at `url` came from, as its attributes say.
    static Source source(const URL& url, const DownloadAttributes& attributes = DownloadAttributes::live());
    // The domain a person registered, of the host a URL text names:
    // "example.co.uk" for "https://a.b.example.co.uk/x".
    static std::optional<std::string> registeredDomain(std::string_view url);
    // The display kind of an entry ("Installers", "Documents", ...).
    static std::string kind(const URL& url, FileWalker::Entry entry);
    // The lower-cased name an installer starts with, up to the first blank,
    // "-", "_" or digit: "editor" for "Editor 2.1.deb".
    static std::string installerBaseName(const URL& url);
    // The installed apps' names in lower case.
    std::set<std::string> installedAppNames() const;
};

} // namespace orvo

template <>
struct std::hash<orvo::DownloadsOptions> {
    std::size_t operator()(const orvo::DownloadsOptions& options) const noexcept;
};
