// The walk with folders read ahead on other threads hands out exactly what the
// walk on one thread hands out, in the same order, and stops cleanly.

#include "OrvoCore/Scan/FileWalker.hpp"
#include "OrvoCore/Scan/ThreadReserve.hpp"
#include "Platform/Tasks.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/GeneratedTree.hpp"
#include "Support/TempFolder.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <tuple>

using namespace orvo;
using FileWalker::Entry;

namespace {

// Records everything one walk produced: each visit as path, entry kind, file size and link count
// in hand-out order, the paths the skip test was asked about in asking order, the context's final
// snapshot, and any exception the walk threw, so runs can be compared instead of aborting the
// test.
struct Walked {
    std::vector<std::tuple<std::string, Entry, std::optional<int64_t>, int64_t>> visits;
    std::vector<std::string> skipAsked;
    ScanContext::Snapshot snapshot;
    std::exception_ptr failure;
};

struct Rules {
    std::vector<URL> locations;
    std::vector<URL> excluded;
    std::function<IgnoreMatch(const URL&)> ignore;
    FileWalker::SkipTest skip;
    bool includeFolders = true;
};

// Runs FileWalker::walk with the given thread count over a fresh ScanContext built from the rules,
// with a home path that need not exist. afterVisit receives the running visit count after each
// visit and may throw or request a stop to cut the walk short. The snapshot is taken even after a
// failure, so the counts of a stopped walk are still compared.
Walked walk(const Rules& rules, const platform::FileFacts& files, unsigned threads,
            const std::function<void(std::size_t)>& afterVisit = {}) {
    Scope scope;
    scope.locations = rules.locations;
    ScanContext context(scope, Exclusions(rules.excluded, rules.ignore, "/nonexistent-home"));
    Walked out;
    FileWalker::SkipTest skip;
    // The skip test is wrapped only when the rules give one, so a walk without rules passes an
    // empty SkipTest and records no questions.
    if (rules.skip)
        skip = [&](const URL& url, const ResourceValues& values) {
            out.skipAsked.push_back(url.native());
            return rules.skip(url, values);
        };
    try {
        FileWalker::walk(
            context, skip, rules.includeFolders,
            [&](const URL& url, Entry entry, const ResourceValues& values) {
                out.visits.emplace_back(url.native(), entry, values.fileSize, values.linkCount);
                if (afterVisit) afterVisit(out.visits.size());
            },
            files, threads);
    } catch (...) {
        out.failure = std::current_exception();
    }
    out.snapshot = context.snapshot();
    return out;
}

// Counts what readdir lists, including "." and "..", and gives 0 when the folder cannot be opened;
// used on /proc, so only differences between two calls matter.
int entriesOf(const char* folder) {
    int n = 0;
    if (DIR* d = ::opendir(folder)) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

bool endsWith(const URL& url, char c) { return !url.native().empty() && url.native().back() == c; }

} // namespace

// The one-thread walk is the reference: walks with 2 and 8 threads must match its visits in order,
// its not-checked list, its examined count and its counts exactly.
TEST(ReadAheadWalk, HandsOutWhatTheOneThreadWalkDoesInItsOrder) {
    test::TempFolder tmp;
    test::FakeFileFacts fake;
    test::GeneratedTree generated(tmp, "root", fake);
    const platform::FileFacts files = fake.layer();
    const URL root = generated.root();

    Rules all{.locations = {root}};
    // Another scope location inside the first, an excluded folder, a skip test,
    // and ignore rules for whole trees and for single entries.
    Rules ruled{.locations = {root, root / "d1x"},
                .excluded = {root / "d1"},
                .ignore = [](const URL& url) {
                    // With these rules, names ending in 5 hide whole trees, names ending in 2 hide
                    // single entries and names ending in 7 are skipped, so each kind of rule meets
                    // entries throughout the generated tree.
                    return endsWith(url, '5') ? IgnoreMatch::tree : endsWith(url, '2') ? IgnoreMatch::item
                                                                                          : IgnoreMatch::none;
                },
                .skip = [](const URL& url, const ResourceValues&) { return endsWith(url, '7'); }};
    Rules filesOnly = ruled;
    filesOnly.includeFolders = false;

    for (const auto& [name, rules] : {std::pair{"everything", all}, std::pair{"rules", ruled},
                                      std::pair{"files only", filesOnly}}) {
        SCOPED_TRACE(name);
        const Walked one = walk(rules, files, 1);
        ASSERT_FALSE(one.failure);
        // Keeps the comparison from passing trivially: the tree must give more than 150 visits and
        // something must be noted as not checked.
        EXPECT_GT(one.visits.size(), 150u);
        EXPECT_FALSE(one.snapshot.notChecked.empty());
        for (unsigned threads : {2u, 8u}) {
            SCOPED_TRACE(threads);
            const Walked ahead = walk(rules, files, threads);
            ASSERT_FALSE(ahead.failure);
            EXPECT_EQ(ahead.visits, one.visits);
            EXPECT_EQ(ahead.snapshot.notChecked, one.snapshot.notChecked);
            EXPECT_EQ(ahead.snapshot.examined, one.snapshot.examined);
            EXPECT_EQ(ahead.snapshot.counts, one.snapshot.counts);
            // The skip test is asked about the same entries, each once.
            auto asked = ahead.skipAsked, expected = one.skipAsked;
            // The skip questions are compared sorted, so only which entries were asked about and
            // how often counts, not the order of asking.
            std::sort(asked.begin(), asked.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(asked, expected);
        }
    }
    // Folders the walk passes over are never read ahead.
    fake.listings.clear();
    walk(ruled, files, 8);
    // fake.listings now holds only the places listed by this walk; none may be skipped,
    // tree-ignored, or lie below the excluded d1.
    for (const auto& [place, times] : fake.listings) {
        EXPECT_FALSE(place.ends_with('7') || place.ends_with('5')) << place;
        EXPECT_FALSE(place.starts_with((root / "d1").native() + "/")) << place;
    }
}

TEST(ReadAheadWalk, StoppingMidWalkJoinsEveryThreadAndClosesEveryDescriptor) {
    test::TempFolder tmp;
    test::FakeFileFacts fake;
    test::GeneratedTree generated(tmp, "root", fake);
    const platform::FileFacts files = fake.layer();
    // Baseline taken before any walk; both runs must return to it.
    const int descriptors = entriesOf("/proc/self/fd");
    // Threads at work: a walk's threads go back to the reserve, where they wait.
    const auto working = [] { return entriesOf("/proc/self/task") - ThreadReserve::waiting(); };
    const int threads = working();
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel);
        std::stop_source stop;
        CancellationScope scope(stop.get_token());
        // At the hundredth visit the callback requests a stop or throws; the walk may hand out at
        // most one more visit before it ends.
        const Walked walked = walk(Rules{.locations = {generated.root()}}, files, 8, [&](std::size_t visits) {
            if (visits < 100) return;
            // Cancelled, or the visitor fails.
            if (cancel) stop.request_stop();
            else throw std::runtime_error("visitor failed");
        });
        ASSERT_TRUE(walked.failure);
        if (cancel)
            EXPECT_THROW(std::rethrow_exception(walked.failure), CancellationError);
        else
            EXPECT_THROW(std::rethrow_exception(walked.failure), std::runtime_error);
        EXPECT_LE(walked.visits.size(), 101u);
        // After either ending, no thread of the walk may still be working and no descriptor it
        // opened may still be open.
        EXPECT_EQ(working(), threads);
        EXPECT_EQ(entriesOf("/proc/self/fd"), descriptors);
    }
}
