/*
 * Checks how ConfirmationPlan::make sorts scan items into buckets (toTrash, permanentlyDelete,
 * noTrashVolume, locked, toggles, evict, quarantine, stays) from each item's removal class, the
 * asked destination, the removal settings and an environment's answers, and how a finished plan
 * counts, sizes and orders its actions. Each plan test builds a Fixture, whose settings a test may
 * change before calling make again, since make reads them on every call. Further tests cover how
 * ExecutorEnvironment finds a Trash by walking up to the nearest existing volume, its live form on
 * this system, and when two RemovalSettings compare equal.
 */
#include "OrvoCore/Removal/ConfirmationPlan.hpp"
#include "Platform/Errors.hpp"
#include "Support/DeepFolder.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// Defaults give allocated 100 and logical 90, so a total shows which measure it summed; tests pass
// other sizes to tell buckets apart.
ScanItem item(const URL& url, RemovalClass removalClass = RemovalClass::ordinary, int64_t allocated = 100,
              int64_t logical = 90) {
    ScanItem i;
    i.url = url;
    i.removalClass = removalClass;
    i.allocatedSize = allocated;
    i.logicalSize = logical;
    return i;
}

// Lists the URLs of a bucket of planned actions in bucket order, so comparisons also check
// ordering.
std::vector<URL> urls(const std::vector<PlannedAction>& actions) {
    std::vector<URL> out;
    for (const auto& a : actions) out.push_back(a.item.url);
    return out;
}

// Same for the buckets that hold bare scan items (noTrashVolume, locked, stays).
std::vector<URL> urls(const std::vector<ScanItem>& items) {
    std::vector<URL> out;
    for (const auto& i : items) out.push_back(i.url);
    return out;
}

// Every place has a Trash except those under /noTrash.
ExecutorEnvironment fakeEnvironment() {
    // Trash is reported unavailable only by path prefix; the second function answers false for
    // every URL.
    return ExecutorEnvironment([](const URL& u) { return !u.string().starts_with("/noTrash"); },
                               [](const URL&) { return false; });
}

// A fake home whose one catalog row is a regenerable cache folder.
struct Fixture {
    test::TempFolder home;
    RemovalSettings settings;
    // The one row names .cache under catalogHome, listed by its children and marked as regenerable
    // cache; with permanentlyDeleteRegenerableCaches on, such caches are allowed to skip the
    // Trash.
    Fixture() {
        auto catalog = std::make_shared<JunkCatalog>();
        JunkLocation row;
        row.id = "xdg";
        row.category = "Caches";
        row.path = ".cache";
        row.listing = JunkLocation::Listing::children;
        row.junkClass = JunkClass::regenerableCache;
        row.reason = "cache";
        catalog->locations.push_back(row);
        settings.catalogHome = home.path();
        settings.catalog = catalog;
        settings.permanentlyDeleteRegenerableCaches = true;
    }
    // A fresh fake environment is made per call; includeNoTrash off means no-Trash items are only
    // shown, and optIns are the URLs whose lock the user chose to override.
    ConfirmationPlan make(const std::vector<ScanItem>& items, Destination destination = Destination::trash,
                          bool includeNoTrash = false, const std::set<URL>& optIns = {}) const {
        return ConfirmationPlan::make(items, optIns, settings, includeNoTrash, fakeEnvironment(), destination);
    }
};

} // namespace

// Only the current user's Trash forms count (~/.Trash, .Trashes/<uid>, .Trash-<uid>/files), and
// only for items the scan classed as trashed; the settings' own mayPermanentlyDelete must agree
// with the plan in every case.
TEST(ConfirmationPlan, ItemsAlreadyInTheUsersTrashAreDeletedAtOnce) {
    Fixture f;
    const std::string uid = std::to_string(::getuid());
    // Adding one gives a user id that is surely not this user's, whose Trash folders must not
    // qualify.
    const std::string other = std::to_string(::getuid() + 1);
    struct Case {
        std::string path;
        RemovalClass removalClass;
        bool deletedAtOnce;
    };
    const Case cases[] = {
        {"/Users/u/.Trash/f", RemovalClass::trashed, true},
        {"/Volumes/D/.Trashes/" + uid + "/f", RemovalClass::trashed, true},
        {"/Volumes/D/.Trashes/" + other + "/f", RemovalClass::trashed, false},
        {"/mnt/x/.Trash-" + uid + "/files/f", RemovalClass::trashed, true},
        {"/mnt/x/.Trash-" + other + "/files/f", RemovalClass::trashed, false},
        {"/Users/u/.Trash/f", RemovalClass::ordinary, false}, // only what the scan marked trashed
        {"/Users/u/Documents/f", RemovalClass::trashed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto plan = f.make({item(c.path, c.removalClass)});
        EXPECT_EQ(plan.permanentlyDelete.size(), c.deletedAtOnce ? 1u : 0u);
        EXPECT_EQ(plan.toTrash.size(), c.deletedAtOnce ? 0u : 1u);
        EXPECT_EQ(f.settings.mayPermanentlyDelete(item(c.path, c.removalClass)), c.deletedAtOnce);
        if (c.deletedAtOnce) {
            EXPECT_EQ(plan.permanentlyDelete[0].destination, Destination::permanentlyDelete);
        }
    }
}

TEST(ConfirmationPlan, RegenerableCachesSkipTheTrashOnlyWhenAllowedAndPermitted) {
    Fixture f;
    f.home.write(".cache/tool/blob", "x");
    f.home.write("elsewhere/blob", "x");
    // The symlink sits inside .cache but points outside it, so its contents are not the cache's;
    // the plan expects it to go to the Trash.
    fs::create_directory_symlink(f.home / "elsewhere", f.home / ".cache/linked");
    ScanItem cache = item(f.home / ".cache/tool", RemovalClass::regenerableCache);
    ScanItem linked = item(f.home / ".cache/linked", RemovalClass::regenerableCache);
    ScanItem ordinary = item(f.home / ".cache/tool", RemovalClass::ordinary);

    auto plan = f.make({cache, linked});
    EXPECT_EQ(urls(plan.permanentlyDelete), std::vector<URL>{cache.url});
    EXPECT_EQ(urls(plan.toTrash), std::vector<URL>{linked.url});
    // In these tests this is true exactly when the permanentlyDelete bucket is non-empty.
    EXPECT_TRUE(plan.needsPermanentConfirmation());
    EXPECT_TRUE(f.settings.mayPermanentlyDelete(cache));
    EXPECT_FALSE(f.settings.mayPermanentlyDelete(ordinary));

    // Turning the setting off sends the same cache item back to the Trash, and
    // mayPermanentlyDelete follows.
    f.settings.permanentlyDeleteRegenerableCaches = false;
    plan = f.make({cache});
    EXPECT_EQ(urls(plan.toTrash), std::vector<URL>{cache.url});
    EXPECT_FALSE(f.settings.mayPermanentlyDelete(cache));

    // Asking for permanent deletion decides nothing: an ordinary item still goes to the Trash.
    plan = f.make({ordinary}, Destination::permanentlyDelete);
    EXPECT_EQ(urls(plan.toTrash), std::vector<URL>{ordinary.url});
    // The action's destination is set to trash, not the permanent deletion that was asked for.
    EXPECT_EQ(plan.toTrash[0].destination, Destination::trash);
    EXPECT_FALSE(plan.needsPermanentConfirmation());
}

// The away item's sizes (1000/900) are ten times the other's, so totals reveal whether it was
// counted.
TEST(ConfirmationPlan, ItemsOnAVolumeWithoutTrashAreShownOrIncluded) {
    Fixture f;
    ScanItem here = item("/data/a", RemovalClass::ordinary, 100, 90);
    ScanItem away = item("/noTrash/b", RemovalClass::ordinary, 1000, 900);

    auto plan = f.make({here, away});
    EXPECT_EQ(urls(plan.toTrash), std::vector<URL>{here.url});
    EXPECT_EQ(urls(plan.noTrashVolume), std::vector<URL>{away.url});
    EXPECT_TRUE(plan.permanentlyDelete.empty());
    EXPECT_FALSE(plan.needsPermanentConfirmation());
    // Without includeNoTrash the no-Trash item is only listed, so count and size cover just the
    // one Trash item (100).
    EXPECT_EQ(plan.count(), 1u);
    EXPECT_EQ(plan.totalSize(SizeMeasure::onDisk), 100);

    // With includeNoTrash the item stays listed in noTrashVolume and is also planned for permanent
    // deletion, giving 100+1000 = 1100 on disk and 90+900 = 990 logical.
    auto rebuilt = f.make({here, away}, Destination::trash, true);
    // Every make yields a plan with a new id, even from the same items.
    EXPECT_NE(rebuilt.id, plan.id);
    EXPECT_EQ(urls(rebuilt.noTrashVolume), std::vector<URL>{away.url});
    EXPECT_EQ(urls(rebuilt.permanentlyDelete), std::vector<URL>{away.url});
    EXPECT_TRUE(rebuilt.needsPermanentConfirmation());
    EXPECT_EQ(rebuilt.count(), 2u);
    EXPECT_EQ(rebuilt.totalSize(SizeMeasure::onDisk), 1100);
    EXPECT_EQ(rebuilt.totalSize(SizeMeasure::logical), 990);
}

TEST(ConfirmationPlan, RelatedItemsFollowTheirParentsAndLocksAreListed) {
    Fixture f;
    ScanItem app = item("/Apps/A.app");
    ScanItem leftover = item("/Users/u/Library/Caches/com.a");
    leftover.relatedTo = app.url;
    ScanItem other = item("/Users/u/other");
    other.isLocked = true;
    ScanItem lockedLeftover = leftover;
    lockedLeftover.url = "/Users/u/Library/Logs/A";
    lockedLeftover.isLocked = true;

    // Input is leftover, app, lockedLeftover, other; the plan puts items without a parent first,
    // in input order, then related items, in input order.
    auto plan = f.make({leftover, app, lockedLeftover, other}, Destination::trash, false, {lockedLeftover.url});
    EXPECT_EQ(urls(plan.toTrash), (std::vector<URL>{app.url, other.url, leftover.url, lockedLeftover.url}));
    EXPECT_EQ(urls(plan.locked), (std::vector<URL>{other.url, lockedLeftover.url}));
    // Both locked items are listed in locked and still planned, but only the opted-in
    // lockedLeftover (index 3) carries includeLocked; other (index 1) does not.
    EXPECT_FALSE(plan.toTrash[1].includeLocked);
    EXPECT_TRUE(plan.toTrash[3].includeLocked);
}

TEST(ConfirmationPlan, OtherDestinationsFillOnlyTheirBucket) {
    Fixture f;
    ScanItem lockedItem = item("/noTrash/locked");
    lockedItem.isLocked = true;
    ScanItem related = item("/Users/u/.Trash/related", RemovalClass::trashed);
    related.relatedTo = URL("/x");
    const std::vector<ScanItem> items{related, lockedItem};

    // Toggles take every item in input order, even a trashed item and a locked item on a no-Trash
    // volume, and ignore locks and opt-ins entirely.
    for (Destination d : {Destination::disable, Destination::enable}) {
        auto plan = f.make(items, d, true, {lockedItem.url});
        EXPECT_EQ(urls(plan.toggles), (std::vector<URL>{related.url, lockedItem.url})); // input order
        for (const auto& a : plan.toggles) {
            EXPECT_EQ(a.destination, d);
            EXPECT_FALSE(a.includeLocked);
        }
        EXPECT_EQ(plan.count(), 2u);
        EXPECT_TRUE(plan.locked.empty() && plan.toTrash.empty() && plan.permanentlyDelete.empty() &&
                    plan.noTrashVolume.empty());
    }

    // Eviction also ignores the lock: the opted-in locked item gets no includeLocked and nothing
    // is listed as locked.
    auto evict = f.make(items, Destination::evict, true, {lockedItem.url});
    EXPECT_EQ(urls(evict.evict), (std::vector<URL>{related.url, lockedItem.url}));
    EXPECT_FALSE(evict.evict[1].includeLocked);
    EXPECT_TRUE(evict.locked.empty() && evict.toTrash.empty() && evict.noTrashVolume.empty());

    // Quarantine, unlike eviction and toggles, lists the locked item and honours its opt-in.
    auto quarantine = f.make(items, Destination::quarantine, true, {lockedItem.url});
    EXPECT_EQ(urls(quarantine.quarantine), (std::vector<URL>{related.url, lockedItem.url}));
    EXPECT_EQ(urls(quarantine.locked), std::vector<URL>{lockedItem.url});
    EXPECT_FALSE(quarantine.quarantine[0].includeLocked);
    EXPECT_TRUE(quarantine.quarantine[1].includeLocked);
    EXPECT_TRUE(quarantine.toTrash.empty() && quarantine.permanentlyDelete.empty() && quarantine.stays.empty());

    // reset is planned like a removal.
    auto reset = f.make({item("/data/r")}, Destination::reset);
    EXPECT_EQ(urls(reset.toTrash), std::vector<URL>{URL("/data/r")});
}

// A plan built by hand starts empty with its own id; buckets are filled directly to test ordering
// and totals.
TEST(ConfirmationPlan, ActionsRunInBucketOrderAndSizesFollowTheMeasure) {
    ConfirmationPlan plan;
    ConfirmationPlan another;
    EXPECT_NE(plan.id, another.id);
    EXPECT_EQ(plan.count(), 0u);
    EXPECT_EQ(plan.totalSize(SizeMeasure::onDisk), 0);
    EXPECT_TRUE(plan.actions().empty());

    plan.evict.push_back({item("/e", RemovalClass::ordinary, 1, 2), Destination::evict, false});
    plan.quarantine.push_back({item("/q", RemovalClass::ordinary, 10, 20), Destination::quarantine, false});
    plan.toggles.push_back({item("/g", RemovalClass::ordinary, 100, 200), Destination::disable, false});
    plan.permanentlyDelete.push_back({item("/p", RemovalClass::ordinary, 1000, 2000), Destination::permanentlyDelete, false});
    plan.toTrash.push_back({item("/t", RemovalClass::ordinary, 10000, 20000), Destination::trash, false});
    plan.noTrashVolume.push_back(item("/n", RemovalClass::ordinary, 100000, 200000));
    plan.locked.push_back(item("/l", RemovalClass::ordinary, 100000, 200000));
    plan.stays.push_back(item("/s", RemovalClass::ordinary, 100000, 200000));

    // actions() runs toTrash, permanentlyDelete, toggles, quarantine, evict; noTrashVolume, locked
    // and stays hold no actions.
    EXPECT_EQ(urls(plan.actions()), (std::vector<URL>{"/t", "/p", "/g", "/q", "/e"}));
    EXPECT_EQ(plan.count(), 5u);
    // Sizes are powers of ten per bucket, so 10000+1000+100+10+1 = 11111 proves exactly the five
    // action buckets are summed; logical sizes double that, 22222.
    EXPECT_EQ(plan.totalSize(SizeMeasure::onDisk), 11111);
    EXPECT_EQ(plan.totalSize(SizeMeasure::logical), 22222);
}

TEST(ExecutorEnvironment, LiveTrashTestAsksTheNearestExistingVolume) {
    std::vector<std::string> asked;
    std::map<std::string, platform::VolumeTraits> volumes{
        {"/local", {true, false}}, {"/readonly", {true, true}}, {"/network", {false, false}}};
    // The first function says a path exists only for / or a single component such as /local; the
    // second gives traits and records each path it is asked about.
    ExecutorEnvironment::VolumeProbe probe{
        [](const std::string& path) { return path == "/" || path.find('/', 1) == std::string::npos; },
        [&](const std::string& path) -> std::optional<platform::VolumeTraits> {
            asked.push_back(path);
            auto it = volumes.find(path);
            if (it == volumes.end()) return std::nullopt;
            return it->second;
        }};
    // gone, a and b do not exist, so the walk climbs to /local, whose traits {true, false} allow a
    // Trash.
    EXPECT_TRUE(ExecutorEnvironment::liveTrashAvailable("/local/gone/a/b", probe));
    EXPECT_EQ(asked.back(), "/local"); // three missing components given up
    // Traits {true, true} and {false, false} both mean no Trash.
    EXPECT_FALSE(ExecutorEnvironment::liveTrashAvailable("/readonly/x", probe));
    EXPECT_FALSE(ExecutorEnvironment::liveTrashAvailable("/network/x", probe));
    // /unknown exists by the first function but has no traits, and an unreadable answer counts as
    // no Trash.
    EXPECT_FALSE(ExecutorEnvironment::liveTrashAvailable("/unknown/x", probe)); // traits unreadable
}

TEST(ExecutorEnvironment, LiveFormAnswersForThisSystem) {
    test::TempFolder tmp;
    const auto& live = ExecutorEnvironment::live();
    // A temporary folder is on a local, writable volume; a vanished item in it is judged by it.
    EXPECT_TRUE(live.trashAvailable(tmp / "missing/child"));
    // So is a file whose path is too long to be named whole.
    test::DeepFolder deep(tmp.path());
    EXPECT_TRUE(live.trashAvailable(deep.write("deep.txt", "x")));
    EXPECT_FALSE(live.isInUse(tmp.path()));
    EXPECT_FALSE(live.isRunning(""));
    EXPECT_FALSE(live.isCloudItem(tmp.path()));
    EXPECT_THROW(live.evict(tmp.path()), NotAvailableOnThisSystemError);
    EXPECT_THROW(live.download(tmp.path()), NotAvailableOnThisSystemError);
    // The no-Trash handler comes first so that error, if thrown, is flagged before the general
    // UserError handler could take it; the message text is checked exactly.
    try {
        live.evict(tmp.path());
    } catch (const NoTrashOnVolumeError&) {
        ADD_FAILURE() << "not the no-Trash error";
    } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "Removing the local copy of an iCloud file is not available on this system.");
    }

    // A caller may replace single fields.
    ExecutorEnvironment copy = live;
    // Replacing one function on the copy leaves the live environment's function unchanged, as the
    // next two checks show.
    copy.isCloudItem = [](const URL&) { return true; };
    EXPECT_TRUE(copy.isCloudItem("/x"));
    EXPECT_FALSE(live.isCloudItem("/x"));
}

TEST(RemovalSettings, EqualWhenTheSettingsAndTheCatalogRowsAreEqual) {
    // A null catalog compares equal to one holding the bundled rows, and both hash alike; c
    // differs by its catalog rows and d by the flag.
    RemovalSettings a{true, "/home/u", nullptr};
    RemovalSettings b{true, "/home/u", std::make_shared<JunkCatalog>(JunkCatalog::bundled())};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<RemovalSettings>{}(a), std::hash<RemovalSettings>{}(b));
    RemovalSettings c{true, "/home/u", std::make_shared<JunkCatalog>(JunkCatalog{2, {}})};
    EXPECT_FALSE(a == c);
    RemovalSettings d{false, "/home/u", nullptr};
    EXPECT_FALSE(a == d);
}
