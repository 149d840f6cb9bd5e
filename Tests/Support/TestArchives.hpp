/*
 * Writes xz-compressed pax tar archives through libarchive, one entry per call, with methods that
 * chain. Each entry goes straight to the file in call order, so the archive's order is the order
 * of the calls. close finishes the archive, and the destructor calls it, so the file is complete
 * only after close or destruction. tree copies a real folder, while hardlink and fifo add entry
 * kinds that a test builds by hand.
 */
#pragma once
// Release archives (xz-compressed tar) written entry by entry for the tests, so
// a test can make a well-formed release or one with exactly the entry a
// hostile server would slip in.

#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace orvo::test {

class TarXzWriter {
public:
    // The filter and format are set before open. If open fails, the constructor throws and no
    // writer exists.
    explicit TarXzWriter(const std::filesystem::path& file) : archive_(archive_write_new(), &archive_write_free) {
        archive_write_add_filter_xz(archive_.get());
        archive_write_set_format_pax_restricted(archive_.get());
        if (archive_write_open_filename(archive_.get(), file.c_str()) != ARCHIVE_OK)
            throw std::runtime_error("test archive not opened");
    }
    ~TarXzWriter() { close(); }
    TarXzWriter(const TarXzWriter&) = delete;
    TarXzWriter& operator=(const TarXzWriter&) = delete;

    // A folder entry has size zero and no data.
    TarXzWriter& folder(const std::string& name, mode_t mode = 0755) { return add(name, AE_IFDIR, mode, {}, {}); }
    TarXzWriter& file(const std::string& name, const std::string& content, mode_t mode = 0644) {
        return add(name, AE_IFREG, mode, content, {});
    }
    TarXzWriter& symlink(const std::string& name, const std::string& target) {
        // Links always carry permission 0777; only the target text differs.
        return add(name, AE_IFLNK, 0777, {}, target);
    }
    TarXzWriter& hardlink(const std::string& name, const std::string& target) {
        // Built apart from add: the entry names an earlier entry as its target, has no size set,
        // and gets no data.
        Entry entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_hardlink(entry.get(), target.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_write_header(archive_.get(), entry.get());
        return *this;
    }
    TarXzWriter& fifo(const std::string& name) { return add(name, AE_IFIFO, 0644, {}, {}); }

    // Every entry below `root` (links kept as links), named `prefix` + its relative path.
    TarXzWriter& tree(const std::filesystem::path& root, const std::string& prefix) {
        namespace fs = std::filesystem;
        struct stat st {};
        ::lstat(root.c_str(), &st);
        // The root itself becomes the entry named `prefix`, with the root's permission bits. A
        // root file a/b is then written as prefix + "/a/b".
        folder(prefix, st.st_mode & 07777);
        // The iterator does not descend through links to folders, and it throws on a read error.
        // Entries come in the filesystem's order.
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path& path = it->path();
            const std::string name = prefix + "/" + path.lexically_relative(root).string();
            ::lstat(path.c_str(), &st);
            if (S_ISLNK(st.st_mode)) {
                symlink(name, fs::read_symlink(path).string());
            } else if (S_ISDIR(st.st_mode)) {
                folder(name, st.st_mode & 07777);
            } else {
                std::ifstream in(path, std::ios::binary);
                // The whole file is read into memory and keeps its permission bits.
                file(name, std::string(std::istreambuf_iterator<char>(in), {}), st.st_mode & 07777);
            }
        }
        return *this;
    }

    void close() {
        // Repeat calls are harmless: after reset, archive_ is null, so the destructor's call does
        // nothing.
        if (archive_) archive_write_close(archive_.get());
        archive_.reset();
    }

private:
    using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

    TarXzWriter& add(const std::string& name, mode_t type, mode_t mode, const std::string& content,
                     const std::string& target) {
        Entry entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), type);
        archive_entry_set_perm(entry.get(), mode);
        if (type == AE_IFLNK) archive_entry_set_symlink(entry.get(), target.c_str());
        // The size is set from content, so a symlink or folder entry declares zero bytes.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
        if (archive_write_header(archive_.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error("test archive entry not written");
        // Data follows its header; an empty file writes a header only.
        if (!content.empty()) archive_write_data(archive_.get(), content.data(), content.size());
        return *this;
    }

    std::unique_ptr<archive, decltype(&archive_write_free)> archive_;
};

} // namespace orvo::test
