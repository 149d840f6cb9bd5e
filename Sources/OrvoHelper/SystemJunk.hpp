#pragma once
// The system junk list, as the privileged service uses it: what counts as
// system junk under a root. The places come from a HelperLayout (the system's
// own by default). The holding area its items move into is HoldingArea.hpp's.
//
// Nothing here throws: problems are skipped entries.

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoHelper/HelperLayout.hpp"
#include "OrvoHelper/HoldingArea.hpp"
#include "Platform/FileFacts.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace orvo {

namespace SystemJunkCatalog {

// How much a scan lists and reads. A scanned folder may be filled by whoever
// owns it (a service account's folder under /var/log) and every user's scan
// reads it: the answer has to fit one reply, and the scan's memory and work
// must not grow with what such a folder holds.
struct Bounds {
    // The items listed, the largest kept, and the bytes of their JSON: no more
    // than one hold takes (HelperService::maxHoldItems, maxHoldRequestBytes),
    // so that a whole list can be held at once. Both are shared between the
    // places the items come from (a scanned folder's own children, and each
    // folder directly in it that the scan searches, with all it holds): each
    // keeps its largest items, and a place whose items don't fit gives up its
    // smallest only while it takes more places, or more bytes, than any other.
    // So no one place's items crowd out the others': a service's own folder
    // under /var/log takes no more than /var/log's own rotated logs do.
    std::size_t items = 1000;
    std::size_t bytes = 1024 * 1024;
    // The entries of one folder, and of the whole scan, whose values are read
    // (and, for a listed folder, whose tree is measured); the others are
    // counted by their names alone.
    std::size_t examinedPerFolder = 50'000;
    std::size_t examinedPerScan = 200'000;
    // The names read of one folder in all: a folder with more is read no further.
    std::size_t namesPerFolder = 1'000'000;
    // The entries read inside one listed folder to measure it, and inside all
    // of them in the whole scan: a folder with more is not listed, as its size
    // isn't known, and its place counts it. The hold measures the same way,
    // within the same bound of an item.
    std::size_t measuredPerItem = 50'000;
    std::size_t measuredPerScan = 200'000;
    // The folders that what was left out names; the others are summed.
    std::size_t namedFolders = 5;
};

// The system junk under `root`, largest first (equal sizes in the order found:
// folder order, then listing order), within `bounds`; `leftOut` says what
// of it was found but not listed, and where, the folders with the most left
// out first. A folder's size is the room holding it would free: a file of
// several links counts once, and only when all its links lie inside it. Symbolic links, names that do not qualify, children whose values
// cannot be read and children of no size are not junk, and nor are names that
// are not UTF-8: such a path could not travel in a request's JSON text, so it
// could never be held. Folders are read a part at a time (FileFacts::stream).
SystemJunkList scan(const std::filesystem::path& root, const HelperLayout& layout = HelperLayout::live(),
                    const platform::FileFacts& files = platform::FileFacts::live(), const Bounds& bounds = {});

// The category of `item` when it is a qualifying direct child of one of the
// layout's folders under `root`; absent otherwise. Both paths are compared in
// standard form ("." and ".." dropped, no trailing "/", no link resolved),
// byte for byte; a relative item path never qualifies.
std::optional<std::string_view> category(const std::filesystem::path& item, const std::filesystem::path& root,
                                         const HelperLayout& layout = HelperLayout::live());

// A log name that rotation has already moved aside: ending in ".gz", ".bz2" or
// ".old" (any letter case), or in "." and number characters only ("wifi.log.3").
bool isRotatedLog(std::string_view name);

} // namespace SystemJunkCatalog

} // namespace orvo
