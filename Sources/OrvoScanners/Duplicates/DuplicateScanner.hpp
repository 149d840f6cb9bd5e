#pragma once
// The duplicates tool: files and bundles whose contents are exactly the same,
// whatever their names or dates, reported as copies sharing a copy group, plus
// hard-linked paths that have no copy elsewhere, shown but protected. It keeps
// no copy itself; the review model's keep rules decide.
//
// The content tests (full hash, bundle digest, storage sharing of
// a bundle) are static members, as texts of the digests in ContentDigests: the
// re-check before removal recomputes the same texts, so their byte layouts must
// never change.

#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"
#include "OrvoScanners/Duplicates/ContentDigests.hpp"
#include "Platform/FileFacts.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

struct DuplicateOptions {
    int64_t minimumSize;                                   // smaller regular files are counted, not compared
    std::set<std::string, std::less<>> excludedFolderNames; // exact, case-sensitive folder names not entered
    bool skipHiddenFiles;                                  // hidden files and folders are not entered

    // Every value is given: the settings own the defaults.
    DuplicateOptions(int64_t minimumSize, std::set<std::string, std::less<>> excludedFolderNames, bool skipHiddenFiles)
        : minimumSize(minimumSize), excludedFolderNames(std::move(excludedFolderNames)),
          skipHiddenFiles(skipHiddenFiles) {}

    // Version control, package and build output folders: copies inside them are
    // made by tools, not by the user ("target" is where Cargo and Maven build).
    // A name a settings file still holds from before (such as "DerivedData")
    // stays in force without a toggle.
    static constexpr std::array<std::string_view, 5> builtInFolderNames{".git", ".svn", "node_modules", "build",
                                                                        "target"};

    friend bool operator==(const DuplicateOptions&, const DuplicateOptions&) = default;
};

class DuplicateScanner final : public ModuleScanner {
public:
    // A finished SHA-256.
    using Digest = ContentDigests::Digest;

    // Lowercase extensions of library bundles, which are neither compared nor entered.
    static constexpr std::array<std::string_view, 8> libraryExtensions{
        "photoslibrary", "photolibrary", "migratedphotolibrary", "aplibrary",
        "musiclibrary",  "tvlibrary",    "imovielibrary",        "fcpbundle"};

    // `files` is read through by every scan and re-check, and must outlive the
    // scanner. `hashingThreads` 0: one per processor, at most eight, and, when
    // the content is not cached, as many as the device serves reads at once.
    // Any count gives the same items in the same order; 1 hashes on the
    // scanning thread alone.
    // `homeTrash` absent: the current user's ($XDG_DATA_HOME/Trash), read now.
    explicit DuplicateScanner(DuplicateOptions options,
                              const platform::FileFacts& files = platform::FileFacts::live(),
                              unsigned hashingThreads = 0, std::optional<URL> homeTrash = std::nullopt);

    const DuplicateOptions options;
    // Told as each stage of a scan ends ("walk", "grouping", "first digests",
    // "full digests"), on the scanning thread, for measuring; none by default.
    std::function<void(std::string_view stage)> stageDone;
    // The user's home Trash in standard form, not entered like the Trash folders
    // of volumes (which are known by their names).
    const std::string homeTrash;

    std::string name() const override;
    std::string moduleID() const override;
    void scan(ScanContext& context) const override;
    // Re-hashes the item from disk: S::dupChanged when its content differs from
    // the scan's, S::dupUnreadable when it can't be read. Never throws.
    std::optional<std::string> recheck(const ScanItem& item) const override;

    // `urls` without repeated paths, the first of each kept, order unchanged.
    static std::vector<URL> unique(const std::vector<URL>& urls);

    // ---- Content tests: the digests of ContentDigests (see there for their
    // layouts) as hexadecimal text. Each fails with std::system_error carrying
    // the file system's error, or with CancellationError where it checks for it.

    static std::string fullHash(const URL& url, const platform::FileFacts& files = platform::FileFacts::live());
    static std::string bundleDigest(const URL& url, const platform::FileFacts& files = platform::FileFacts::live());
    // True when some regular file inside the bundle shares blocks with a clone.
    // Fails only with CancellationError.
    static bool bundleSharesStorage(const URL& url, const platform::FileFacts& files = platform::FileFacts::live());
    // The digest as 64 lowercase hexadecimal digits.
    static std::string hex(const Digest& digest);

private:
    const platform::FileFacts& files_;
    unsigned hashingThreads_;
    bool threadsChosen_;
};

} // namespace orvo

template <>
struct std::hash<orvo::DuplicateOptions> {
    std::size_t operator()(const orvo::DuplicateOptions& o) const noexcept;
};
