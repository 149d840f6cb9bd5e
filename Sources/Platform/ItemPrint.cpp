#include "Platform/ItemPrint.hpp"

#include "Platform/Descriptor.hpp"
#include "Platform/FileDigest.hpp"
#include "Platform/FileFacts.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <ctime>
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

bool statAt(int folder, const char* name, struct statx& sx, int flags = 0) {
    return ::statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0;
}

// The object part of a print: "device:inode:kind:birth", "-" for a birth time
// not taken.
std::string objectText(const struct statx& sx, BirthTime birth) {
    std::string object = std::to_string(makedev(sx.stx_dev_major, sx.stx_dev_minor)) + ":" +
                         std::to_string(sx.stx_ino) + ":" + std::to_string(sx.stx_mode & S_IFMT) + ":";
    if ((sx.stx_mask & STATX_BTIME) && birth == BirthTime::asReported)
        return object + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
    return object + "-";
}

// One entry: its depth below the item and its name (with its NUL, so that
// names can't run together), kind, size (a folder's own size is the file
// system's business), modification time and, for a link, the text it holds.
// Entries come depth first in name order, so depths and names tell the tree as
// whole relative paths would, at a cost that doesn't grow with the depth.
bool addEntry(Digest& digest, std::size_t depth, std::string_view name, const struct statx& sx, int folder,
              const char* linkName) {
    const auto level = static_cast<int64_t>(depth);
    digest.add(&level, sizeof level);
    digest.add(name.data(), name.size());
    digest.add("", 1);
    const int64_t kind = sx.stx_mode & S_IFMT;
    const int64_t facts[] = {kind, S_ISDIR(sx.stx_mode) ? 0 : static_cast<int64_t>(sx.stx_size),
                             static_cast<int64_t>(sx.stx_mtime.tv_sec), static_cast<int64_t>(sx.stx_mtime.tv_nsec)};
    digest.add(facts, sizeof facts);
    if (S_ISLNK(sx.stx_mode)) {
        std::vector<char> target(static_cast<std::size_t>(sx.stx_size) + 2);
        const ssize_t n = ::readlinkat(folder, linkName, target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return false;
        digest.add(target.data(), static_cast<std::size_t>(n));
    }
    return true;
}

// Folders deeper than this give up their descriptor while what is inside them
// is read, and are opened again through ".." of the folder below afterwards.
constexpr std::size_t heldFolders = 64;

// Everything inside the folder `name` of `folder`, in name order so that the
// order of a listing doesn't count, depth first: a tree of any depth is read
// holding a bounded number of descriptors, and a level keeps its listing only.
bool addInside(Digest& digest, int folder, const char* name, FolderObjects* folders) {
    struct Frame {
        DirectoryListing listing;
        Descriptor again;
        std::vector<uint32_t> order; // of the listing's entries, by name
        std::size_t index = 0;
        dev_t device = 0;
        ino_t inode = 0;
        uint64_t place = FolderObjects::itemPlace;
        int fd() const { return listing.descriptor() >= 0 ? listing.descriptor() : again.get(); }
    };
    std::vector<Frame> stack;
    auto push = [&stack, folders](int parent, const char* entry) {
        Frame frame;
        if (!stack.empty()) frame.place = FolderObjects::placeOf(stack.back().place, entry);
        if (folders) folders->places.insert(frame.place);
        frame.listing = DirectoryListing::open(Place{entry, parent, entry});
        struct statx sx {};
        if (!frame.listing.ok() || !statAt(frame.listing.descriptor(), "", sx, AT_EMPTY_PATH)) return false;
        frame.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        frame.inode = sx.stx_ino;
        if (folders) folders->insert(objectText(sx, BirthTime::asReported));
        frame.order.resize(frame.listing.size());
        for (std::size_t i = 0; i < frame.order.size(); ++i) frame.order[i] = static_cast<uint32_t>(i);
        const DirectoryListing& listing = frame.listing;
        std::sort(frame.order.begin(), frame.order.end(), [&listing](uint32_t a, uint32_t b) {
            return std::string_view(listing.name(a), listing.nameLength(a)) <
                   std::string_view(listing.name(b), listing.nameLength(b));
        });
        stack.push_back(std::move(frame));
        if (stack.size() > heldFolders) {
            Frame& far = stack[stack.size() - 1 - heldFolders];
            far.listing.closeDescriptor();
            far.again.reset();
        }
        return true;
    };
    if (!push(folder, name)) return false;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.index < top.order.size()) {
            const uint32_t i = top.order[top.index++];
            const char* entry = top.listing.name(i);
            struct statx sx {};
            if (!statAt(top.fd(), entry, sx)) return false;
            if (!addEntry(digest, stack.size(), std::string_view(entry, top.listing.nameLength(i)), sx, top.fd(), entry))
                return false;
            if (S_ISDIR(sx.stx_mode) && !push(top.fd(), entry)) return false; // `top` not used after
            continue;
        }
        if (stack.size() >= 2) {
            Frame& above = stack[stack.size() - 2];
            if (above.fd() < 0) {
                Descriptor up(::openat(top.fd(), "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                struct stat st {};
                if (!up.ok() || ::fstat(up.get(), &st) != 0 || st.st_dev != above.device || st.st_ino != above.inode)
                    return false; // moved while it was read
                above.again = std::move(up);
            }
        }
        stack.pop_back();
    }
    return true;
}

std::optional<std::string> factsAt(int folder, const char* name, const struct statx& sx, bool deep,
                                   FolderObjects* folders = nullptr) {
    Digest digest;
    if (!addEntry(digest, 0, "", sx, folder, name)) return std::nullopt;
    if (deep && S_ISDIR(sx.stx_mode) && !addInside(digest, folder, name, folders)) return std::nullopt;
    return digest.hex();
}

} // namespace

// Parts after the facts are tagged, so that a print written before they were
// (two parts) still reads, as a print without them.
constexpr std::string_view changedTag = "c=";
constexpr std::string_view contentTag = "d=";

std::string ItemPrint::text() const {
    std::string out = object + "/" + facts;
    if (changed) out += "/" + std::string(changedTag) + *changed;
    if (content) out += "/" + std::string(contentTag) + *content;
    return out;
}

std::optional<ItemPrint> ItemPrint::fromText(const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        const std::size_t slash = text.find('/', at);
        parts.push_back(text.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || parts[1].empty()) return std::nullopt;
    ItemPrint print{parts[0], parts[1]};
    for (std::size_t i = 2; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        if (part.starts_with(changedTag) && !print.changed && !print.content && part.size() > changedTag.size())
            print.changed = std::string(part.substr(changedTag.size()));
        else if (part.starts_with(contentTag) && !print.content && part.size() > contentTag.size())
            print.content = std::string(part.substr(contentTag.size()));
        else
            return std::nullopt;
    }
    return print;
}

bool ItemPrint::sameObject(const ItemPrint& other) const {
    if (object != other.object) return false;
    if (birthKnown()) return true;
    return facts == other.facts && (!content || !other.content || *content == *other.content);
}

namespace {

// The SHA-256 of the small regular file `name` of `folder`, read without
// following a link and without waiting on a FIFO put there since.
std::optional<std::string> contentDigestAt(int folder, const char* name, const struct statx& sx) {
    if (!S_ISREG(sx.stx_mode) || static_cast<int64_t>(sx.stx_size) > ItemPrint::smallFile) return std::nullopt;
    Descriptor fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != sx.stx_ino)
        return std::nullopt;
    Sha256Digest digest{};
    if (sha256OfDescriptor(fd.get(), digest) != 0) return std::nullopt;
    return hexString(digest);
}

} // namespace

namespace {

std::optional<ItemPrint> printAt(int folder, const char* name, bool deep, BirthTime birth, FolderObjects* folders) {
    struct statx sx {};
    if (!statAt(folder, name, sx)) return std::nullopt;
    auto facts = factsAt(folder, name, sx, deep, folders);
    if (!facts) return std::nullopt;
    ItemPrint print;
    print.object = objectText(sx, birth);
    if (!print.birthKnown()) {
        print.changed = std::to_string(sx.stx_ctime.tv_sec) + "." + std::to_string(sx.stx_ctime.tv_nsec);
        // File systems whose inodes are too small for a birth time also keep
        // whole seconds only: a file made later in the second this one last
        // changed would share its change time. Such a print vouches for
        // nothing, and never equals a print taken later.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (sx.stx_ctime.tv_nsec == 0 && sx.stx_ctime.tv_sec >= now.tv_sec) *print.changed += "?";
        print.content = contentDigestAt(folder, name, sx);
    }
    print.facts = std::move(*facts);
    return print;
}

} // namespace

std::optional<ItemPrint> itemPrintAt(int folder, const char* name, bool deep, BirthTime birth) {
    return printAt(folder, name, deep, birth, nullptr);
}

std::optional<ItemPrint> itemPrint(const std::filesystem::path& path, bool deep) {
    const std::string text = path.string();
    PlaceAt at(text);
    if (!at.ok()) return std::nullopt;
    return itemPrintAt(at.folder(), at.name(), deep);
}

std::optional<ItemPrint> itemPrintAt(const Place& place, bool deep, const FileFacts& files, FolderObjects* folders) {
    const BirthTime birth =
        !files.keepsBirthTime || files.keepsBirthTime(place) ? BirthTime::asReported : BirthTime::unknown;
    PlaceAt at(place);
    if (!at.ok()) return std::nullopt;
    return printAt(at.folder(), at.name(), deep, birth, folders);
}

std::optional<ItemPrint> itemPrint(const std::filesystem::path& path, bool deep, const FileFacts& files,
                                   FolderObjects* folders) {
    const std::string text = path.string();
    return itemPrintAt(Place::at(text), deep, files, folders);
}

std::optional<std::string> folderObject(int folder) {
    struct statx sx {};
    if (!statAt(folder, "", sx, AT_EMPTY_PATH) || !S_ISDIR(sx.stx_mode)) return std::nullopt;
    return objectText(sx, BirthTime::asReported);
}

std::optional<std::string> treeFactsAt(int folder, const char* name, FolderObjects* folders) {
    struct statx sx {};
    if (!statAt(folder, name, sx)) return std::nullopt;
    return factsAt(folder, name, sx, true, folders);
}

} // namespace orvo::platform
