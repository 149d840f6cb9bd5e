#pragma once
// What the system's package manager (dpkg) recorded about installed files: which
// installed package put a path there, and the checksum of the content it put
// there. Read from <root>/var/lib/dpkg (status, diversions, info/*.list and
// info/*.md5sums) into one index; nothing under it is ever written.
//
// The lists name paths as the packages shipped them, but the folders on the way
// may be links on this system (/bin -> usr/bin, /lib -> usr/lib), so every
// recorded path is indexed under its resolved folder: a program is looked up by
// where it really is.

#include "Platform/FileDigest.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

class PackageDatabase {
public:
    // One installed package's record of a path.
    struct Owner {
        std::string_view package;       // as dpkg names it ("coreutils", "libc6:amd64")
        std::optional<Md5Digest> md5;   // absent for folders, links and files without a checksum
        // What the whole package takes on disk, in bytes, as its record estimates
        // it (Installed-Size); absent when the record doesn't say.
        std::optional<std::uint64_t> installedSize;
    };

    // Reads the database of the system whose root folder is `root` ("/" for this
    // one). A missing or unreadable database gives an empty index (no package owns
    // anything); damaged lines are passed over. The packages' lists are read by
    // `threads` threads at once (every processor unless told); the index is the
    // same whatever their number.
    static std::shared_ptr<const PackageDatabase> load(const std::filesystem::path& root);
    static std::shared_ptr<const PackageDatabase> load(const std::filesystem::path& root, unsigned threads);

    // The installed packages that recorded `path`, an absolute path inside the root
    // ("/usr/bin/ls") with its folders resolved; empty when none did.
    std::vector<Owner> owners(std::string_view path) const;

    std::size_t packageCount() const { return packages_.size(); }
    std::size_t pathCount() const { return used_; }

private:
    struct Record {
        uint32_t package = 0;
        uint32_t next = UINT32_MAX; // the next owner of the same path
        bool hasMd5 = false;
        Md5Digest md5{};
    };
    // One path of an open-addressing table; its text lies in `texts_[text]`, the
    // paths of the package (or of the piece of a long list) that recorded it
    // first. Flat tables over a text per package keep the hundred thousand paths
    // of a desktop system to a few thousand allocations, and each text stays where
    // the thread that read it wrote it: merging copies no path.
    struct Slot {
        uint64_t hash = 0;
        uint32_t text = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
        uint32_t first = UINT32_MAX; // UINT32_MAX: the slot is free
        uint32_t last = 0;
    };
    // The paths whose hash begins with one pattern of `shardBits` bits: shards are
    // filled by several threads at once, each touching its own.
    struct Shard {
        std::vector<Slot> slots;
        std::size_t used = 0;
    };
    static constexpr unsigned shardBits = 6;
    static std::size_t shardOf(uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - shardBits)); }

    friend class PackageDatabaseBuilder;
    static constexpr std::size_t notFound = SIZE_MAX;
    // The index of the slot of `shard` holding `path`, or notFound.
    std::size_t find(const Shard& shard, std::string_view path, uint64_t hash) const;
    // Records the path at `offset` of text `text` as owned by the record at `at`,
    // behind the owners it has.
    void add(Shard& shard, uint32_t text, uint32_t offset, uint32_t length, uint64_t hash, uint32_t at);

    std::vector<std::string> packages_;
    std::vector<std::optional<std::uint64_t>> installedSizes_; // by package, as packages_
    std::vector<Record> records_;
    std::vector<std::string> texts_;
    std::vector<Shard> shards_;
    std::size_t used_ = 0;
};

// A resolved path as the system whose root folder is `root` (resolved too) names
// it, the form owners() takes; absent when it lies outside that root.
std::optional<std::string> pathInsideRoot(std::string_view resolved, std::string_view root);

// The packages of the system under `root` that were removed but whose
// configuration dpkg keeps (state "config-files"): programs the user had and
// took away, whose settings may still lie in the home folder. Name order.
std::vector<std::string> packagesLeavingConfiguration(const std::filesystem::path& root);

// This system's database, read on first use and shared by every caller; read
// again when dpkg has changed its records since (an install or upgrade while we
// run must not make its new files look changed or unowned).
std::shared_ptr<const PackageDatabase> livePackageDatabase();

} // namespace orvo::platform
