#include "OrvoCore/Removal/ActionLog.hpp"

#include "OrvoCore/Text/S.hpp"
#include "Platform/AtomicFile.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Json.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/TimeZone.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using json::Json;

[[noreturn]] void failWriting(const fs::path& file, int err) {
    throw UserError("The action log at " + file.string() + " couldn't be written (" + std::strerror(err) +
                    "), so nothing more was changed.");
}

// Paths are bytes, and a name need not be UTF-8 (old archives, disks of other
// systems). Such a path is written as readable text, each bad byte sequence
// replaced by U+FFFD, and its exact bytes in base64 under an added key, which
// readers that don't know it pass over.
void putPath(Json& o, const char* key, const char* bytesKey, const std::string& path) {
    if (platform::isValidUTF8(path)) {
        o[key] = path;
        return;
    }
    o[key] = platform::replacingInvalidUTF8(path);
    o[bytesKey] = json::base64(path);
}

std::string encodeLine(const LogEntry& e) {
    Json o = Json::object();
    o["action"] = std::string(rawValue(e.action));
    o["actionID"] = e.actionID.uuidString();
    json::putOptional(o, "contentHash", e.contentHash);
    if (e.destination) putPath(o, "destination", "destinationBytes", *e.destination);
    json::putOptional(o, "freshCopy", e.freshCopy);
    json::putOptional(o, "freshCopyIdentity", e.freshCopyIdentity);
    o["module"] = e.module;
    putPath(o, "originalPath", "originalPathBytes", e.originalPath);
    o["outcome"] = std::string(rawValue(e.outcome));
    json::putOptional(o, "reason", e.reason);
    o["size"] = e.size;
    json::putDate(o, "time", e.time);
    o["timeZone"] = e.timeZone;
    json::putOptional(o, "trashIdentity", e.trashIdentity);
    json::putOptional(o, "wasLocked", e.wasLocked);
    try {
        return json::toText(o);
    } catch (const Json::exception&) {
        throw UserError("An entry for the action log couldn't be encoded (its texts aren't valid UTF-8), so nothing "
                        "more was changed.");
    }
}

std::string encodeLines(const std::vector<LogEntry>& entries) {
    std::string text;
    for (const auto& e : entries) text += encodeLine(e) + '\n';
    return text;
}

// "2024-05-01T12:00:00Z", or with an offset such as "+02:00" in place of the Z:
// the internet date-time form without fractions of a second.
std::optional<Date> internetDate(std::string_view text) {
    if (text.size() == 20) return Date::fromISO8601(text);
    if (text.size() != 25 || (text[19] != '+' && text[19] != '-') || text[22] != ':') return std::nullopt;
    auto digit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    if (!digit(20) || !digit(21) || !digit(23) || !digit(24)) return std::nullopt;
    int hours = (text[20] - '0') * 10 + (text[21] - '0'), minutes = (text[23] - '0') * 10 + (text[24] - '0');
    if (hours > 23 || minutes > 59) return std::nullopt;
    auto local = Date::fromISO8601(std::string(text.substr(0, 19)) + "Z");
    if (!local) return std::nullopt;
    double offset = (hours * 3600.0 + minutes * 60.0) * (text[19] == '+' ? 1 : -1);
    return local->addingSeconds(-offset);
}

bool readText(const Json& o, const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

template <class T>
bool readOptional(const Json& o, const char* key, std::optional<T>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    } else {
        if (!it->is_string()) return false;
    }
    out = it->get<T>();
    return true;
}

template <class E>
bool readRaw(const Json& o, const char* key, E& out) {
    std::string text;
    if (!readText(o, key, text)) return false;
    auto value = fromRawValue<E>(text);
    if (!value) return false;
    out = *value;
    return true;
}

// The exact bytes of a path, when the line has them, in place of its readable text.
bool readPathBytes(const Json& o, const char* bytesKey, std::optional<std::string>& path) {
    auto it = o.find(bytesKey);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    auto bytes = json::fromBase64(it->get_ref<const std::string&>());
    if (!bytes) return false;
    path = std::move(*bytes);
    return true;
}

// One line, or nothing when it doesn't decode (such lines are skipped silently).
std::optional<LogEntry> decodeLine(std::string_view line) {
    Json o = json::parse(line);
    if (!o.is_object()) return std::nullopt;
    LogEntry e;
    std::string id, time;
    if (!readText(o, "actionID", id) || !readText(o, "time", time) || !readText(o, "timeZone", e.timeZone) ||
        !readText(o, "module", e.module) || !readText(o, "originalPath", e.originalPath) ||
        !readRaw(o, "action", e.action) || !readRaw(o, "outcome", e.outcome))
        return std::nullopt;
    auto uuid = UUID::fromString(id);
    auto date = internetDate(time);
    if (!uuid || !date) return std::nullopt;
    e.actionID = *uuid;
    e.time = *date;
    auto size = o.find("size");
    if (size == o.end() || !size->is_number_integer()) return std::nullopt;
    if (size->is_number_unsigned() && size->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    e.size = size->get<int64_t>();
    if (!readOptional(o, "destination", e.destination) || !readOptional(o, "reason", e.reason) ||
        !readOptional(o, "contentHash", e.contentHash) || !readOptional(o, "trashIdentity", e.trashIdentity) ||
        !readOptional(o, "wasLocked", e.wasLocked) || !readOptional(o, "freshCopy", e.freshCopy) ||
        !readOptional(o, "freshCopyIdentity", e.freshCopyIdentity))
        return std::nullopt;
    std::optional<std::string> exactPath;
    if (!readPathBytes(o, "originalPathBytes", exactPath) || !readPathBytes(o, "destinationBytes", e.destination))
        return std::nullopt;
    if (exactPath) e.originalPath = std::move(*exactPath);
    return e;
}

bool isLink(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Writes all of `bytes`, going on after short writes; false with errno set on failure.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Closes on every path; an error from closing is ignored, as the flush already
// told whether the bytes are on the disk.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// The CSV is UTF-8 text: a path that isn't shows U+FFFD for its bad bytes.
std::string csvText(std::string_view value) { return platform::replacingInvalidUTF8(value); }

std::string csvQuoted(std::string_view value) {
    std::string out = "\"";
    for (char c : csvText(value)) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

std::string encodeLogLine(const LogEntry& entry) { return encodeLine(entry); }

std::optional<LogEntry> decodeLogLine(std::string_view line) { return decodeLine(line); }

LogEntry::LogEntry(UUID actionIDIn, Date timeIn, std::string moduleIn, Destination actionIn, std::string originalPathIn,
                   int64_t sizeIn, std::optional<std::string> destinationIn, Outcome outcomeIn,
                   std::optional<std::string> reasonIn, std::optional<std::string> contentHashIn)
    : actionID(actionIDIn), time(timeIn), timeZone(platform::currentTimeZoneIdentifier()), module(std::move(moduleIn)),
      action(actionIn), originalPath(std::move(originalPathIn)), size(sizeIn), destination(std::move(destinationIn)),
      outcome(outcomeIn), reason(std::move(reasonIn)), contentHash(std::move(contentHashIn)) {}

std::string LogEntry::id() const {
    char seconds[64];
    // Fixed notation: the plain shortest form would write some whole seconds as
    // "1.701e+09".
    auto [end, ec] = std::to_chars(seconds, seconds + sizeof seconds, time.unixSeconds(), std::chars_format::fixed);
    std::string secondsText(seconds, ec == std::errc() ? end : seconds);
    if (secondsText.find_first_of(".n") == std::string::npos) secondsText += ".0";
    return actionID.uuidString() + "|" + originalPath + "|" + std::string(rawValue(outcome)) + "|" + secondsText;
}

LogError::LogError(Kind kind, std::string path, const std::string& text)
    : UserError(text), kind_(kind), path_(std::move(path)) {}

LogError LogError::notAFile(const std::string& path) { return LogError(Kind::notAFile, path, S::logNotAFile(path)); }

LogError LogError::notFlushed(const std::string& path) {
    return LogError(Kind::notFlushed, path, S::logNotFlushed(path));
}

fs::path ActionLog::defaultDirectory(const platform::Paths& paths) { return paths.appDataFolder() / "Logs"; }

fs::path ActionLog::fallbackDirectory(const fs::path& temporaryFolder) {
    fs::path folder = temporaryFolder / "OrvoCleanLog";
    platform::ensurePrivateFolder(folder);
    return folder;
}

ActionLog::ActionLog(const fs::path& directory, std::optional<double> retention)
    : file(directory / "actions.jsonl"), retention_(retention) {
    platform::createFolders(directory);
}

std::optional<double> ActionLog::retention() const {
    std::lock_guard guard(retentionLock_);
    return retention_;
}

void ActionLog::setRetention(std::optional<double> seconds) {
    std::lock_guard guard(retentionLock_);
    retention_ = seconds;
}

void ActionLog::append(const std::vector<LogEntry>& entries) {
    if (entries.empty()) return;
    std::string buffer = encodeLines(entries);
    const std::string path = file.string();

    std::lock_guard guard(lock_);
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        // A new file: refuse to overwrite one that appeared meanwhile, and make
        // its name durable in the folder too.
        FileDescriptor created{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (created.fd < 0) failWriting(file, errno);
        if (!writeAll(created.fd, buffer)) failWriting(file, errno);
        if (::fsync(created.fd) != 0) throw LogError::notFlushed(path);
        if (!platform::syncPath(file.parent_path())) throw LogError::notFlushed(path);
        return;
    }
    if (S_ISLNK(st.st_mode)) throw LogError::notAFile(path);

    // O_NOFOLLOW: a link swapped in after the check above is refused all the same.
    // O_NONBLOCK: a FIFO at the path fails instead of waiting for a reader.
    FileDescriptor log{::open(file.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (log.fd < 0) {
        if (errno == ELOOP) throw LogError::notAFile(path);
        failWriting(file, errno);
    }
    // A write cut short (a crash, a full disk) can leave a last line without its
    // line feed; start on a fresh line so that the new entries stay whole.
    struct stat opened {};
    if (::fstat(log.fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size > 0) {
        char last = '\n';
        if (::pread(log.fd, &last, 1, opened.st_size - 1) == 1 && last != '\n') buffer.insert(buffer.begin(), '\n');
    }
    if (!writeAll(log.fd, buffer)) failWriting(file, errno);
    if (::fsync(log.fd) != 0) throw LogError::notFlushed(path);
}

std::vector<LogEntry> ActionLog::entries(const Date& now) {
    const std::string path = file.string();
    std::lock_guard guard(lock_);
    if (isLink(file)) throw LogError::notAFile(path);
    int error = 0;
    auto bytes = platform::readRegularFile(file, false, error);
    if (!bytes) {
        if (error == ELOOP) throw LogError::notAFile(path);
        return {};
    }

    std::vector<LogEntry> decoded;
    std::string_view rest(*bytes);
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty()) continue;
        if (auto entry = decodeLine(line)) decoded.push_back(std::move(*entry));
    }

    auto keepFor = retention();
    if (!keepFor) return decoded;
    std::vector<LogEntry> kept;
    kept.reserve(decoded.size());
    for (auto& e : decoded)
        if (now.secondsSince(e.time) <= *keepFor) kept.push_back(std::move(e));
    if (kept.size() == decoded.size()) return kept;
    platform::writeFileAtomically(file, encodeLines(kept), 0600);
    return kept;
}

std::vector<LogEntry> ActionLog::entries(const UUID& actionID) {
    std::vector<LogEntry> all = entries(Date::now());
    std::erase_if(all, [&](const LogEntry& e) { return e.actionID != actionID; });
    return all;
}

void ActionLog::exportCSV(const fs::path& url) {
    std::vector<LogEntry> all = entries(Date::now());
    std::string text = "time_utc,time_zone,module,action,original_path,size,destination,outcome,reason,content_hash,"
                       "action_id\n";
    for (const auto& e : all) {
        text += e.time.iso8601();
        text += ',' + csvText(e.timeZone);
        text += ',' + csvQuoted(e.module);
        text += ',' + std::string(rawValue(e.action));
        text += ',' + csvQuoted(e.originalPath);
        text += ',' + std::to_string(e.size);
        text += ',' + csvQuoted(e.destination.value_or(""));
        text += ',' + std::string(rawValue(e.outcome));
        text += ',' + csvQuoted(e.reason.value_or(""));
        text += ',' + csvText(e.contentHash.value_or(""));
        text += ',' + e.actionID.uuidString();
        text += '\n';
    }
    platform::writeFileAtomically(url, text);
}

} // namespace orvo
