#include "OrvoCore/Removal/SideFiles.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileIO.hpp"
#include "Platform/Paths.hpp"
#include "Platform/TextServices.hpp"
#include "Platform/Trash.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace orvo::SideFiles {

namespace {

// Between the item's identity and each side file's part of an identity text.
constexpr char partSeparator = '|';

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The whole info file holds exactly `text`.
bool holds(const fs::path& file, std::string_view text) {
    platform::Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::size_t>(st.st_size) != text.size())
        return false;
    std::string held(text.size(), '\0');
    return ::pread(fd.get(), held.data(), held.size(), 0) == static_cast<ssize_t>(held.size()) && held == text;
}

// What stands at `path` now, precisely enough to tell whether it was changed:
// device and inode, then a digest of the object and, for a folder, of everything
// inside it, each entry by its name (relative to `path`), kind, size, mode,
// modification and change time. The change time is the system's own: no one can
// set it back, so a rewrite of the same size whose modification time was
// restored, or a changed mode, still shows; and a folder's changes with it
// whenever an entry inside it is added, removed or renamed. Absent when nothing
// can be read there.
std::optional<std::string> contentIdentity(const std::string& path, const platform::FileFacts& files) {
    auto values = FileWalker::values(path, files);
    if (!values) return std::nullopt;
    uint64_t digest = 14695981039346656037ull; // FNV-1a
    auto add = [&](const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            digest ^= static_cast<const unsigned char*>(data)[i];
            digest *= 1099511628211ull;
        }
    };
    auto addEntry = [&](const std::string& relative, const struct stat& st) {
        add(relative.data(), relative.size() + 1); // with its NUL, so that names can't run together
        const int64_t facts[] = {static_cast<int64_t>(st.st_mode),    static_cast<int64_t>(st.st_size),
                                 static_cast<int64_t>(st.st_ino),     static_cast<int64_t>(st.st_mtim.tv_sec),
                                 static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
                                 static_cast<int64_t>(st.st_ctim.tv_nsec)};
        add(facts, sizeof facts);
    };
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) return std::nullopt;
    addEntry("", own);
    if (S_ISDIR(own.st_mode)) {
        // In name order, so that the digest doesn't depend on the order of listing.
        std::vector<std::pair<std::string, struct stat>> inside;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end; !ec && it != end;
             it.increment(ec)) {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) != 0) return std::nullopt;
            inside.emplace_back(it->path().string().substr(path.size()), st);
        }
        if (ec) return std::nullopt; // what can't be read can't be vouched for
        std::sort(inside.begin(), inside.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [relative, st] : inside) addEntry(relative, st);
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    return std::to_string(values->volume.device) + ":" + std::to_string(values->inode) + ":" + hex;
}

} // namespace

std::vector<std::string> suffixes(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    if (!text) return out;
    std::size_t at = 0;
    while (at < text->size()) {
        std::size_t end = text->find(' ', at);
        if (end == std::string::npos) end = text->size();
        if (end > at) out.push_back(text->substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::optional<std::string> text(const std::vector<std::string>& suffixes) {
    if (suffixes.empty()) return std::nullopt;
    std::string out;
    for (const auto& suffix : suffixes) out += (out.empty() ? "" : " ") + suffix;
    return out;
}

std::vector<std::string> present(const std::string& item, const std::vector<std::string>& suffixes) {
    std::vector<std::string> out;
    for (const auto& suffix : suffixes)
        if (exists(item + suffix)) out.push_back(suffix);
    return out;
}

std::string infoText(std::string_view itemInfoText, std::string_view suffix) {
    constexpr std::string_view key = "\nPath=";
    std::string out(itemInfoText);
    const std::size_t at = out.find(key);
    if (at == std::string::npos) return out;
    const std::size_t end = out.find('\n', at + key.size());
    // Suffixes are letters and "-", which the path's escaping leaves as they are.
    out.insert(end == std::string::npos ? out.size() : end, suffix);
    return out;
}

void moveIntoTrashBeside(const std::string& item, const fs::path& trashedItem, std::string_view suffix,
                         const platform::FileFacts& files) {
    const std::string from = item + std::string(suffix);
    const fs::path to = trashedItem.string() + std::string(suffix);
    auto failure = [&](int error) {
        return UserError(platform::inQuotes(fs::path(from).filename().string()) +
                         " couldn't be moved to the Trash with its database: " + std::strerror(error) + ".");
    };
    auto itemInfo = platform::trashInfoFile(trashedItem);
    auto sideInfo = platform::trashInfoFile(to);
    if (!itemInfo || !sideInfo) throw failure(ENOENT);
    int error = 0;
    auto itemText = platform::readRegularFile(*itemInfo, false, error);
    if (!itemText) throw failure(error ? error : EIO);
    const std::string text = infoText(*itemText, suffix);

    bool reserved = false;
    {
        platform::Descriptor fd(
            ::open(sideInfo->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.ok()) {
            reserved = true;
            for (std::size_t done = 0; done < text.size();) {
                ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    const int why = n < 0 ? errno : EIO;
                    ::unlink(sideInfo->c_str());
                    throw failure(why);
                }
                done += static_cast<std::size_t>(n);
            }
            if (::fsync(fd.get()) != 0) {
                const int why = errno;
                ::unlink(sideInfo->c_str());
                throw failure(why);
            }
        } else if (errno != EEXIST || exists(to.string()) || !holds(*sideInfo, text)) {
            throw failure(errno == EEXIST ? EEXIST : errno);
        }
        // else: the reservation of a move cut short, taken over
    }
    if (int refused = files.renameNoReplace(platform::Place::at(from), platform::Place::at(to.string())); refused != 0) {
        if (reserved || !exists(to.string())) ::unlink(sideInfo->c_str());
        throw failure(refused);
    }
}

void putBackBeside(const fs::path& trashedItem, const std::string& item, std::string_view suffix,
                   const platform::FileFacts& files) {
    const fs::path from = trashedItem.string() + std::string(suffix);
    const std::string to = item + std::string(suffix);
    if (int refused = files.renameNoReplace(platform::Place::at(from.string()), platform::Place::at(to)); refused != 0)
        throw UserError(platform::inQuotes(fs::path(to).filename().string()) +
                        " couldn't be put back with its database: " + std::strerror(refused) + ".");
    platform::forgetTrashInfo(from);
}

std::optional<std::string> freshCopyIdentity(const std::string& path, const std::vector<std::string>& suffixes,
                                             const platform::FileFacts& files) {
    auto out = contentIdentity(path, files);
    if (!out) return std::nullopt;
    for (const auto& suffix : suffixes) {
        const std::string side = path + suffix;
        *out += partSeparator + suffix + "=" + (exists(side) ? contentIdentity(side, files).value_or("?") : "-");
    }
    return out;
}

std::vector<std::string> suffixesIn(std::string_view identity) {
    std::vector<std::string> out;
    for (std::size_t at = identity.find(partSeparator); at != std::string_view::npos;
         at = identity.find(partSeparator, at + 1)) {
        const std::size_t end = identity.find('=', at + 1);
        if (end == std::string_view::npos) break;
        out.emplace_back(identity.substr(at + 1, end - at - 1));
    }
    return out;
}

} // namespace orvo::SideFiles
