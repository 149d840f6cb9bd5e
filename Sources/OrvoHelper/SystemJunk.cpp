#include "OrvoHelper/SystemJunk.hpp"

#include "OrvoHelper/HoldingSteps.hpp"
#include "OrvoHelper/NumberText.hpp"
#include "Platform/Descriptor.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace orvo {

namespace {

using holding::rootPrefix;
using holding::standardizedText;
using platform::Place;

// Whether a name is passed over wherever it is: a skipped prefix, or, at the
// folder's top level, a skipped name.
bool skipped(const HelperLayout::Folder& folder, std::string_view name, bool top) {
    for (const auto& prefix : folder.skippedPrefixes)
        if (name.starts_with(prefix)) return true;
    if (top)
        for (const auto& skippedName : folder.skippedNames)
            if (name == skippedName) return true;
    return false;
}

bool qualifies(const HelperLayout::Folder& folder, std::string_view name, bool top = true) {
    if (skipped(folder, name, top)) return false;
    return !folder.rotatedLogsOnly || SystemJunkCatalog::isRotatedLog(name);
}

// Whether `relative` (components below the folder, at least two) names an
// entry a descending folder lists: no folder on the way skipped or itself
// listed, within the depth, and the last name qualifying.
bool qualifiesBelow(const HelperLayout::Folder& folder, std::string_view relative) {
    if (!folder.descends) return false;
    int depth = 0;
    bool top = true;
    for (;;) {
        const auto slash = relative.find('/');
        const std::string_view name = relative.substr(0, slash);
        if (name.empty()) return false;
        if (slash == std::string_view::npos) return qualifies(folder, name, top);
        if (skipped(folder, name, top) || qualifies(folder, name, top) || ++depth > HelperLayout::Folder::maxDepth)
            return false;
        relative.remove_prefix(slash + 1);
        top = false;
    }
}

int64_t saturatingAdd(int64_t a, int64_t b) {
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// The items a scan keeps while it lists: at most `items` within `bytes` of
// JSON, so that only they are ever held, never the whole listing. Each place
// the items come from (`offer`'s `place`) keeps its own largest ones, in a
// heap whose top is the one to go first (the smallest; of equal sizes the one
// found last). While the list is over a bound, the place that holds the most
// of it gives up its smallest item: the places share the list evenly, and a
// place's room it doesn't use goes to the others. What goes is counted in the
// folder it was found in. Nothing smaller than an item that went from a place
// is kept of that place, even one whose shorter name would fit: a place's
// items are its largest, whatever order the disk lists them in.
class Candidates {
public:
    explicit Candidates(const SystemJunkCatalog::Bounds& bounds) : bounds_(bounds) {}

    // `found` is where the item was met in the listing: of equal sizes the one
    // met first is listed first, whenever its measure was done.
    void offer(const std::string& place, SystemJunkItem item, uint64_t found) {
        Source& from = sourceOf(place);
        Candidate candidate{std::move(item), found, 0};
        if (from.cut && !before(candidate.rank(), *from.cut)) {
            leaveOut(from, candidate);
            return;
        }
        // Its share of the array's text: the object and the comma or bracket after it.
        const auto text = HelperJSON::encode(std::vector<SystemJunkItem>{candidate.item});
        if (!text) return; // it could never travel, so it could never be held
        candidate.bytes = text->size() - 1;
        from.bytes += candidate.bytes;
        bytes_ += candidate.bytes;
        ++kept_;
        from.heap.push_back(std::move(candidate));
        std::push_heap(from.heap.begin(), from.heap.end(), listedBefore);
        while (kept_ > 0 && (kept_ > bounds_.items || bytes_ > bounds_.bytes)) {
            Source& largest = kept_ > bounds_.items ? mostOf([](const Source& p) { return p.heap.size(); })
                                                   : mostOf([](const Source& p) { return p.bytes; });
            std::pop_heap(largest.heap.begin(), largest.heap.end(), listedBefore);
            Candidate gone = std::move(largest.heap.back());
            largest.heap.pop_back();
            largest.bytes -= gone.bytes;
            bytes_ -= gone.bytes;
            --kept_;
            leaveOut(largest, gone);
        }
    }

    void notExamined(const std::string& folder, int64_t count, bool unread) {
        if (count == 0 && !unread) return;
        SystemJunkLeftOut& record = recordOf(folder);
        record.notExamined = saturatingAdd(record.notExamined, count);
        record.unread = record.unread || unread;
    }

    // An item whose measure stopped at the bound.
    void unmeasured(const std::string& folder) {
        SystemJunkLeftOut& record = recordOf(folder);
        record.unmeasured = saturatingAdd(record.unmeasured, 1);
    }

    SystemJunkList list() && {
        std::vector<Candidate> all;
        all.reserve(kept_);
        for (auto& source : sources_)
            for (auto& candidate : source.heap) all.push_back(std::move(candidate));
        std::sort(all.begin(), all.end(), listedBefore);
        SystemJunkList list;
        list.items.reserve(all.size());
        for (auto& candidate : all) list.items.push_back(std::move(candidate.item));
        // The folders with the most left out first, whatever order the disk listed them in.
        auto leftOut = [](const SystemJunkLeftOut& r) {
            return saturatingAdd(saturatingAdd(r.items, r.notExamined), r.unmeasured);
        };
        std::sort(named_.begin(), named_.end(), [&](const auto& a, const auto& b) {
            const int64_t ofA = leftOut(a), ofB = leftOut(b);
            return ofA != ofB ? ofA > ofB : a.folder < b.folder;
        });
        list.leftOut = std::move(named_);
        if (others_.items > 0 || others_.notExamined > 0 || others_.unread || others_.unmeasured > 0)
            list.leftOut.push_back(others_);
        return list;
    }

private:
    // Where an item stands in the list: by size, and of equal sizes by when it was found.
    struct Rank {
        int64_t size;
        uint64_t found;
    };
    struct Candidate {
        SystemJunkItem item;
        uint64_t found;
        std::size_t bytes;
        Rank rank() const { return {item.size, found}; }
    };
    struct Source {
        std::string path;
        std::vector<Candidate> heap;
        std::size_t bytes = 0;
        // The first in list order of those that went: what comes after it goes too.
        std::optional<Rank> cut;
    };
    // Whether `a` is listed before `b`: larger, or as large and found earlier.
    static bool before(const Rank& a, const Rank& b) { return a.size != b.size ? a.size > b.size : a.found < b.found; }
    static bool listedBefore(const Candidate& a, const Candidate& b) { return before(a.rank(), b.rank()); }

    // The place with the most of the list by `amount`; of places with as much,
    // the one whose smallest item would be listed last, so that of equals the
    // smallest item goes.
    template <class Amount>
    Source& mostOf(Amount amount) {
        Source* most = nullptr;
        for (auto& source : sources_) {
            if (source.heap.empty()) continue;
            if (!most || amount(source) > amount(*most) ||
                (amount(source) == amount(*most) && listedBefore(most->heap.front(), source.heap.front())))
                most = &source;
        }
        return *most;
    }

    Source& sourceOf(const std::string& path) {
        auto [at, isNew] = sourceIndex_.try_emplace(path, sources_.size());
        if (isNew) sources_.push_back({path, {}, 0, std::nullopt});
        return sources_[at->second];
    }

    void leaveOut(Source& from, const Candidate& candidate) {
        if (!from.cut || before(candidate.rank(), *from.cut)) from.cut = candidate.rank();
        const std::string& path = candidate.item.path;
        SystemJunkLeftOut& record = recordOf(path.substr(0, path.rfind('/')));
        ++record.items;
        record.size = saturatingAdd(record.size, candidate.item.size);
    }

    // The record of `folder`: its own while there is room to name it (and its
    // name can travel), else the one of the others.
    SystemJunkLeftOut& recordOf(const std::string& folder) {
        for (auto& record : named_)
            if (record.folder == folder) return record;
        if (named_.size() >= bounds_.namedFolders || !platform::isValidUTF8(folder)) return others_;
        named_.push_back({folder, 0, 0, 0, false, 0});
        return named_.back();
    }

    const SystemJunkCatalog::Bounds& bounds_;
    // The places in the order their first item came; a scanned folder has
    // few, as only root makes folders directly in it.
    std::vector<Source> sources_;
    std::map<std::string, std::size_t> sourceIndex_;
    std::size_t kept_ = 0;
    // The array's text with the items kept: its opening bracket and each one's share.
    std::size_t bytes_ = 1;
    std::vector<SystemJunkLeftOut> named_;
    SystemJunkLeftOut others_;
};

// The scan's bound of entries examined, shared between the places its items
// come from, as the list is: each place counted at the start is sure of an
// even share from when it opens until it is done, and takes more only of what
// is free, what no place is sure of (the rest of the division, and what each
// place done left of its share). A place that opens past those counted (its
// folder made meanwhile) takes of what is free alone.
class SharedBound {
public:
    struct Share {
        std::size_t sure = 0;  // what the place is sure of
        std::size_t taken = 0;
    };

    SharedBound(std::size_t total, std::size_t places)
        : each_(places == 0 ? 0 : total / places), unopened_(places), free_(total - each_ * places) {}

    Share open() {
        if (unopened_ == 0) return {};
        --unopened_;
        return {each_, 0};
    }
    // How many more the place may take now.
    std::size_t room(const Share& share) const { return ownLeft(share) + free_; }
    void take(Share& share, std::size_t count) {
        free_ -= std::min(free_, count - std::min(count, ownLeft(share)));
        share.taken += count;
    }
    // What the place left of its share is free from now on.
    void done(Share& share) {
        free_ += ownLeft(share);
        share.sure = share.taken;
    }
    // Places counted that will not open (a folder that was none, or not
    // reached): their shares are free.
    void neverOpened(std::size_t places) {
        places = std::min(places, unopened_);
        unopened_ -= places;
        free_ += places * each_;
    }

private:
    static std::size_t ownLeft(const Share& share) { return share.sure > share.taken ? share.sure - share.taken : 0; }

    std::size_t each_;
    std::size_t unopened_;
    std::size_t free_;
};

// A place's share of the looks, from when it is opened until it is done.
class OpenPlace {
public:
    explicit OpenPlace(SharedBound& bound) : examined(bound.open()), bound_(bound) {}
    ~OpenPlace() { bound_.done(examined); }
    OpenPlace(const OpenPlace&) = delete;
    OpenPlace& operator=(const OpenPlace&) = delete;

    SharedBound::Share examined;

private:
    SharedBound& bound_;
};

// The scan's bound of entries measured inside the folder items it lists,
// shared between the items, so that one large cache, or a service account's,
// takes no more than its share while another item still needs its own. The
// folder items wait until the listing is done and their number is known.
// Each item directly in a scanned folder is sure of an even share of the
// bound; so is each folder directly in one that holds folder items deeper
// down (a service's own under /var/log, which its account fills), and its
// items share its share evenly, so that however many it holds they take no
// more. Then each item is measured within its share, and what no item is
// sure of (the rest of the divisions, and what each item whole within its
// share didn't read) is a pool: the items that ran out of their share are
// measured again from it, one after the other in the order they were met,
// each as far as the pool still goes. What the items read in both rounds
// together stays within the bound; an item not whole within what it was
// given is left out as too full to measure.
class FolderMeasures {
public:
    FolderMeasures(const SystemJunkCatalog::Bounds& bounds, const platform::FileFacts& files,
                   Candidates& candidates)
        : bounds_(bounds), files_(files), candidates_(candidates) {}

    // A scanned folder the items below come from: opened again for their
    // measures, never through a link below it.
    std::size_t addTop(const std::string& path) {
        platform::PlaceAt at(path);
        int fd = at.ok() ? ::openat(at.folder(), at.name(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        tops_.push_back({path, platform::Descriptor(fd)});
        return tops_.size() - 1;
    }

    // A folder item met at `found` below scanned folder `top`; `place` is the
    // length of the beginning of its path that names its place in the list.
    // One for which no room is left to wait (a folder filled with folder items
    // by whoever owns it) is counted as too full to measure.
    void wait(std::size_t top, std::string path, std::size_t place, uint64_t found,
              const platform::ResourceValues& values, std::string_view category) {
        const std::size_t cost = sizeof(Waiting) + path.size();
        if (waitingBytes_ + cost > bounds_.waitingBytes) {
            candidates_.unmeasured(folderOf(path));
            return;
        }
        waitingBytes_ += cost;
        waiting_.push_back({std::move(path), top, place, found, values.volume, values.inode,
                            values.contentModificationDate, category, 0});
    }

    // Measures every folder item waiting and offers those measured whole.
    void run() && {
        std::size_t pool = shareOut();
        std::vector<std::size_t> ranOut;
        for (std::size_t i = 0; i < waiting_.size(); ++i) {
            const std::size_t share = waiting_[i].share;
            const auto measured = measure(waiting_[i], share);
            if (!measured) {
                pool += share;
                continue;
            }
            pool += share - std::min(share, measured->entries);
            // Only one stopped by its share, not by the bound of an item or the
            // depth a measure goes down, may yet be whole with more.
            if (!measured->complete && measured->entries == share && share < bounds_.measuredPerItem)
                ranOut.push_back(i);
            else settle(waiting_[i], *measured);
        }
        for (const std::size_t i : ranOut) {
            const std::size_t room = std::min(bounds_.measuredPerItem, pool);
            // It needs more than its share: it would only read again what it read.
            if (room <= waiting_[i].share) {
                candidates_.unmeasured(folderOf(waiting_[i].path));
                continue;
            }
            const auto measured = measure(waiting_[i], room);
            if (!measured) continue;
            pool -= std::min(pool, measured->entries);
            settle(waiting_[i], *measured);
        }
    }

private:
    struct Waiting {
        std::string path;
        std::size_t top;
        std::size_t place; // the length of its place's path
        uint64_t found;
        platform::VolumeIdentity volume;
        uint64_t inode;
        std::optional<Date> modified;
        std::string_view category;
        std::size_t share; // of the entries measured, what it is sure of
    };
    struct Top {
        std::string path;
        platform::Descriptor folder;
    };

    static std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

    // Gives each item waiting its share; returns what no item is sure of.
    std::size_t shareOut() {
        // An item directly in its scanned folder is a sharer of its own; the
        // items deeper share the folder directly in the scanned one they lie in.
        auto sharerOf = [&](const Waiting& item) {
            const bool direct = item.path.rfind('/') == tops_[item.top].path.size();
            return std::string_view(item.path).substr(0, direct ? item.path.size() : item.place);
        };
        std::map<std::string_view, std::size_t> itemsOf;
        for (const auto& item : waiting_) ++itemsOf[sharerOf(item)];
        const std::size_t total = bounds_.measuredPerScan;
        const std::size_t each = itemsOf.empty() ? 0 : total / itemsOf.size();
        std::size_t given = 0;
        for (auto& item : waiting_) {
            item.share = std::min(bounds_.measuredPerItem, each / itemsOf[sharerOf(item)]);
            given += item.share;
        }
        return total - given;
    }

    // The item reached from its scanned folder through descriptors, never
    // following a link, and measured as the hold measures it; absent when the
    // folder there is no longer the one the listing met.
    std::optional<holding::Measure> measure(const Waiting& item, std::size_t entries) const {
        const Top& top = tops_[item.top];
        if (!top.folder.ok()) return std::nullopt;
        const std::size_t slash = item.path.rfind('/');
        const std::size_t from = std::min(top.path.size() + 1, slash);
        const platform::Descriptor parent(
            platform::openFolderBelow(top.folder.get(), std::string_view(item.path).substr(from, slash - from)));
        if (!parent.ok()) return std::nullopt;
        const char* name = item.path.c_str() + slash + 1;
        platform::ResourceValues values;
        values.isDirectory = true;
        values.volume = item.volume;
        values.inode = item.inode;
        return holding::measure(platform::Place{item.path, parent.get(), name}, values, files_, entries);
    }

    void settle(Waiting& item, const holding::Measure& measured) {
        if (!measured.complete) {
            candidates_.unmeasured(folderOf(item.path));
            return;
        }
        if (measured.size <= 0) return;
        const std::string place = item.path.substr(0, item.place);
        candidates_.offer(place, {std::move(item.path), true, measured.size, item.modified, std::string(item.category)},
                          item.found);
    }

    const SystemJunkCatalog::Bounds& bounds_;
    const platform::FileFacts& files_;
    Candidates& candidates_;
    std::vector<Top> tops_;
    std::vector<Waiting> waiting_;
    std::size_t waitingBytes_ = 0;
};

// The places a scanned folder's items come from: its own children, and each
// folder directly in it that the scan searches. Read by names alone; an entry
// whose type the listing doesn't tell counts as a folder, and gives its share
// back once it is read as none.
std::size_t placesIn(const HelperLayout::Folder& folder, const Place& at, const platform::FileFacts& files,
                     const SystemJunkCatalog::Bounds& bounds) {
    std::size_t places = 1;
    if (!folder.descends) return places;
    auto stream = files.stream(at);
    if (!stream.ok()) return places;
    std::size_t read = 0;
    while (const auto entry = stream.next()) {
        if (read++ == bounds.namesPerFolder) break;
        if (entry->type != DT_DIR && entry->type != DT_UNKNOWN) continue;
        if (!qualifies(folder, entry->name) && !skipped(folder, entry->name, true)) ++places;
    }
    return places;
}

} // namespace

bool SystemJunkCatalog::isRotatedLog(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (std::string_view suffix : {".gz", ".bz2", ".old"})
        if (std::string_view(lower).ends_with(suffix)) return true;
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && numbertext::consistsOfNumberCharacters(name.substr(dot + 1));
}

std::optional<std::string_view> SystemJunkCatalog::category(const fs::path& item, const fs::path& root,
                                                            const HelperLayout& layout) {
    const std::string base = rootPrefix(root);
    const std::string path = standardizedText(item);
    for (const auto& folder : layout.scanned) {
        const std::string prefix = base + "/" + folder.path + "/";
        if (!path.starts_with(prefix)) continue;
        std::string_view name = std::string_view(path).substr(prefix.size());
        if (name.empty()) continue;
        if (name.find('/') != std::string_view::npos) {
            if (!folder.descends) continue;
            if (!qualifiesBelow(folder, name)) return std::nullopt;
            return folder.category;
        }
        if (!qualifies(folder, name)) return std::nullopt;
        return folder.category;
    }
    return std::nullopt;
}

SystemJunkList SystemJunkCatalog::scan(const fs::path& root, const HelperLayout& layout,
                                      const platform::FileFacts& files, const Bounds& bounds) {
    const std::string base = rootPrefix(root);
    Candidates candidates(bounds);
    FolderMeasures measures(bounds, files, candidates);
    std::vector<std::size_t> placesOf;
    for (const auto& folder : layout.scanned)
        placesOf.push_back(placesIn(folder, Place::at(base + "/" + folder.path), files, bounds));
    std::size_t places = 0;
    for (std::size_t count : placesOf) places += count;
    SharedBound looks(bounds.examinedPerScan, places);
    std::size_t opened = 0; // of the places directly in the scanned folder listed now
    uint64_t found = 0;     // the items met so far, in listing order
    std::size_t top = 0;    // the scanned folder listed now, as `measures` knows it
    // Lists one folder's qualifying entries, and searches the others below it
    // when the folder descends. `place` is where its items count in the list:
    // the scanned folder's own children, or the folder directly in it that
    // this one is or lies in; `looks` is that place's share of the scan's
    // looks, which a folder directly in the scanned one opens for itself, its
    // own entry the first it takes.
    // A folder below a listed one is listed through the descriptor of the
    // folder holding it, so that a link swapped in above it meanwhile leads
    // the listing nowhere else.
    auto list = [&](auto& self, const HelperLayout::Folder& folder, const Place& at, int depth,
                    const std::string& place, OpenPlace& share) -> void {
        const bool isTop = depth == 0;
        const std::string folderPath(at.path);
        auto stream = files.stream(at);
        if (!stream.ok()) return;
        std::size_t read = 0;
        std::size_t examined = 0;
        int64_t notExamined = 0;
        bool unread = false;
        while (const auto entry = stream.next()) {
            if (read == bounds.namesPerFolder) {
                unread = true;
                break;
            }
            ++read;
            const char* name = entry->name;
            const bool listed = qualifies(folder, name, isTop);
            if (!listed &&
                (!folder.descends || depth >= HelperLayout::Folder::maxDepth || skipped(folder, name, isTop)))
                continue;
            // A name that doesn't qualify matters only as a folder to search.
            if (!listed && entry->type != DT_DIR && entry->type != DT_UNKNOWN) continue;
            std::optional<OpenPlace> ownPlace;
            if (isTop && !listed) {
                ownPlace.emplace(looks);
                ++opened;
            }
            OpenPlace& of = ownPlace ? *ownPlace : share;
            if (examined >= bounds.examinedPerFolder || looks.room(of.examined) == 0) {
                ++notExamined;
                continue;
            }
            ++examined;
            looks.take(of.examined, 1);
            std::string path = folderPath + "/" + name;
            if (!platform::isValidUTF8(path)) continue;
            const Place child{path, stream.descriptor(), name};
            auto values = files.values(child);
            if (!values || values->isSymbolicLink) continue;
            if (!listed) {
                if (values->isDirectory) self(self, folder, child, depth + 1, isTop ? path : place, of);
                continue;
            }
            if (values->isDirectory) {
                measures.wait(top, std::move(path), place.size(), found++, *values, folder.category);
                continue;
            }
            // A file has nothing inside to read.
            const auto measured = holding::measure(child, *values, files, 0);
            if (!measured || measured->size <= 0) continue;
            candidates.offer(place,
                             {std::move(path), false, measured->size, values->contentModificationDate,
                              std::string(folder.category)},
                             found++);
        }
        candidates.notExamined(folderPath, notExamined, unread);
    };
    for (std::size_t i = 0; i < layout.scanned.size(); ++i) {
        const auto& folder = layout.scanned[i];
        const std::string path = base + "/" + folder.path;
        opened = 0;
        top = measures.addTop(path);
        {
            OpenPlace own(looks);
            list(list, folder, Place::at(path), 0, path, own);
        }
        // The folders directly in it counted and never searched leave their shares.
        looks.neverOpened(placesOf[i] - 1 - std::min(placesOf[i] - 1, opened));
    }
    std::move(measures).run();
    return std::move(candidates).list();
}

} // namespace orvo
