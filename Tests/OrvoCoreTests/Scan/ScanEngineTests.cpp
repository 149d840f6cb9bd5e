/*
 * Drives ScanEngine::run with FakeScanner, whose scan body each test supplies, and checks what run
 * wraps around a scanner: progress reports as objects are examined, the ActivityGate refusing a
 * second run while one holds it, a partial result on cancellation, other errors thrown on to the
 * caller, and locations reported as missing. The gate is shared through a shared_ptr so a test can
 * ask which activity is running while a scan is parked and after run returns.
 */
#include "OrvoCore/Scan/ScanEngine.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Tasks.hpp"
#include "Support/DeepFolder.hpp"
#include "Support/TempFolder.hpp"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>

using namespace orvo;
namespace fs = std::filesystem;

namespace {

// A scanner whose behaviour each test writes as a function.
class FakeScanner : public ModuleScanner {
public:
    FakeScanner(std::string name, std::function<void(ScanContext&)> body) : name_(std::move(name)), body_(std::move(body)) {}
    std::string name() const override { return name_; }
    void scan(ScanContext& context) const override { body_(context); }

private:
    std::string name_;
    std::function<void(ScanContext&)> body_;
};

// Adds an item for each even index and marks each index examined, so at 256 examined objects
// (indices 0 to 255) 128 items have been added and the last one examined is /f255, matching the
// first report below.
FakeScanner examiningScanner(int objects) {
    return FakeScanner("Counter", [objects](ScanContext& ctx) {
        for (int i = 0; i < objects; ++i) {
            if (i % 2 == 0) ctx.add(ScanItem{.url = "/f" + std::to_string(i)});
            ctx.examining("/f" + std::to_string(i));
        }
    });
}

} // namespace

// With 255 objects the 256 threshold is never reached and no report comes; with 512 a report comes
// at 256 and at 512.
TEST(ScanEngine, ProgressEvery256ExaminedObjectsAndNeverUnderTheLock) {
    auto gate = std::make_shared<ActivityGate>();
    for (int objects : {255, 512}) {
        std::vector<ScanProgress> reports;
        auto result = ScanEngine(gate).run(examiningScanner(objects), Scope(), Exclusions(),
                                           [&](const ScanProgress& p) { reports.push_back(p); });
        EXPECT_EQ(result.examined, objects);
        if (objects == 255) {
            EXPECT_TRUE(reports.empty());
        } else {
            ASSERT_EQ(reports.size(), 2u);
            EXPECT_EQ(reports[0], (ScanProgress{256, 128, URL("/f255")}));
            EXPECT_EQ(reports[1], (ScanProgress{512, 256, URL("/f511")}));
        }
    }

    // Another thread must be able to change the context while the callback runs.
    ScanContext* current = nullptr;
    bool otherThreadGotIn = false;
    FakeScanner probe("Probe", [&](ScanContext& ctx) {
        current = &ctx;
        for (int i = 0; i < 256; ++i) ctx.examining("/x");
    });
    // The callback starts another thread that counts on the same context and waits up to five
    // seconds; if run held the context's lock while calling back, that thread would block and the
    // wait would time out.
    ScanEngine(gate).run(probe, Scope(), Exclusions(), [&](const ScanProgress&) {
        auto other = std::async(std::launch::async, [&] { current->count(ScanCount::notCompared, 1); });
        otherThreadGotIn = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    EXPECT_TRUE(otherThreadGotIn);
}

// The first run is held inside its scanner by the condition variable; meanwhile a second run on
// the same gate must throw busy naming "scan: Junk" without calling its scanner, and once released
// the first run completes as a whole result and frees the gate.
TEST(ScanEngine, SecondEngineOnTheSameGateIsRefusedWhileTheFirstIsParked) {
    auto gate = std::make_shared<ActivityGate>();
    std::mutex m;
    std::condition_variable cv;
    bool parked = false, release = false;
    FakeScanner parking("Junk", [&](ScanContext& ctx) {
        ctx.add(ScanItem{.url = "/a"});
        std::unique_lock lock(m);
        parked = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });
    std::promise<ScanResult> first;
    Task task([&] { first.set_value(ScanEngine(gate).run(parking, Scope(), Exclusions())); });
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return parked; });
    }
    bool called = false;
    FakeScanner second("Junk", [&](ScanContext&) { called = true; });
    try {
        ScanEngine(gate).run(second, Scope(), Exclusions());
        FAIL() << "second scan should be refused";
    } catch (const ActivityError& e) {
        EXPECT_EQ(e, ActivityError::busy("scan: Junk"));
    }
    EXPECT_FALSE(called);
    EXPECT_EQ(gate->running(), "scan: Junk");
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    auto result = first.get_future().get();
    EXPECT_EQ(result.items.size(), 1u);
    EXPECT_FALSE(result.isPartial);
    EXPECT_FALSE(gate->running());
}

// A CancellationError from the scanner gives a result holding the items added so far, marked
// partial; the gate is released after both the partial run and the throwing one.
TEST(ScanEngine, CancellationGivesAPartialResultOtherErrorsGiveNone) {
    auto gate = std::make_shared<ActivityGate>();
    FakeScanner cancelled("C", [](ScanContext& ctx) {
        ctx.add(ScanItem{.url = "/a"});
        ctx.add(ScanItem{.url = "/b"});
        throw CancellationError();
    });
    auto result = ScanEngine(gate).run(cancelled, Scope(), Exclusions());
    EXPECT_TRUE(result.isPartial);
    EXPECT_EQ(result.items.size(), 2u);
    EXPECT_FALSE(gate->running());

    // A scanner that notices cancellation and returns early is partial too.
    std::stop_source stop;
    // The stop is requested before the run, so a scanner that returns without throwing still gives
    // a partial result while the stopped token is in scope.
    stop.request_stop();
    {
        CancellationScope scope(stop.get_token());
        FakeScanner early("E", [](ScanContext& ctx) { ctx.add(ScanItem{.url = "/a"}); });
        EXPECT_TRUE(ScanEngine(gate).run(early, Scope(), Exclusions()).isPartial);
    }

    FakeScanner failing("F", [](ScanContext& ctx) {
        ctx.add(ScanItem{.url = "/a"});
        throw std::runtime_error("disk on fire");
    });
    EXPECT_THROW(ScanEngine(gate).run(failing, Scope(), Exclusions()), std::runtime_error);
    EXPECT_FALSE(gate->running());
}

// The missing path and the dangling symlink are reported as volumeUnavailable in location order,
// while the existing folder and the deep one too long to name whole are not; every location is
// still passed to the scanner unchanged.
TEST(ScanEngine, MissingLocationsAreReportedOnceAndStillHandedToTheScanner) {
    test::TempFolder tmp;
    auto folder = tmp.folder("present");
    fs::create_symlink(tmp / "nowhere", tmp / "dangling");
    test::DeepFolder deep(tmp.folder("deep")); // present, though too long to be named whole
    Scope scope;
    scope.locations = {tmp / "missing", tmp / "dangling", folder, deep.path()};
    std::vector<URL> received;
    FakeScanner lister("L", [&](ScanContext& ctx) {
        received = ctx.scope.locations;
        // A count set to zero still appears in result.counts, so at() finds the key.
        ctx.count(ScanCount::hiddenByIgnoreList, 0);
    });
    auto result = ScanEngine(std::make_shared<ActivityGate>()).run(lister, scope, Exclusions());
    EXPECT_EQ(received, scope.locations);
    EXPECT_EQ(result.notChecked, (std::vector<NotChecked>{{tmp / "missing", NotCheckedReason::volumeUnavailable()},
                                                          {tmp / "dangling", NotCheckedReason::volumeUnavailable()}}));
    EXPECT_EQ(result.counts.at(ScanCount::hiddenByIgnoreList), 0);
    EXPECT_LE(Date::now().secondsSince(result.finishedAt), 5);
}

// A scanner that overrides only name and scan gets these defaults: moduleID equal to its name,
// on-disk sizes, modified dates, setEnabled throwing FeatureUnsupportedError, actionItems
// returning its input, no recheck, and no quick selections or ignorable sources.
TEST(ModuleScanner, DefaultsAreThoseEveryToolGetsWithoutItsOwn) {
    FakeScanner s("Junk", [](ScanContext&) {});
    EXPECT_EQ(s.moduleID(), "Junk");
    EXPECT_EQ(s.sizeMeasure(), SizeMeasure::onDisk);
    EXPECT_EQ(s.dateColumn(), DateField::modified);
    ScanItem item{.url = "/a"};
    EXPECT_THROW(s.setEnabled(item, true), FeatureUnsupportedError);
    EXPECT_EQ(s.actionItems({item}), std::vector<ScanItem>{item});
    EXPECT_FALSE(s.recheck(item));
    EXPECT_TRUE(s.quickSelections().empty());
    EXPECT_TRUE(s.ignorableSources(item).empty());
}
