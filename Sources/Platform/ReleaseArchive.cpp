#include "Platform/ReleaseArchive.hpp"

#include "Platform/TextServices.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace orvo::platform::ReleaseArchive {

namespace {

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// The components of a relative path, or refused for an absolute or empty path
// or one with a ".." component ("." components are dropped).
std::vector<std::string_view> components(std::string_view path, std::string_view what) {
    if (path.empty()) throw Refused("The update archive holds an entry without a name.");
    if (path.front() == '/') throw Refused("The update archive holds an absolute " + std::string(what) + ": " + inQuotes(path) + ".");
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (part == "..")
            throw Refused("The update archive holds a " + std::string(what) + " that leads outside it: " +
                          inQuotes(path) + ".");
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// A symbolic link's target must be relative and, read from the link's folder,
// stay inside the archive's tree at every step.
void checkLinkTarget(std::string_view entryPath, std::string_view target) {
    auto refuse = [&] {
        throw Refused("The update archive holds a link that points outside it: " + inQuotes(entryPath) + " → " +
                      inQuotes(target) + ".");
    };
    if (target.empty() || target.front() == '/') refuse();
    auto place = components(entryPath, "entry");
    if (place.empty()) refuse();
    place.pop_back(); // the link's own name
    std::size_t depth = place.size();
    while (!target.empty()) {
        const std::size_t slash = target.find('/');
        std::string_view part = target.substr(0, slash);
        if (part == "..") {
            if (depth == 0) refuse();
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos) break;
        target.remove_prefix(slash + 1);
    }
}

[[noreturn]] void damaged(archive* a) {
    const char* text = archive_error_string(a);
    throw Refused("The update archive couldn't be read" + (text ? ": " + std::string(text) : std::string()) + ".");
}

[[noreturn]] void notWritten(archive* a, const std::string& path) {
    const char* text = archive_error_string(a);
    // The writer's own refusals (a path through a link, say) carry no system error.
    if (archive_errno(a) <= 0)
        throw Refused("The update archive holds an entry that can't be unpacked safely: " + inQuotes(path) +
                      (text ? " (" + std::string(text) + ")" : std::string()) + ".");
    throw UserError("The update couldn't be unpacked at " + inQuotes(path) +
                    (text ? ": " + std::string(text) : std::string()) + ".");
}

} // namespace

void extract(const fs::path& archivePath, const fs::path& destination, const Limits& limits) {
    // Every name below is made absolute under the folder, so the folder must be
    // free of links itself for the link checks of the writer to hold.
    const fs::path root = fs::canonical(destination);

    Reader reader(archive_read_new(), &archive_read_free);
    Writer writer(archive_write_disk_new(), &archive_write_free);
    if (!reader || !writer) throw UserError("The update couldn't be unpacked: out of memory.");
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
    // No owners, times, attributes or flags from the archive; its permission
    // bits exactly; nothing replaced, nothing written through a link or a "..".
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_NO_OVERWRITE |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 65536) != ARCHIVE_OK) damaged(reader.get());

    std::uint64_t total = 0;
    std::size_t count = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) damaged(reader.get());
        if (++count > limits.entries) throw Refused("The update archive holds too many entries.");

        const char* rawName = archive_entry_pathname(entry);
        const std::string name = rawName ? rawName : "";
        const auto parts = components(name, "entry");
        if (parts.empty()) continue; // the archive's own top folder (".")
        if (archive_entry_hardlink(entry)) throw Refused("The update archive holds a hard link: " + inQuotes(name) + ".");
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            checkLinkTarget(name, target ? target : "");
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            throw Refused("The update archive holds a special file: " + inQuotes(name) + ".");
        }
        if ((archive_entry_perm(entry) & (S_ISUID | S_ISGID)) != 0)
            throw Refused("The update archive holds a file that would run with other rights: " + inQuotes(name) + ".");

        fs::path place = root;
        for (auto part : parts) place /= std::string(part);
        archive_entry_set_pathname(entry, place.c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) notWritten(writer.get(), name);

        if (type == AE_IFREG) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF) break;
                if (read != ARCHIVE_OK) damaged(reader.get());
                total += size;
                if (total > limits.totalBytes) throw Refused("The update archive unpacks to more than it may.");
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    notWritten(writer.get(), name);
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) notWritten(writer.get(), name);
    }
    // Sets the folders' own permissions, which wait until their contents are in.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) notWritten(writer.get(), root.string());
}

} // namespace orvo::platform::ReleaseArchive
