#include "Platform/MountTable.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <sys/vfs.h>

namespace orvo::platform {

namespace {

// mountinfo writes a space, tab, newline and backslash in a path as \040, \011, \012 and \134.
std::string decodeOctalEscapes(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// True when the comma-separated option list holds `option` exactly.
bool hasOption(std::string_view options, std::string_view option) {
    std::size_t at = 0;
    while (at <= options.size()) {
        std::size_t end = options.find(',', at);
        if (end == std::string_view::npos) end = options.size();
        if (options.substr(at, end - at) == option) return true;
        at = end + 1;
    }
    return false;
}

std::string readWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string realPathOf(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

} // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        const auto fields = split(text.substr(at, end - at), ' ');
        at = end + 1;
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
        if (fields.size() < 7 || separator == fields.end() || separator - fields.begin() < 6 ||
            fields.end() - separator < 3)
            continue;
        MountEntry entry;
        const std::string id(fields[0]);
        char* rest = nullptr;
        errno = 0;
        entry.id = std::strtoull(id.c_str(), &rest, 10);
        if (errno != 0 || rest == id.c_str() || *rest != '\0') continue;
        entry.mountPoint = decodeOctalEscapes(fields[4]);
        entry.fileSystem = decodeOctalEscapes(separator[1]);
        entry.source = decodeOctalEscapes(separator[2]);
        // A bind mount can be read-only over a writable file system, and a file
        // system can be read-only under a mount that says "rw".
        entry.isReadOnly = hasOption(fields[5], "ro") || (fields.end() - separator > 3 && hasOption(separator[3], "ro"));
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<MountEntry> mountTable() { return parseMountInfo(readWholeFile("/proc/self/mountinfo")); }

std::vector<std::string> mountPoints() {
    std::vector<std::string> points;
    for (auto& entry : mountTable())
        if (std::find(points.begin(), points.end(), entry.mountPoint) == points.end())
            points.push_back(std::move(entry.mountPoint));
    return points;
}

std::optional<MountEntry> mountHolding(const std::string& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0) return std::nullopt;
    const auto table = mountTable();
    if (sx.stx_mask & STATX_MNT_ID) {
        // Later lines win: a mount over another at the same place is listed after it.
        for (auto it = table.rbegin(); it != table.rend(); ++it)
            if (it->id == sx.stx_mnt_id) return *it;
    }
    // Without mount ids, the deepest mount point on the real path holds it.
    const std::string real = realPathOf(path);
    if (real.empty()) return std::nullopt;
    const MountEntry* best = nullptr;
    for (const auto& entry : table) {
        const std::string& p = entry.mountPoint;
        bool under = real == p || p == "/" || (real.starts_with(p) && real.size() > p.size() && real[p.size()] == '/');
        if (under && (!best || p.size() >= best->mountPoint.size())) best = &entry;
    }
    return best ? std::optional<MountEntry>(*best) : std::nullopt;
}

bool fileSystemMayShareBlocks(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return true;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:     // ext2, ext3, ext4
    case 0x01021994: // tmpfs
    case 0x858458f6: // ramfs
    case 0x4d44:     // FAT
    case 0x2011BAB0: // exFAT
    case 0x5346544e: // NTFS (classic driver)
    case 0x7366746e: // NTFS (ntfs3 driver)
    case 0x482b:     // HFS+
    case 0x9660:     // ISO 9660
    case 0x73717368: // squashfs
    case 0xF2F52010: // F2FS
    case 0x3153464a: // JFS
    case 0x52654973: // ReiserFS
    case 0x6969:     // NFS: no block map is offered
    case 0x65735546: // FUSE: no block map is offered
    case 0x9fa0:     // proc
    case 0x62656572: // sysfs
        return false;
    default:
        return true;
    }
}

} // namespace orvo::platform
