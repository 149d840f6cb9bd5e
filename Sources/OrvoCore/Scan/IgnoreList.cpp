#include "OrvoCore/Scan/IgnoreList.hpp"

#include "OrvoCore/Scan/IgnoreImportError.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>
#include <unistd.h>
#include <unordered_set>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using json::Json;

// The list, its backups and exports share one format: a pretty-printed array of
// objects with sorted keys and escaped slashes.
std::string encodeEntries(const std::vector<IgnoreEntry>& entries) {
    Json array = Json::array();
    for (const auto& e : entries) {
        Json o = Json::object();
        json::putDate(o, "added", e.added);
        o["addedFrom"] = e.addedFrom;
        json::putOptional(o, "bundleID", e.bundleID);
        o["id"] = e.id.uuidString();
        o["kind"] = std::string(rawValue(e.kind));
        json::putOptional(o, "module", e.module);
        o["path"] = e.path;
        array.push_back(std::move(o));
    }
    try {
        return json::escapeSlashes(array.dump(2, ' ', false, Json::error_handler_t::strict));
    } catch (const Json::exception& error) {
        throw UserError(std::string("The Ignore List couldn't be encoded: ") + error.what());
    }
}

const std::string& requiredText(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) throw std::invalid_argument(std::string("text expected at ") + key);
    return it->get_ref<const std::string&>();
}

std::optional<std::string> optionalText(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::invalid_argument(std::string("text expected at ") + key);
    return it->get<std::string>();
}

// One bad object makes the whole file unreadable: a half-read list would lose the
// rest of the user's rules at the next save.
std::vector<IgnoreEntry> decodeEntries(const std::string& bytes, const URL& source) {
    try {
        // The library's own parse errors quote the text; ours name no value.
        Json array = json::parse(bytes);
        if (array.is_discarded()) throw std::invalid_argument("the file isn't JSON, or is nested too deeply");
        if (!array.is_array()) throw std::invalid_argument("the file holds no list");
        std::vector<IgnoreEntry> entries;
        entries.reserve(array.size());
        for (const auto& o : array) {
            if (!o.is_object()) throw std::invalid_argument("an entry is not an object");
            IgnoreEntry e;
            e.added = json::requiredDate(o, "added");
            e.addedFrom = requiredText(o, "addedFrom");
            e.bundleID = optionalText(o, "bundleID");
            auto id = UUID::fromString(requiredText(o, "id"));
            if (!id) throw std::invalid_argument("malformed id");
            e.id = *id;
            auto kind = fromRawValue<IgnoreEntry::Kind>(requiredText(o, "kind"));
            if (!kind) throw std::invalid_argument("unknown kind");
            e.kind = *kind;
            e.module = optionalText(o, "module");
            e.path = requiredText(o, "path");
            // The system ends a path at a NUL byte: "/\0anything" would be "/".
            if (e.path.find('\0') != std::string::npos) throw std::invalid_argument("a rule's path holds a NUL byte");
            entries.push_back(std::move(e));
        }
        return entries;
    } catch (const std::exception& error) {
        throw UserError("The file “" + source.string() + "” isn't a readable Ignore List (" + error.what() + ").");
    }
}

// What makes two rules the same rule: kind, path, bundle id and module, as one
// text (absent and empty kept apart), so a set finds a duplicate at once.
std::string ruleKey(const IgnoreEntry& e) {
    std::string key;
    key.reserve(e.path.size() + 48);
    key += static_cast<char>('0' + static_cast<int>(e.kind));
    auto field = [&key](const std::optional<std::string>& text) {
        key += text ? '+' : '-';
        if (text) {
            key += std::to_string(text->size());
            key += ':';
            key += *text;
        }
    };
    field(e.path);
    field(e.bundleID);
    field(e.module);
    return key;
}

// Letter case folded the way the platform's lower-casing does for whole texts;
// bytes that are not UTF-8 keep their value except for ASCII letters.
std::string lowercased(std::string_view text) {
    bool ascii = true, valid = true;
    for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) ascii = false;
        UChar32 c;
        U8_NEXT(text.data(), i, n, c);
        if (c < 0) {
            valid = false;
            break;
        }
    }
    if (ascii || !valid) return platform::asciiLowercased(text);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Case decision for a rule's place: the nearest place that exists, walking up;
// only a volume that says it keeps letter case apart makes the rule case-sensitive.
// The place is cut back in one text, as making each parent as a path of its own
// costs as much as the whole path for every component.
bool isCaseInsensitive(const std::string& key, const platform::CaseSensitivityProbe& probe) {
    std::string place = key;
    struct stat st {};
    while (::lstat(place.c_str(), &st) != 0) {
        const auto slash = place.rfind('/');
        if (slash == std::string::npos || place.find_first_not_of('/') == std::string::npos) break;
        place.resize(slash == 0 ? 1 : slash);
    }
    std::optional<bool> sensitive;
    try {
        sensitive = probe(fs::path(place));
    } catch (...) {
        sensitive = std::nullopt;
    }
    return !(sensitive && *sensitive);
}

std::string trimmedPath(const URL& url) {
    std::string p = url.string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string localTimestamp() {
    time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &tm);
    return text;
}

// Claims a backup name no earlier reset used, so that no backup is ever replaced:
// the name is made with O_EXCL and the backup is then written over it.
URL reserveBackupName(const URL& folder) {
    std::string stem = "IgnoreList-before-reset-" + localTimestamp();
    for (int n = 1; n < 10000; ++n) {
        URL candidate = folder / (n == 1 ? stem + ".json" : stem + "-" + std::to_string(n) + ".json");
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            throw UserError("The backup “" + candidate.string() + "” couldn't be created: " + std::strerror(errno) + ".");
    }
    throw UserError("No free name for an Ignore List backup is left in “" + folder.string() + "”.");
}

// Whether `path` names the root however it is spelled ("//", "/tmp/..", a link
// to it). A place that exists is asked whether it is the same file as "/", one
// call where resolving it costs one per component; a place that doesn't exist
// can be the root only through its dots. (A second mount of the root counts as
// the root too: a rule there would hide the whole disk as well.)
bool namesRoot(const std::string& path) {
    if (path.empty()) return false;
    static const struct stat root = [] {
        struct stat st {};
        ::stat("/", &st);
        return st;
    }();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev == root.st_dev && st.st_ino == root.st_ino;
    if (path.find("/.") == std::string::npos) return false;
    return realPath(URL(path)).native() == "/";
}

// Opened without waiting: a pipe or a device picked by mistake is refused at
// once rather than read until someone writes to it.
std::string readForImport(const URL& url) {
    int error = 0;
    auto bytes = platform::readRegularFile(url, true, error);
    if (bytes) return *bytes;
    struct stat st {};
    const bool notAFile = ::stat(url.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    throw IgnoreImportUnreadable("The file “" + url.string() + "” couldn't be read: " +
                                 (notAFile ? std::string("it isn't a regular file") : std::strerror(error)) + ".");
}

} // namespace

IgnoreEntry IgnoreEntry::make(Kind kind, const fs::path& url, std::optional<std::string> module, std::string addedFrom) {
    IgnoreEntry e;
    e.id = UUID::random();
    e.kind = kind;
    e.added = Date::fromUnix(std::floor(Date::now().unixSeconds()));
    URL resolved = realPath(url);
    e.path = resolved.string();
    e.module = std::move(module);
    e.addedFrom = std::move(addedFrom);
    if (kind == Kind::app) e.bundleID = platform::bundleIdentifier(url);
    return e;
}

IgnoreMatcher::IgnoreMatcher(const std::vector<IgnoreEntry>& entries, const platform::CaseSensitivityProbe& probe) {
    for (const auto& e : entries) {
        if (e.kind == IgnoreEntry::Kind::app) {
            if (e.bundleID) bundleIDs.insert(*e.bundleID);
            continue;
        }
        if (e.path.find('\0') != std::string::npos) continue;
        // Nor was a rule whose path is relative: it would name a place only by
        // where the program happens to run.
        if (e.path.empty() || e.path.front() != '/') continue;
        Rule rule;
        rule.key = realPath(URL(e.path)).string();
        // A rule on the root would hide everything: a list that holds one was not
        // made by choosing places to ignore.
        if (rule.key == "/") continue;
        rule.caseInsensitive = isCaseInsensitive(rule.key, probe);
        if (rule.caseInsensitive) rule.key = lowercased(rule.key);
        rule.tree = e.kind == IgnoreEntry::Kind::folder;
        rules.push_back(std::move(rule));
    }
}

IgnoreMatch IgnoreMatcher::match(const URL& url) const {
    if (isEmpty()) return IgnoreMatch::none;
    const std::string path = trimmedPath(url);
    std::optional<std::string> lower;
    bool itemMatched = false;
    for (const auto& rule : rules) {
        if (rule.caseInsensitive && !lower) lower = lowercased(path);
        const std::string& candidate = rule.caseInsensitive ? *lower : path;
        if (candidate == rule.key) {
            if (rule.tree) return IgnoreMatch::tree;
            itemMatched = true;
        } else if (rule.tree && isAtOrUnder(candidate, rule.key)) {
            return IgnoreMatch::tree;
        }
    }
    if (itemMatched) return IgnoreMatch::item;
    if (!bundleIDs.empty() && url.extension() == ".app") {
        if (auto id = platform::bundleIdentifier(url); id && bundleIDs.count(*id)) return IgnoreMatch::tree;
    }
    return IgnoreMatch::none;
}

URL IgnoreList::defaultFile(const platform::Paths& paths) { return paths.appDataFolder() / "IgnoreList.json"; }

IgnoreList::IgnoreList(URL fileIn) : file(std::move(fileIn)) {
    platform::createFolders(file.parent_path());
    int error = 0;
    auto bytes = platform::readRegularFile(file, true, error);
    if (!bytes) return; // no list yet: the first change writes it
    stored_ = decodeEntries(*bytes, file);
}

void IgnoreList::save(const std::vector<IgnoreEntry>& list) const {
    platform::writeFileAtomically(file, encodeEntries(list), 0600);
}

std::vector<IgnoreEntry> IgnoreList::entries() const {
    std::lock_guard guard(lock_);
    return stored_;
}

std::vector<IgnoreEntry> IgnoreList::add(const std::vector<IgnoreEntry>& candidates) {
    std::lock_guard guard(lock_);
    std::vector<IgnoreEntry> added;
    std::unordered_set<std::string> known;
    known.reserve(stored_.size());
    for (const auto& s : stored_) known.insert(ruleKey(s));
    for (const auto& e : candidates) {
        if (e.kind == IgnoreEntry::Kind::app && !e.bundleID) continue;
        // Compared with the rules stored before this call only, not with each other.
        if (!known.count(ruleKey(e))) added.push_back(e);
    }
    std::vector<IgnoreEntry> next;
    next.reserve(stored_.size() + added.size());
    next = stored_;
    next.insert(next.end(), added.begin(), added.end());
    // A rule that can't be encoded would make every later save fail: refuse it
    // before memory changes. A failed write keeps the change for the next save.
    std::string text = encodeEntries(next);
    stored_ = std::move(next);
    platform::writeFileAtomically(file, text, 0600);
    return added;
}

std::vector<IgnoreEntry> IgnoreList::remove(const std::set<UUID>& ids) {
    std::lock_guard guard(lock_);
    std::vector<IgnoreEntry> removed, kept;
    for (auto& e : stored_) (ids.count(e.id) ? removed : kept).push_back(e);
    stored_ = std::move(kept);
    save(stored_);
    return removed;
}

URL IgnoreList::reset(const Section& section, const URL& backupDirectory) {
    platform::createFolders(backupDirectory);
    std::string backup = encodeEntries(entries());
    URL backupURL = reserveBackupName(backupDirectory);
    try {
        platform::writeFileAtomically(backupURL, backup, 0600);
    } catch (...) {
        ::unlink(backupURL.c_str());
        throw;
    }

    std::lock_guard guard(lock_);
    std::erase_if(stored_, [&](const IgnoreEntry& e) {
        return section.kind == Section::Kind::all || e.module == section.moduleID;
    });
    save(stored_);
    return backupURL;
}

void IgnoreList::exportTo(const URL& url) const { platform::writeFileAtomically(url, encodeEntries(entries())); }

IgnoreList::ImportResult IgnoreList::importEntries(const URL& url, const std::function<void(double)>& progress) {
    auto tell = [&progress](double part) {
        if (progress) progress(part);
    };
    tell(0);
    std::vector<IgnoreEntry> entries = decodeEntries(readForImport(url), url);
    tell(0.2);
    ImportResult result;
    // The root however spelled ("//", "/tmp/..", a link to it) is no place to
    // ignore, and a relative path names a place only by where the program
    // happens to run ("home" from "/" is every home).
    std::vector<IgnoreEntry> usable;
    usable.reserve(entries.size());
    const std::size_t step = std::max<std::size_t>(1, entries.size() / 50);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        IgnoreEntry& e = entries[i];
        if (e.path.empty() || e.path.front() != '/' || namesRoot(e.path))
            result.refused.push_back(e.path);
        else
            usable.push_back(std::move(e));
        if (i % step == 0) tell(0.2 + 0.6 * static_cast<double>(i) / static_cast<double>(entries.size()));
    }
    tell(0.8);
    result.added = static_cast<int>(add(usable).size());
    tell(1);
    return result;
}

IgnoreMatcher IgnoreList::matcher(std::string_view module) const {
    std::vector<IgnoreEntry> applying;
    for (auto& e : entries())
        if (!e.module || *e.module == module) applying.push_back(std::move(e));
    return IgnoreMatcher(applying);
}

} // namespace orvo
