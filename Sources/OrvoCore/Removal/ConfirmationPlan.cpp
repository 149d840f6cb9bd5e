/*
 * Sorts chosen scan items into the buckets of a ConfirmationPlan, and supplies the live system
 * operations that the plan and the executor call. make returns early for toggle, quarantine and
 * evict destinations. For trash, permanentlyDelete and reset, it orders top-level items before
 * related ones, then sends each item to permanent deletion, to the Trash, or to the no-Trash list.
 * actions, count and totalSize read the same five action buckets. RemovalSettings equality and the
 * std::hash specializations let plans and settings be compared as values.
 */
#include "OrvoCore/Removal/ConfirmationPlan.hpp"

#include "OrvoCore/Removal/RunningApps.hpp"
#include "OrvoCore/Scan/FreedSpace.hpp"
#include "OrvoCore/Removal/TrashBins.hpp"
#include "Platform/Errors.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/Hashing.hpp"

#include <unistd.h>

namespace orvo {

namespace {

bool inUsersTrash(const ScanItem& item) {
    // getuid limits the check to the current user's Trash folders, so another user's trashed item
    // does not qualify.
    return item.removalClass == RemovalClass::trashed && TrashBins::contains(item.url, static_cast<uint32_t>(::getuid()));
}

bool mayDeleteCache(const ScanItem& item, const RemovalSettings& settings) {
    // All three must hold: the item is a regenerable cache, the setting is on, and the catalog
    // permits its URL as resolved against catalogHome.
    return item.removalClass == RemovalClass::regenerableCache && settings.permanentlyDeleteRegenerableCaches &&
           settings.junkCatalog().permitsPermanentDelete(item.url, settings.catalogHome);
}

void append(std::vector<PlannedAction>& to, const std::vector<PlannedAction>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

// ---- RemovalSettings

bool RemovalSettings::mayPermanentlyDelete(const ScanItem& item) const {
    return inUsersTrash(item) || mayDeleteCache(item, *this);
}

bool operator==(const RemovalSettings& a, const RemovalSettings& b) {
    if (a.permanentlyDeleteRegenerableCaches != b.permanentlyDeleteRegenerableCaches ||
        a.catalogHome != b.catalogHome)
        return false;
    // Equal pointers, including two nulls that both mean the bundled catalog, match without
    // comparing rows. Otherwise the resolved catalogs are compared by value, so null and an equal
    // explicit catalog also match.
    return a.catalog == b.catalog || a.junkCatalog() == b.junkCatalog();
}

// ---- ExecutorEnvironment

ExecutorEnvironment::ExecutorEnvironment(PlaceTest trashAvailableIn, PlaceTest isInUseIn, AppTest isRunningIn,
                                         AppAction quitIn, PlaceTest isCloudItemIn, PlaceAction evictIn,
                                         PlaceAction downloadIn)
    : trashAvailable(std::move(trashAvailableIn)), isInUse(std::move(isInUseIn)), isRunning(std::move(isRunningIn)),
      quit(std::move(quitIn)), isCloudItem(std::move(isCloudItemIn)), evict(std::move(evictIn)),
      download(std::move(downloadIn)) {}

const ExecutorEnvironment& ExecutorEnvironment::live() {
    // Only the Trash and in-use tests are given here, and the rest take the constructor's live
    // defaults. The function-local static is built on the first call.
    static const ExecutorEnvironment environment([](const URL& url) { return liveTrashAvailable(url); },
                                                 [](const URL& url) { return RunningApps::contains(url); });
    return environment;
}

const ExecutorEnvironment::VolumeProbe& ExecutorEnvironment::VolumeProbe::live() {
    static const VolumeProbe probe{
        [](const std::string& path) { return platform::existsFollowingLinks(path); },
        [](const std::string& path) { return platform::volumeTraits(path); },
    };
    return probe;
}

bool ExecutorEnvironment::liveTrashAvailable(const URL& url, const VolumeProbe& probe) {
    URL place = url;
    // Two components at least: "/" alone is never given up.
    while (!probe.exists(place.string()) && place.has_relative_path()) place = place.parent_path();
    auto traits = probe.traits(place.string());
    // Missing traits count as no Trash, so such items land in noTrashVolume.
    return traits && traits->isLocal && !traits->isReadOnly;
}

ExecutorEnvironment::AppTest ExecutorEnvironment::liveIsRunning() {
    return [](const std::string& bundleID) { return RunningApps::isRunning(bundleID); };
}

ExecutorEnvironment::AppAction ExecutorEnvironment::liveQuit() {
    return [](const std::string& bundleID) { RunningApps::quit(bundleID); };
}

ExecutorEnvironment::PlaceTest ExecutorEnvironment::liveIsCloudItem() {
    return [](const URL&) { return false; };
}

ExecutorEnvironment::PlaceAction ExecutorEnvironment::liveEvict() {
    return [](const URL&) { throw NotAvailableOnThisSystemError("Removing the local copy of an iCloud file"); };
}

ExecutorEnvironment::PlaceAction ExecutorEnvironment::liveDownload() {
    return [](const URL&) { throw NotAvailableOnThisSystemError("Downloading an iCloud file"); };
}

// ---- ConfirmationPlan

ConfirmationPlan ConfirmationPlan::make(const std::vector<ScanItem>& items, const std::set<URL>& lockedOptIns,
                                        const RemovalSettings& settings, bool includeNoTrashItems,
                                        const ExecutorEnvironment& environment, Destination destination) {
    ConfirmationPlan plan;
    auto optedIn = [&](const ScanItem& item) { return lockedOptIns.contains(item.url); };
    switch (destination) {
    case Destination::disable:
    case Destination::enable:
        // Toggles carry no lock opt-in and do not record locked items.
        for (const auto& item : items) plan.toggles.push_back(PlannedAction{item, destination, false});
        return plan;
    case Destination::quarantine:
        for (const auto& item : items)
            if (item.isLocked) plan.locked.push_back(item);
        for (const auto& item : items) plan.quarantine.push_back(PlannedAction{item, Destination::quarantine, optedIn(item)});
        return plan;
    case Destination::evict:
        for (const auto& item : items) plan.evict.push_back(PlannedAction{item, Destination::evict, false});
        return plan;
    case Destination::trash:
    case Destination::permanentlyDelete:
    case Destination::reset:
        break;
    }

    // Parents first, so the executor has decided an item before the items that belong to it.
    std::vector<const ScanItem*> ordered;
    ordered.reserve(items.size());
    for (const auto& item : items)
        if (!item.relatedTo) ordered.push_back(&item);
    for (const auto& item : items)
        if (item.relatedTo) ordered.push_back(&item);

    for (const ScanItem* item : ordered) {
        bool includeLocked = optedIn(*item);
        // `locked` only informs; the same item is still planned in a bucket below.
        if (item->isLocked) plan.locked.push_back(*item);
        // The permanent-deletion rules are checked before the Trash test, so trashAvailable is
        // never consulted for these items.
        if (inUsersTrash(*item) || mayDeleteCache(*item, settings)) {
            plan.permanentlyDelete.push_back(PlannedAction{*item, Destination::permanentlyDelete, includeLocked});
        } else if (environment.trashAvailable(item->url)) {
            plan.toTrash.push_back(PlannedAction{*item, Destination::trash, includeLocked});
        } else {
            // Always listed. The item is deleted at once only when includeNoTrashItems is set, and
            // otherwise nothing is done with it.
            plan.noTrashVolume.push_back(*item);
            if (includeNoTrashItems)
                plan.permanentlyDelete.push_back(PlannedAction{*item, Destination::permanentlyDelete, includeLocked});
        }
    }
    return plan;
}

std::vector<PlannedAction> ConfirmationPlan::actions() const {
    std::vector<PlannedAction> all;
    // noTrashVolume, locked and stays are not actions, so they are neither counted nor returned.
    all.reserve(count());
    append(all, toTrash);
    append(all, permanentlyDelete);
    append(all, toggles);
    append(all, quarantine);
    append(all, evict);
    return all;
}

std::size_t ConfirmationPlan::count() const {
    return toTrash.size() + permanentlyDelete.size() + toggles.size() + quarantine.size() + evict.size();
}

int64_t ConfirmationPlan::totalSize(SizeMeasure measure) const {
    // Counted as the results count what a choice frees: a hard-linked file
    // once, and only when all its links go; a clone's shared storage not at all.
    FreedSpace total(measure);
    // All five action buckets feed one FreedSpace, so shared storage is judged across the whole
    // plan rather than bucket by bucket.
    for (const auto* bucket : {&toTrash, &permanentlyDelete, &toggles, &quarantine, &evict})
        for (const auto& action : *bucket) total.add(action.item);
    return total.total();
}

} // namespace orvo

// Hashes the same three fields that the defaulted == compares.
std::size_t std::hash<orvo::PlannedAction>::operator()(const orvo::PlannedAction& action) const noexcept {
    std::size_t seed = 0;
    orvo::hashField(seed, action.item);
    orvo::hashField(seed, static_cast<int>(action.destination));
    orvo::hashField(seed, action.includeLocked);
    return seed;
}

// The catalog is left out of the hash. Settings that are equal under operator== always share the
// flag and catalogHome, so equal settings still hash alike.
std::size_t std::hash<orvo::RemovalSettings>::operator()(const orvo::RemovalSettings& settings) const noexcept {
    std::size_t seed = 0;
    orvo::hashField(seed, settings.permanentlyDeleteRegenerableCaches);
    orvo::hashField(seed, settings.catalogHome.string());
    return seed;
}
