#pragma once
// The records every scan tool reports its findings in, and everything after the
// scan (results, review, plan, executor, check-up) reads.

#include "Platform/Date.hpp"
#include "Platform/EnumNames.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

using URL = std::filesystem::path;

namespace platform {
struct ResourceValues;
struct FileFacts;
}
namespace FileWalker {
enum class Entry;
struct Tree;
} // namespace FileWalker

enum class ItemKind { file, folder, bundle };

// Whether an item may be acted on. `protected` is a C++ keyword, hence `protected_`.
struct SafetyClass {
    enum class Case { removable, protected_, system };
    Case kind = Case::removable;
    std::string text; // the user-facing reason, only for protected_

    static SafetyClass removable() { return {Case::removable, {}}; }
    static SafetyClass protected_(std::string reason) { return {Case::protected_, std::move(reason)}; }
    static SafetyClass system() { return {Case::system, {}}; }

    bool isRemovable() const { return kind == Case::removable; }
    bool isProtected() const { return kind == Case::protected_; }
    bool isSystem() const { return kind == Case::system; }

    friend bool operator==(const SafetyClass& a, const SafetyClass& b) {
        return a.kind == b.kind && (a.kind != Case::protected_ || a.text == b.text);
    }
};

enum class RemovalClass { ordinary, regenerableCache, trashed };

enum class StorageSharing { hardLinked, sharedStorage };

struct NotCheckedReason {
    enum class Case { permissionDenied, needsFullDiskAccess, volumeUnavailable, ioError, excluded, kept };
    Case kind = Case::permissionDenied;
    std::string text; // only for ioError and kept

    static NotCheckedReason permissionDenied() { return {Case::permissionDenied, {}}; }
    static NotCheckedReason needsFullDiskAccess() { return {Case::needsFullDiskAccess, {}}; }
    static NotCheckedReason volumeUnavailable() { return {Case::volumeUnavailable, {}}; }
    static NotCheckedReason ioError(std::string text) { return {Case::ioError, std::move(text)}; }
    static NotCheckedReason excluded() { return {Case::excluded, {}}; }
    static NotCheckedReason kept(std::string text) { return {Case::kept, std::move(text)}; }

    bool hasPayload() const { return kind == Case::ioError || kind == Case::kept; }
    friend bool operator==(const NotCheckedReason& a, const NotCheckedReason& b) {
        return a.kind == b.kind && (!a.hasPayload() || a.text == b.text);
    }
};

struct NotChecked {
    URL url;
    NotCheckedReason reason;
    friend bool operator==(const NotChecked&, const NotChecked&) = default;
};

enum class ScanCount { smallFilesSkipped, cloudPlaceholdersSkipped, hiddenByIgnoreList, smallImagesSkipped, notCompared };
template <>
struct EnumNames<ScanCount> {
    static constexpr std::array<std::string_view, 5> names{"smallFilesSkipped", "cloudPlaceholdersSkipped",
                                                           "hiddenByIgnoreList", "smallImagesSkipped", "notCompared"};
};

enum class SizeMeasure { onDisk, logical };

enum class DateField { created, modified, lastOpened, age };

enum class PrivacyCategoryName { history, downloads, cookies, cache, autofill, session, siteStorage, passwords };
template <>
struct EnumNames<PrivacyCategoryName> {
    static constexpr std::array<std::string_view, 8> names{"history",  "downloads", "cookies",     "cache",
                                                           "autofill", "session",   "siteStorage", "passwords"};
};

struct ScanProgress {
    int64_t examined = 0;
    int64_t found = 0;
    std::optional<URL> current;
    friend bool operator==(const ScanProgress&, const ScanProgress&) = default;
};

// One finding. Its URL is its identity (`id()`); equality compares every field.
struct ScanItem {
    URL url;
    ItemKind kind = ItemKind::file;
    int64_t logicalSize = 0;
    int64_t allocatedSize = 0;
    std::optional<Date> created;
    std::optional<Date> modified;
    std::optional<Date> lastOpened;
    std::optional<Date> newestInside;
    // The folders the scan's walk saw of an item that is a folder, its own
    // included (FileWalker::foldersSeen): the only ones an action on it may
    // enter. Absent where the scan kept no walk of them.
    std::optional<uint32_t> folders;
    std::optional<std::string> copyGroup;
    std::optional<std::string> category;
    std::string reason;
    SafetyClass safety;
    RemovalClass removalClass = RemovalClass::ordinary;
    bool isLocked = false;
    std::optional<std::string> contentHash;
    std::optional<StorageSharing> sharing;
    std::optional<std::string> title;
    std::optional<std::string> badge;
    std::optional<std::string> appBundleID;
    std::optional<URL> relatedTo;
    bool includeWithParent = false;
    bool checkupSafe = false;
    std::map<std::string, std::string> tags;

    const URL& id() const { return url; }

    // The item a scanner records for an object the directory walker handed out.
    // Anything but a file takes its sizes from `tree`, summarised now when absent
    // (cancellation is then the only failure). Defined with the walker.
    static ScanItem from(const URL& url, FileWalker::Entry entry, const platform::ResourceValues& values,
                         std::string reason, std::optional<std::string> category,
                         const std::optional<FileWalker::Tree>& tree);
    // The same, summarising through `files` (see FileWalker::tree).
    static ScanItem from(const URL& url, FileWalker::Entry entry, const platform::ResourceValues& values,
                         std::string reason, std::optional<std::string> category,
                         const std::optional<FileWalker::Tree>& tree, const platform::FileFacts& files);

    // `title` when present (even when empty), otherwise the last path component.
    std::string displayName() const;

    // The tag an item whose sizes count the files its action moves with it
    // (a database's journal and log) keeps its own file's logical size in,
    // as the scan met it: what tells the file itself unchanged.
    static constexpr const char* ownSizeTag = "ownSize";
    // That size: the tag's, else `logicalSize`.
    int64_t ownLogicalSize() const;

    friend bool operator==(const ScanItem&, const ScanItem&) = default;
};

class ScanPayload;

struct ScanResult {
    std::vector<ScanItem> items;
    std::shared_ptr<ScanPayload> payload;
    std::map<ScanCount, int64_t> counts;
    std::vector<NotChecked> notChecked;
    bool isPartial = false;
    int64_t examined = 0;
    double duration = 0;
    Date finishedAt;

    // Whether the screen may say that nothing was found: no items, no unread
    // places, not partial, and no finding hidden by an ignore rule.
    bool mayClaimNothingFound() const;
};

} // namespace orvo

template <>
struct std::hash<orvo::SafetyClass> {
    std::size_t operator()(const orvo::SafetyClass& s) const noexcept;
};
template <>
struct std::hash<orvo::NotCheckedReason> {
    std::size_t operator()(const orvo::NotCheckedReason& r) const noexcept;
};
template <>
struct std::hash<orvo::NotChecked> {
    std::size_t operator()(const orvo::NotChecked& n) const noexcept;
};
template <>
struct std::hash<orvo::ScanItem> {
    std::size_t operator()(const orvo::ScanItem& item) const noexcept;
};
