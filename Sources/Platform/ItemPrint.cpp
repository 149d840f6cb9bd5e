#include "Platform/ItemPrint.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/FileFacts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace orvo::platform {

namespace {

class Digest {
public:
    void add(const void* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            value_ ^= static_cast<const unsigned char*>(data)[i];
            value_ *= 1099511628211ull;
        }
    }
    std::string hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value_));
        return text;
    }

private:
    uint64_t value_ = 14695981039346656037ull; // FNV-1a
};

bool statAt(int folder, const char* name, struct statx& sx) {
    return ::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
}

// One entry: its path relative to the item (with its NUL, so that names can't
// run together), kind, size (a folder's own size is the file system's business),
// modification time and, for a link, the text it holds.
bool addEntry(Digest& digest, const std::string& relative, const struct statx& sx, int folder, const char* name) {
    digest.add(relative.data(), relative.size() + 1);
    const int64_t kind = sx.stx_mode & S_IFMT;
    const int64_t facts[] = {kind, S_ISDIR(sx.stx_mode) ? 0 : static_cast<int64_t>(sx.stx_size),
                             static_cast<int64_t>(sx.stx_mtime.tv_sec), static_cast<int64_t>(sx.stx_mtime.tv_nsec)};
    digest.add(facts, sizeof facts);
    if (S_ISLNK(sx.stx_mode)) {
        std::vector<char> target(static_cast<std::size_t>(sx.stx_size) + 2);
        const ssize_t n = ::readlinkat(folder, name, target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
        digest.add(target.data(), static_cast<std::size_t>(n));
    }
    return true;
}

// Everything inside the folder `name` of `folder`, in name order so that the
// order of a listing doesn't count.
bool addInside(Digest& digest, int folder, const char* name, const std::string& relative) {
    DirectoryListing listing = DirectoryListing::open(Place{relative, folder, name});
    if (!listing.ok()) return false;
    std::vector<std::string> names;
    names.reserve(listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) names.emplace_back(listing.name(i));
    std::sort(names.begin(), names.end());
    for (const auto& entry : names) {
        const std::string path = relative + "/" + entry;
        struct statx sx {};
        if (!statAt(listing.descriptor(), entry.c_str(), sx)) return false;
        if (!addEntry(digest, path, sx, listing.descriptor(), entry.c_str())) return false;
        if (S_ISDIR(sx.stx_mode) && !addInside(digest, listing.descriptor(), entry.c_str(), path)) return false;
    }
    return true;
}

std::optional<std::string> factsAt(int folder, const char* name, const struct statx& sx, bool deep) {
    Digest digest;
    if (!addEntry(digest, "", sx, folder, name)) return std::nullopt;
    if (deep && S_ISDIR(sx.stx_mode) && !addInside(digest, folder, name, "")) return std::nullopt;
    return digest.hex();
}

} // namespace

std::string ItemPrint::text() const { return object + "/" + facts; }

std::optional<ItemPrint> ItemPrint::fromText(const std::string& text) {
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) return std::nullopt;
    return ItemPrint{text.substr(0, slash), text.substr(slash + 1)};
}

bool ItemPrint::sameObject(const ItemPrint& other) const {
    if (object != other.object) return false;
    return !object.ends_with(":-") || facts == other.facts;
}

std::optional<ItemPrint> itemPrintAt(int folder, const char* name, bool deep) {
    struct statx sx {};
    if (!statAt(folder, name, sx)) return std::nullopt;
    auto facts = factsAt(folder, name, sx, deep);
    if (!facts) return std::nullopt;
    std::string object = std::to_string(makedev(sx.stx_dev_major, sx.stx_dev_minor)) + ":" +
                         std::to_string(sx.stx_ino) + ":" + std::to_string(sx.stx_mode & S_IFMT) + ":";
    if (sx.stx_mask & STATX_BTIME)
        object += std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
    else
        object += "-";
    return ItemPrint{std::move(object), std::move(*facts)};
}

std::optional<ItemPrint> itemPrint(const std::filesystem::path& path, bool deep) {
    const std::string text = path.string();
    PlaceAt at(text);
    if (!at.ok()) return std::nullopt;
    return itemPrintAt(at.folder(), at.name(), deep);
}

std::optional<std::string> treeFactsAt(int folder, const char* name) {
    struct statx sx {};
    if (!statAt(folder, name, sx)) return std::nullopt;
    return factsAt(folder, name, sx, true);
}

} // namespace orvo::platform
