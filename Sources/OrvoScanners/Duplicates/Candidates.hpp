#pragma once
// What the duplicates tool keeps of each file it compares, and nothing but its
// own files include: the candidate records (held in blocks, one per file the
// walk met), the files of one size in walk order, and the first digest that
// tells the files of one size apart, read through a folder kept open.
// A candidate is written by the thread that made it and, once the walk is
// over, read and filled in (its first digest) by one thread at a time.

#include "OrvoScanners/Duplicates/ContentDigests.hpp"
#include "OrvoScanners/Duplicates/DuplicateScanner.hpp"
#include "Platform/FileFacts.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace orvo::duplicates_detail {

using platform::Place;
using Digest = DuplicateScanner::Digest;

// One file of a size bucket; device and inode are its identity.
struct FileCandidate {
    std::string_view path;         // followed by a NUL
    int64_t size = 0;              // as the walk read it
    uint64_t device = 0;
    uint64_t inode = 0;
    FileCandidate* next = nullptr; // the next file of the same size, in walk order
    bool singleLink = false;       // no other path leads to the same file
    bool wanted = false;           // its first digest is computed ahead of the comparison
    // The first digest (see firstDigest) or the errno it failed with, when computed ahead.
    bool precomputed = false;
    int failure = 0;
    Digest first{};
};

// Where a scan keeps its candidates: records and path texts in large blocks, so
// that each file costs no allocation of its own. Memory that is touched for the
// first time is dear on some systems, and a scan of a big tree keeps a record
// for nearly every file until it ends.
class CandidateStore {
public:
    FileCandidate& add(std::string_view path, int64_t size, uint64_t device, uint64_t inode, bool singleLink) {
        if (used_ == recordsPerBlock || records_.empty()) {
            records_.push_back(std::make_unique<FileCandidate[]>(recordsPerBlock));
            used_ = 0;
        }
        FileCandidate& file = records_.back()[used_++];
        file.path = keep(path);
        file.size = size;
        file.device = device;
        file.inode = inode;
        file.singleLink = singleLink;
        ++count_;
        return file;
    }
    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t recordsPerBlock = 4096;
    static constexpr std::size_t textPerBlock = 1 << 20;

    std::string_view keep(std::string_view path) {
        const std::size_t need = path.size() + 1;
        if (need > textLeft_) {
            const std::size_t size = std::max(textPerBlock, need);
            texts_.push_back(std::make_unique_for_overwrite<char[]>(size));
            textAt_ = texts_.back().get();
            textLeft_ = size;
        }
        char* at = textAt_;
        std::memcpy(at, path.data(), path.size());
        at[path.size()] = '\0';
        textAt_ += need;
        textLeft_ -= need;
        return std::string_view(at, path.size());
    }

    std::vector<std::unique_ptr<FileCandidate[]>> records_;
    std::size_t used_ = 0;
    std::size_t count_ = 0;
    std::vector<std::unique_ptr<char[]>> texts_;
    char* textAt_ = nullptr;
    std::size_t textLeft_ = 0;
};

// The files of one size, in walk order.
struct SizeBucket {
    FileCandidate* first = nullptr;
    FileCandidate* last = nullptr;
    std::size_t count = 0;

    void add(FileCandidate* file) {
        (last ? last->next : first) = file;
        last = file;
        ++count;
    }
    std::vector<FileCandidate*> files() const {
        std::vector<FileCandidate*> all;
        all.reserve(count);
        for (FileCandidate* f = first; f; f = f->next) all.push_back(f);
        return all;
    }
};

// The folder of the file read last, held open so that the next file in the
// same folder is opened by its name alone: files read one after another mostly
// share a folder, and the system then looks up one name, not the whole path.
class NearbyFolder {
public:
    NearbyFolder() = default;
    NearbyFolder(const NearbyFolder&) = delete;
    NearbyFolder& operator=(const NearbyFolder&) = delete;
    ~NearbyFolder() {
        if (fd_ >= 0) ::close(fd_);
    }

    // `path` is followed by a NUL. The whole path when its folder can't be opened.
    Place placeOf(std::string_view path) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string_view::npos || slash == 0) return Place{path, -1, path.data()};
        const std::string_view folder = path.substr(0, slash);
        if (folder != folder_) {
            if (fd_ >= 0) ::close(fd_);
            std::string name;
            fd_ = platform::openParentFolder(path, name);
            folder_.assign(folder);
        }
        if (fd_ < 0) return Place{path, -1, path.data()};
        return Place{path, fd_, path.data() + slash + 1};
    }

private:
    std::string folder_;
    int fd_ = -1;
};

// What tells the files of one size apart first: a quick fingerprint, which
// only chooses the files that get full hashes. `fromDisk`: the content is not
// cached (see ContentDigests).
inline Digest firstDigest(const FileCandidate& file, const platform::FileFacts& files, bool fromDisk,
                          NearbyFolder* nearby = nullptr) {
    const Place place = nearby ? nearby->placeOf(file.path) : Place{file.path, -1, file.path.data()};
    return ContentDigests::fingerprint(place, file.size, files, fromDisk);
}

} // namespace orvo::duplicates_detail
