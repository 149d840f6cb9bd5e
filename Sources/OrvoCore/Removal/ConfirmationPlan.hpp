#pragma once
// What a confirmed action will do with each chosen item, sorted into buckets and
// shown before anything is touched; the removal settings that say where
// deleting at once is allowed; and the side effects the plan and the executor
// ask the system through, injected so they can be replaced in tests.

#include "OrvoCore/Scan/Destination.hpp"
#include "OrvoCore/Removal/JunkCatalog.hpp"
#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/UUID.hpp"
#include "Platform/Volumes.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace orvo {

// One item of a plan.
struct PlannedAction {
    ScanItem item;
    Destination destination = Destination::trash;
    bool includeLocked = false; // the user opted in to act although it is or holds something locked

    friend bool operator==(const PlannedAction&, const PlannedAction&) = default;
};

struct RemovalSettings {
    bool permanentlyDeleteRegenerableCaches = false;
    URL catalogHome; // the home folder the junk catalog's places are resolved against
    // The catalog the permanent-deletion rule reads; absent means the bundled one.
    std::shared_ptr<const JunkCatalog> catalog;

    const JunkCatalog& junkCatalog() const { return catalog ? *catalog : JunkCatalog::bundled(); }

    // Whether the executor may delete this item at once: an item already in one of
    // the user's Trash folders, or a regenerable cache the catalog allows when the
    // setting is on. An ordinary item never.
    bool mayPermanentlyDelete(const ScanItem& item) const;

    // The two settings, and the same catalog (or catalogs with the same rows).
    friend bool operator==(const RemovalSettings& a, const RemovalSettings& b);
};

// The system questions and side effects of the plan and the executor. Every
// operation may be called from any thread.
struct ExecutorEnvironment {
    using PlaceTest = std::function<bool(const URL&)>;
    using AppTest = std::function<bool(const std::string& bundleID)>;
    using AppAction = std::function<void(const std::string& bundleID)>;
    using PlaceAction = std::function<void(const URL&)>; // may throw

    PlaceTest trashAvailable; // whether an item here can be moved to a Trash
    PlaceTest isInUse;        // whether a running application uses the item
    AppTest isRunning;
    AppAction quit;           // asks every running instance to end
    PlaceTest isCloudItem;
    PlaceAction evict;        // removes the local copy of a cloud item
    PlaceAction download;     // asks for an evicted cloud item again

    // The first two must be given; the others default to the live ones.
    ExecutorEnvironment(PlaceTest trashAvailable, PlaceTest isInUse, AppTest isRunning = liveIsRunning(),
                        AppAction quit = liveQuit(), PlaceTest isCloudItem = liveIsCloudItem(),
                        PlaceAction evict = liveEvict(), PlaceAction download = liveDownload());

    // The live operations, made once and shared.
    static const ExecutorEnvironment& live();

    // What the live Trash test reads from the system.
    struct VolumeProbe {
        std::function<bool(const std::string& path)> exists; // links followed
        std::function<std::optional<platform::VolumeTraits>(const std::string& path)> traits;
        static const VolumeProbe& live();
    };
    // The live trashAvailable: the volume of the nearest existing ancestor (an
    // item that has vanished is judged by where it was) must be local and not
    // read-only. Whether that volume really has a Trash shows when the move is
    // tried.
    static bool liveTrashAvailable(const URL& url, const VolumeProbe& probe = VolumeProbe::live());

    static AppTest liveIsRunning();
    static AppAction liveQuit();
    // This system has no cloud items: never one; eviction and download throw
    // NotAvailableOnThisSystemError.
    static PlaceTest liveIsCloudItem();
    static PlaceAction liveEvict();
    static PlaceAction liveDownload();
};

struct ConfirmationPlan {
    UUID id = UUID::random();
    std::vector<PlannedAction> toTrash;           // all `trash`
    std::vector<PlannedAction> permanentlyDelete; // all `permanentlyDelete`
    std::vector<ScanItem> noTrashVolume;          // shown, not acted on unless also in permanentlyDelete
    std::vector<ScanItem> locked;                 // informational: also planned in a bucket
    std::vector<ScanItem> stays;                  // never filled by make
    std::vector<PlannedAction> toggles;           // `disable` or `enable`
    std::vector<PlannedAction> quarantine;
    std::vector<PlannedAction> evict;

    // The plan for acting on `items` with `destination`. For trash,
    // permanentlyDelete and reset alike, the rules decide: an item already in the
    // user's Trash and a cache the settings allow are deleted at once, the rest
    // goes to the Trash, or, on a volume without one, is only listed (and also
    // deleted at once when `includeNoTrashItems`). Related items follow all
    // top-level ones.
    static ConfirmationPlan make(const std::vector<ScanItem>& items, const std::set<URL>& lockedOptIns,
                                 const RemovalSettings& settings, bool includeNoTrashItems,
                                 const ExecutorEnvironment& environment, Destination destination);

    // Every action in the order the executor performs them: Trash moves,
    // permanent deletions, toggles, quarantines, evictions.
    std::vector<PlannedAction> actions() const;
    std::size_t count() const;
    int64_t totalSize(SizeMeasure measure) const;
    bool needsPermanentConfirmation() const { return !permanentlyDelete.empty(); }
};

} // namespace orvo

template <>
struct std::hash<orvo::PlannedAction> {
    std::size_t operator()(const orvo::PlannedAction& action) const noexcept;
};
template <>
struct std::hash<orvo::RemovalSettings> {
    std::size_t operator()(const orvo::RemovalSettings& settings) const noexcept;
};
