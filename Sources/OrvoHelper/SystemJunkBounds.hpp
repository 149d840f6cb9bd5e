#pragma once
// How much the system junk scan lists and reads, and how much a hold of its
// items reads to measure them (SystemJunk.hpp, HoldingArea.hpp), apart so
// that both can name it.

#include <cstddef>

namespace orvo::SystemJunkCatalog {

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
    // isn't known, and its place counts it. A hold measures the same way,
    // within the same bound of an item and the scan's of all the items one
    // call names: what one scan listed, one hold can measure.
    std::size_t measuredPerItem = 50'000;
    std::size_t measuredPerScan = 200'000;
    // The scan's bound of entries examined (examinedPerScan) is shared between
    // the places as the list is: each place is sure of an even share of the
    // entries, and takes more only of what no other place is sure of; what a
    // place leaves of its share goes to the others once it is done. An entry
    // is the share of the place it lies in, the folder that makes a place its
    // first. So a service's own folder under /var/log, however many folders
    // it fills, leaves /var/log's own rotated logs their looks.
    // The bound of entries measured (measuredPerScan) is shared between the
    // folder items themselves, wherever they lie: each is sure of an even
    // share, and those that need more are measured again, in the order met,
    // from what the others didn't read and what no item is sure of. So one
    // large cache, or one account's, leaves every other one whose measure
    // fits its share listed with its size.
    // The folder items wait for their measures until the listing is done, at
    // most this many bytes of them (their paths and what else the measure
    // needs): past that, one is counted as too full to measure. A system holds
    // a few dozen; only a folder filled with folder items by whoever owns it
    // reaches it.
    std::size_t waitingBytes = 8 * 1024 * 1024;

    // The folders that what was left out names; the others are summed.
    std::size_t namedFolders = 5;
};

} // namespace orvo::SystemJunkCatalog
