#pragma once
// The "Trash bins" tool: how much each of the user's Trash folders holds, in the
// home folder and on every writable volume, with Mail's own trash mailboxes
// shown beside them and never touched. One finding is a whole bin; emptying it
// deletes, for good, every entry the bin holds when the action runs.
//
// The bins are those TrashBins knows: the original platform's ".Trash" and
// ".Trashes/<uid>", and this system's freedesktop Trash folders, whose entries
// are the `files` folder's children; at the top of the scope's places, of every
// mount, and wherever a move of ours went (TrashBins::every).
//
// A file of several links counts once, as `du` counts: a bin's size and
// contents size it at the first of its links met in the scan, and each entry
// that is a link carries its file's identity, so the emptying's figures count
// the file once its last link goes. Deleting such an entry also removes its
// ".trashinfo" (the executor does it for every trashed item it deletes).

#include "OrvoCore/Removal/TrashBins.hpp"
#include "OrvoCore/Scan/CountedTree.hpp"
#include "OrvoCore/Scan/ModuleScanner.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/Paths.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvo {

class TrashBinsScanner final : public ModuleScanner {
public:
    // The name of the volume holding a place; absent when it has none.
    using VolumeName = std::function<std::optional<std::string>(const URL&)>;

    static const std::set<std::string>& mailTrashNames();
    // At most this many entries are named in a bin's "contents" tag.
    static constexpr int64_t contentsLines = 60;

    uint32_t uid;
    // Whose home Trash ($XDG_DATA_HOME/Trash) is "Your Trash".
    platform::Paths paths;
    VolumeName volumeName;
    const platform::FileFacts* files; // never null; outlives the scanner
    // Where bins are looked for beyond the scope's places: none unless set
    // (live() sets the mounts of the mount table and the Trash folders moves used).
    TrashBins::Places places;

    explicit TrashBinsScanner(uint32_t uid, platform::Paths paths = platform::Paths::current(),
                              VolumeName volumeName = liveVolumeName,
                              const platform::FileFacts& files = platform::FileFacts::live());
    // The current user's bins on this system, the home Trash told by `paths`.
    static TrashBinsScanner live(platform::Paths paths = platform::Paths::current());
    // The label of the mounted volume holding `url`, else its mount point's name.
    static std::optional<std::string> liveVolumeName(const URL& url);

    std::string name() const override;
    std::string moduleID() const override { return "trashBins"; }
    // Fails when a bin that could be listed at first cannot be read after all.
    void scan(ScanContext& context) const override;
    bool fixedScope() const override { return true; }
    std::optional<std::string> removalVerb() const override;
    // The selected bins' entries as they stand now; Mail's mailboxes are dropped.
    std::vector<ScanItem> actionItems(const std::vector<ScanItem>& items) const override;
    bool rescansAfterAction() const override { return true; }

    // The direct children of a bin as trashed items, with, in this system's
    // layout, the info files left without their entry (nothing else would ever
    // remove them), in the order a file manager gives names. Throws when the bin
    // cannot be listed or a child cannot be read.
    static std::vector<ScanItem> entries(const URL& bin,
                                         const platform::FileFacts& files = platform::FileFacts::live());
    // Mail's trash mailboxes at most four levels below `mailFolder`, in the order
    // found; none when it cannot be read.
    static std::vector<URL> mailTrashes(const URL& mailFolder,
                                        const platform::FileFacts& files = platform::FileFacts::live());

private:
    ScanItem binItem(const URL& bin, const URL& location, const std::vector<ScanItem>& entries,
                     FileWalker::CountedFiles& counted) const;
    void scanBin(ScanContext& context, const TrashBins::Bin& bin, FileWalker::CountedFiles& counted) const;
};

} // namespace orvo
