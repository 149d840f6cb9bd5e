#pragma once
// The user's Trash folders and whether a path lies inside one. Two layouts come
// from the original platform: ".Trash" (in the home folder) and, on other
// volumes, ".Trashes/<uid>". Beside them stand the layouts of this system, where
// the trashed items sit in the `files` folder of a Trash: the home Trash
// $XDG_DATA_HOME/Trash, and on other volumes ".Trash/<uid>" (under a shared,
// sticky ".Trash") or ".Trash-<uid>". Knowing all of them keeps an item that is
// already in a Trash from being moved to the Trash again.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/Paths.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace orvo {

struct TrashBins {
    // The Trash folders of user `uid` directly under `root` (the home folder or a
    // volume's root) that exist as real folders (not links), in this order:
    // ".Trash", ".Trashes/<uid>", ".Trash/<uid>/files", ".Trash-<uid>/files", and,
    // when `root` is the home folder, the home Trash's `files`. A ".Trash" with
    // the sticky bit is the shared folder of every user's Trash, not a Trash of
    // its own, so only our folder inside it is listed. Never fails.
    static std::vector<URL> folders(const URL& root, uint32_t uid);
    static std::vector<URL> folders(const URL& root, uint32_t uid, const platform::Paths& paths);

    // True when `url` lies strictly inside one of those Trash folders: below any
    // ".Trash" component, below ".Trashes/<uid>", below ".Trash-<uid>/files", or
    // below the home Trash's `files`. Works on the path text alone.
    static bool contains(const URL& url, uint32_t uid);
    static bool contains(const URL& url, uint32_t uid, const URL& homeTrash);

    // One Trash folder and the place whose top holds it.
    struct Bin {
        URL folder;
        URL top;
        friend bool operator==(const Bin&, const Bin&) = default;
    };
    // Where the user's Trash folders are looked for besides the places a caller names.
    struct Places {
        // The mount points of the user's volumes, each of whose tops may hold a Trash.
        std::function<std::vector<URL>()> mounts;
        // The folders the action log says moves put items into.
        std::function<std::vector<URL>()> movedInto;
        // This system: the writable local volumes of the mount table and the
        // action log in the data folder `paths` tells.
        static Places live(const platform::Paths& paths);
    };
    // Every Trash folder of user `uid` there is: those at the top of each of
    // `tops` (the home folder first, where `paths` puts the home Trash), then
    // those at the top of places.mounts(), then each of places.movedInto() that
    // is still a Trash folder of its top. Each folder once, told by its device
    // and inode, so a Trash shown again by another mount is listed where first
    // met. Every tool that lists, sizes or watches the user's Trash asks this.
    static std::vector<Bin> every(const std::vector<URL>& tops, uint32_t uid, const platform::Paths& paths,
                                  const Places& places);
    // The Trash folders the destinations of moves (trashed items' paths) name.
    static std::vector<URL> movedInto(const std::vector<std::string>& destinations);
};

} // namespace orvo
