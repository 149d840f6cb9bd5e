/*
 * Tests the overview figures drawn from the action log, the suggestions drawn from system facts,
 * and how those facts are read. A local `reference` function restates the put-back pairing rule as
 * a plain double loop over the log. Table, random and block-read tests all compare
 * `OverviewStats::make` and `OverviewStats::read` against it. Suggestion tests check strict
 * thresholds, a fixed order and hiding until a date. StatusFacts tests pass each source in as a
 * callable, then read the live system and count trash bins inside a temporary folder.
 */
#include "OrvoCore/System/Overview.hpp"

#include "OrvoCore/Scan/FileWalker.hpp"
#include "Support/FakeFileFacts.hpp"
#include "Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace orvo;

namespace {

// A zone with summer time, so a week or a month back is counted in calendar days and not in a
// fixed number of seconds.
const platform::Calendar paris{"Europe/Paris"};

// Dereferences the parse result without a check, so it is only used on literal timestamps that
// parse.
Date at(const char* iso) { return *Date::fromISO8601(iso); }

// One entry of the log; actions are told apart by a small number.
LogEntry entry(std::string path, Outcome outcome, double time, int64_t size = 100, std::string module = "Junk",
               uint8_t action = 1) {
    // Only the last byte of the UUID is set, so entries built with the same `action` share a UUID
    // and entries with different actions never do.
    UUID id;
    id.bytes[15] = action;
    // Every entry is made with `Destination::trash`, whatever its outcome.
    return LogEntry(id, Date{time}, std::move(module), Destination::trash, std::move(path), size, std::nullopt, outcome,
                    std::nullopt, std::nullopt);
}

constexpr auto moved = Outcome::movedToTrash;
constexpr auto deleted = Outcome::permanentlyDeleted;
constexpr auto back = Outcome::putBack;

// The pairing as the log's rules word it: every put-back walks the whole log for
// the first freeing entry of its path, at or before its time, not undone yet.
OverviewStats reference(const std::vector<LogEntry>& log, Date now, const platform::Calendar& calendar) {
    // Each put-back scans the whole log from its start, so the cost grows with the square of the
    // log length; the rule stays simple enough to check by eye.
    OverviewStats stats;
    // A week and a month back are calendar steps from `now`. If the calendar can't step, the start
    // falls back to `now`, and only entries at or after `now` land in that window.
    const Date weekStart = calendar.addingDays(now, -7).value_or(now);
    const Date monthStart = calendar.addingMonths(now, -1).value_or(now);
    // Only moves to the Trash and permanent deletions free space. Held, quarantined and evicted
    // items are counted as handled below, but they free nothing.
    auto freeing = [](const LogEntry& e) { return e.outcome == moved || e.outcome == deleted; };
    // Holds the ids of freeing entries already taken by a put-back. Because it is keyed by `id()`,
    // one put-back undoes every copy of an entry that carries the same id.
    std::set<std::string> undone;
    for (const auto& p : log) {
        if (p.outcome != back) continue;
        ++stats.putBack;
        for (const auto& e : log) {
            // Example: with moved(/a, t=5), moved(/a, t=1) and back(/a, t=2), the first candidate
            // in log order is dated 5 > 2 and is passed over. The entry dated 1 is undone, so 100
            // stays freed.
            if (freeing(e) && e.originalPath == p.originalPath && e.time <= p.time && !undone.contains(e.id())) {
                undone.insert(e.id());
                // Stopping at the first match means one put-back undoes at most one id. A put-back
                // with no match still counts in `putBack`.
                break;
            }
        }
    }
    for (const auto& e : log) {
        auto it = stats.lastRun.find(e.module);
        // Each module keeps its latest time whatever the outcome, so skipped and failed entries
        // also move its last run.
        if (it == stats.lastRun.end() || e.time > it->second) stats.lastRun[e.module] = e.time;
        // Every entry that took an item away is handled, as every put-back brings one back.
        if (freeing(e) || e.outcome == Outcome::quarantined || e.outcome == Outcome::evicted ||
            e.outcome == Outcome::held)
            ++stats.handled;
        if (!freeing(e)) continue;
        // Checked by id, so every copy of an undone entry is left out of the freed sums.
        if (undone.contains(e.id())) continue;
        stats.freedAll += e.size;
        // Both bounds are inclusive: an entry dated exactly at the month or week start counts in
        // that window.
        if (e.time >= monthStart) stats.freedThisMonth += e.size;
        if (e.time >= weekStart) stats.freedThisWeek += e.size;
    }
    return stats;
}

} // namespace

// An empty log gives default figures. Only `window` is carried over from the argument, and it
// stays absent when none is given.
TEST(OverviewStats, EmptyLogGivesZeroFiguresAndKeepsTheWindow) {
    const auto stats = OverviewStats::make({}, Date{1000}, 7776000.0, paris);
    OverviewStats expected;
    expected.window = 7776000.0;
    EXPECT_EQ(stats, expected);
    EXPECT_EQ(OverviewStats::make({}, Date{1000}, std::nullopt, paris).window, std::nullopt);
}

TEST(OverviewStats, PutBackPairing) {
    // All entries lie within the week of `now`, so every figure is the same sum.
    struct Case {
        const char* name;
        std::vector<LogEntry> log;
        int64_t freed;
        int handled;
        int putBack;
    };
    const std::vector<Case> cases{
        {"moved then put back frees nothing", {entry("/a", moved, 10), entry("/a", back, 20)}, 0, 1, 1},
        {"a put-back without an earlier freeing entry only counts", {entry("/b", moved, 10), entry("/a", back, 20)},
         100, 1, 1},
        {"move, put back, move, put back", {entry("/a", moved, 1), entry("/a", back, 2), entry("/a", moved, 3, 50),
                                            entry("/a", back, 4)}, 0, 2, 2},
        {"one put-back after two moves undoes the first",
         {entry("/a", moved, 1, 100), entry("/a", moved, 3, 50), entry("/a", back, 4)}, 50, 2, 1},
        {"a put-back dated before the entry doesn't undo it", {entry("/a", back, 5), entry("/a", moved, 10)}, 100, 1,
         1},
        {"a put-back earlier in the log undoes an entry dated before it",
         {entry("/a", back, 20), entry("/a", moved, 10)}, 0, 1, 1},
        {"deletions are freeing too", {entry("/a", deleted, 10, 70), entry("/a", back, 20)}, 0, 1, 1},
        {"the earliest standing entry in log order, not in time order",
         {entry("/a", moved, 5, 100), entry("/a", moved, 1, 30), entry("/a", back, 6)}, 30, 2, 1},
        {"out of time order: a put-back passes over an entry dated after it",
         {entry("/a", moved, 5, 100), entry("/a", moved, 1, 30), entry("/a", back, 2)}, 100, 2, 1},
        {"out of time order: a later put-back takes the entry passed over",
         {entry("/a", moved, 5, 100), entry("/a", moved, 1, 30), entry("/a", back, 2), entry("/a", back, 6)}, 0, 2, 2},
        {"a line written twice is one entry: undone together",
         {entry("/a", moved, 1, 100), entry("/a", moved, 1, 100), entry("/a", back, 2), entry("/a", back, 3)}, 0, 2,
         2},
        {"the same time in another action is another entry",
         {entry("/a", moved, 1, 100, "Junk", 1), entry("/a", moved, 1, 40, "Junk", 2), entry("/a", back, 2)}, 40, 2,
         1},
        {"a hold of system junk is handled as its put-back is put back, and frees nothing yet",
         {entry("/var/cache/a", Outcome::held, 1), entry("/var/cache/a", back, 2), entry("/var/cache/b", Outcome::held, 3)},
         0, 2, 1},
        {"quarantined and evicted items are handled, and free nothing",
         {entry("/a", Outcome::quarantined, 1), entry("/b", Outcome::evicted, 2), entry("/a", back, 3)}, 0, 2, 1},
        {"switched startup items and ran tasks are not handled items",
         {entry("/a", Outcome::disabled, 1), entry("/b", Outcome::ran, 2)}, 0, 0, 0},
        {"skipped and failed entries count nowhere",
         {entry("/a", Outcome::skippedInUse, 1), entry("/a", Outcome::failed, 2), entry("/a", back, 3)}, 0, 0, 1},
    };
    // With `now` at 100 seconds, the week and month starts fall before every entry's time, so all
    // three freed figures equal the case's `freed`.
    const Date now{100};
    for (const auto& c : cases) {
        // No window is passed, because these cases check only the counted figures.
        const auto stats = OverviewStats::make(c.log, now, std::nullopt, paris);
        EXPECT_EQ(stats.freedAll, c.freed) << c.name;
        EXPECT_EQ(stats.freedThisMonth, c.freed) << c.name;
        EXPECT_EQ(stats.freedThisWeek, c.freed) << c.name;
        EXPECT_EQ(stats.handled, c.handled) << c.name;
        EXPECT_EQ(stats.putBack, c.putBack) << c.name;
        // Also compares the whole struct with the reference rule, which covers `lastRun`, a field
        // the table doesn't list.
        EXPECT_EQ(stats, reference(c.log, now, paris)) << c.name;
    }
}

TEST(OverviewStats, SkippedEntriesUpdateOnlyTheLastRun) {
    const std::vector<LogEntry> log{
        entry("/a", moved, 10, 100, "Junk"),
        entry("/b", Outcome::skippedInUse, 30, 500, "Junk"),
        entry("/c", Outcome::failed, 20, 700, "Large & old files"),
        entry("/d", Outcome::skippedLocked, 5, 900, "Large & old files"),
    };
    // Only /a was moved (size 100). The skipped and failed entries add nothing to freed or
    // handled, whatever their sizes.
    const auto stats = OverviewStats::make(log, Date{100}, std::nullopt, paris);
    EXPECT_EQ(stats.freedAll, 100);
    EXPECT_EQ(stats.handled, 1);
    EXPECT_EQ(stats.putBack, 0);
    // The latest time of each module, whatever the outcome or the order.
    EXPECT_EQ(stats.lastRun, (std::map<std::string, Date>{{"Junk", Date{30}}, {"Large & old files", Date{20}}}));
}

TEST(OverviewStats, WeekAndMonthStartFollowTheCalendar) {
    // Noon in Paris on 31 March 2023, after the change to summer time on the 26th.
    const Date now = at("2023-03-31T10:00:00Z");
    // A month back is the end of February (noon there, in winter time); a week
    // back is noon on the 24th, also in winter time.
    const Date monthStart = at("2023-02-28T11:00:00Z");
    const Date weekStart = at("2023-03-24T11:00:00Z");
    const std::vector<LogEntry> log{
        entry("/month-edge", moved, monthStart.secondsSinceReferenceDate, 1),
        entry("/before-month", moved, monthStart.secondsSinceReferenceDate - 1, 10),
        entry("/week-edge", moved, weekStart.secondsSinceReferenceDate, 100),
        entry("/before-week", moved, weekStart.secondsSinceReferenceDate - 1, 1000),
    };
    // Sizes are distinct powers of ten, so each sum shows which entries counted. All four give
    // 1111. The month drops only the 10 dated a second before its start, giving 1101. The week
    // keeps only its edge entry of 100.
    const auto stats = OverviewStats::make(log, now, std::nullopt, paris);
    EXPECT_EQ(stats.freedAll, 1111);
    EXPECT_EQ(stats.freedThisMonth, 1101);
    EXPECT_EQ(stats.freedThisWeek, 100);
}

TEST(OverviewStats, MatchesThePairingRuleOnRandomLogs) {
    // Few paths, actions and times, so logs are full of repeats, ties, lines
    // written twice and entries out of time order.
    std::mt19937 random(20240115);
    // Times run from 0 to 49, so some entries are dated after `now`. They still count in every
    // window, since only the lower bound is checked.
    const Date now{40};
    for (int round = 0; round < 400; ++round) {
        std::vector<LogEntry> log;
        const int length = std::uniform_int_distribution(0, 40)(random);
        for (int i = 0; i < length; ++i) {
            // About one step in ten copies an earlier entry whole, with its id, so the log holds a
            // line written twice.
            if (!log.empty() && random() % 10 == 0) {
                log.push_back(log[random() % log.size()]);
                continue;
            }
            // Moves and put-backs are listed twice, so each is drawn twice as often as a deletion
            // or a skip.
            static constexpr Outcome outcomes[] = {moved, moved, deleted, back, back, Outcome::skippedInUse};
            const auto outcome = outcomes[random() % std::size(outcomes)];
            const double time = static_cast<double>(random() % 50);
            // Three paths, two modules and three actions make shared ids and shared paths
            // frequent.
            log.push_back(entry("/p" + std::to_string(random() % 3), outcome, time, 1 + random() % 1000,
                                random() % 2 ? "Junk" : "Downloads", static_cast<uint8_t>(random() % 3)));
        }
        // ASSERT stops at the first round that disagrees and prints its index.
        ASSERT_EQ(OverviewStats::make(log, now, std::nullopt, paris), reference(log, now, paris)) << "round " << round;
    }
}

TEST(OverviewStats, ReadingTheLogInBlocksGivesTheFiguresOfItsEntries) {
    // Random logs as above, written to a log file and read back a block at a
    // time, small blocks ending inside lines: the figures are those of the
    // entries read whole, and the window is the one given.
    std::mt19937 random(20240116);
    const Date now{40};
    for (int round = 0; round < 30; ++round) {
        std::vector<LogEntry> entries;
        const int length = std::uniform_int_distribution(0, 60)(random);
        for (int i = 0; i < length; ++i) {
            if (!entries.empty() && random() % 10 == 0) {
                entries.push_back(entries[random() % entries.size()]);
                continue;
            }
            static constexpr Outcome outcomes[] = {moved, moved, deleted, back, back, Outcome::skippedInUse};
            entries.push_back(entry("/p" + std::to_string(random() % 3), outcomes[random() % std::size(outcomes)],
                                    static_cast<double>(random() % 50), 1 + random() % 1000,
                                    random() % 2 ? "Junk" : "Downloads", static_cast<uint8_t>(random() % 3)));
        }
        test::TempFolder tmp;
        ActionLog log(tmp.path(), std::nullopt);
        // All entries are written to the log file in one append.
        log.append(entries);
        const auto expected = reference(entries, now, paris);
        // Entries read back from the file must give the same figures as the in-memory list, so the
        // write and read lose and add nothing.
        ASSERT_EQ(OverviewStats::make(log.entries(now), now, std::nullopt, paris), expected) << "round " << round;
        // A block of 61 bytes is shorter than a line, so blocks end mid-line. 4 << 20 is 4194304
        // bytes, enough to hold the whole file in one block.
        for (std::size_t blockSize : {std::size_t{61}, std::size_t{4} << 20}) {
            auto read = OverviewStats::read(log, now, 3600.0, paris, blockSize);
            EXPECT_EQ(read.window, 3600.0);
            // The window is cleared before comparing, because `expected` was made without one.
            read.window = std::nullopt;
            ASSERT_EQ(read, expected) << "round " << round << ", blocks of " << blockSize;
        }
    }
}

TEST(Suggestion, ThresholdsAreStrict) {
    struct Case {
        const char* name;
        StatusFacts facts;
        std::vector<std::string> ids;
    };
    // Builds facts with only the two space figures set and everything else left at its default.
    auto facts = [](std::optional<int64_t> capacity, std::optional<int64_t> available) {
        StatusFacts f;
        f.capacity = capacity;
        f.available = available;
        return f;
    };
    // Applies a change to a copy of the facts and returns the copy, so a case can set one field in
    // a single expression.
    auto with = [](StatusFacts f, auto change) {
        change(f);
        return f;
    };
    // Each threshold is strict: a value exactly at the limit raises nothing, and one unit past it
    // raises the suggestion. A zero or absent capacity or available figure never raises lowSpace.
    const std::vector<Case> cases{
        {"exactly 1e10 free of 1e11 is neither below 1e10 nor below 10 %",
         facts(100'000'000'000, 10'000'000'000), {}},
        {"one byte less is below 1e10", facts(100'000'000'000, 9'999'999'999), {"lowSpace"}},
        {"below 10 % of a large disk", facts(1'000'000'000'000, 99'999'999'999), {"lowSpace"}},
        {"exactly 10 % of a large disk", facts(1'000'000'000'000, 100'000'000'000), {}},
        {"capacity 0", facts(0, 0), {}},
        {"no capacity", facts(std::nullopt, 1), {}},
        {"no available", facts(100, std::nullopt), {}},
        {"uptime of exactly 14 days", with(StatusFacts{}, [](auto& f) { f.uptime = 1'209'600; }), {}},
        {"a second longer", with(StatusFacts{}, [](auto& f) { f.uptime = 1'209'600.5; }), {"longUptime"}},
        {"a Trash of exactly 1 GB", with(StatusFacts{}, [](auto& f) { f.trashSize = 1'000'000'000; }), {}},
        {"a byte more", with(StatusFacts{}, [](auto& f) { f.trashSize = 1'000'000'001; }), {"bigTrash"}},
        {"Full Disk Access unknown", with(StatusFacts{}, [](auto& f) { f.fullDiskAccess = std::nullopt; }), {}},
        {"Full Disk Access held", with(StatusFacts{}, [](auto& f) { f.fullDiskAccess = true; }), {}},
        {"Full Disk Access missing", with(StatusFacts{}, [](auto& f) { f.fullDiskAccess = false; }), {"noFDA"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        // Default stats, no tools, no hidden ids and time 0, so only the facts can raise a
        // suggestion. The cases show that default facts raise none.
        for (const auto& s : Suggestion::evaluate(c.facts, OverviewStats{}, {}, {}, Date{0})) ids.push_back(s.id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

TEST(Suggestion, OrderAndHiding) {
    // In field order: capacity 1000, available 1, purgeable absent, trash 2e9 bytes, uptime 2e6
    // seconds (past 1'209'600), and Full Disk Access false. Every fact is past its threshold.
    StatusFacts facts{1000, 1, std::nullopt, 2'000'000'000, 2'000'000.0, false};
    OverviewStats stats;
    // Junk has a last run, so only the other two tools get a neverRun suggestion, and they come in
    // the order of `tools`.
    stats.lastRun["Junk"] = Date{5};
    const std::vector<std::string> tools{"Duplicates", "Junk", "Downloads"};
    const Date now{1000};

    const auto all = Suggestion::evaluate(facts, stats, tools, {}, now);
    // The order is space first, then one neverRun per tool, then uptime, Trash and access.
    const std::vector<Suggestion> expected{
        {"lowSpace", Suggestion::Kind::lowSpace()},
        {"neverRun.Duplicates", Suggestion::Kind::neverRun("Duplicates")},
        {"neverRun.Downloads", Suggestion::Kind::neverRun("Downloads")},
        {"longUptime", Suggestion::Kind::longUptime()},
        {"bigTrash", Suggestion::Kind::bigTrash()},
        {"noFDA", Suggestion::Kind::noFullDiskAccess()},
    };
    EXPECT_EQ(all, expected);

    // Hidden until a later time: left out. Until exactly now or earlier: shown again.
    const std::map<std::string, Date> hidden{
        {"lowSpace", now.addingSeconds(1)},
        {"neverRun.Downloads", now},
        {"bigTrash", now.addingSeconds(-1)},
        {"noFDA", now.addingSeconds(7 * 86400)},
    };
    std::vector<std::string> ids;
    for (const auto& s : Suggestion::evaluate(facts, stats, tools, hidden, now)) ids.push_back(s.id);
    // lowSpace, hidden until a second after now, and noFDA, hidden a week ahead, drop out.
    // neverRun.Downloads, hidden until exactly now, and bigTrash, hidden until a second ago, stay.
    EXPECT_EQ(ids, (std::vector<std::string>{"neverRun.Duplicates", "neverRun.Downloads", "longUptime", "bigTrash"}));
}

TEST(StatusFacts, ReadsEachFactFromItsSource) {
    std::vector<std::string> asked;
    // Each fact comes from its own callable, so the test sees which place is asked and controls
    // what each source returns.
    StatusFacts::Sources sources{
        .capacity = [&](const URL& place) -> std::optional<VolumeCapacity> {
            asked.push_back(place.string());
            return VolumeCapacity{1000, 300, 250};
        },
        .trashSize = [](const URL& home) -> std::optional<int64_t> { return home == "/home/ana" ? 42 : -1; },
        .uptime = [] { return std::optional<double>(3600); },
        .fullDiskAccess = [](const URL&) { return std::optional<bool>(false); },
    };
    const auto facts = StatusFacts::read("/", "/home/ana", true, sources);
    // Capacity is asked once, and for the first place given.
    EXPECT_EQ(asked, std::vector<std::string>{"/"});
    // Important-usage space below the free space clears nothing, never a negative amount.
    EXPECT_EQ(facts, (StatusFacts{1000, 300, 0, 42, 3600.0, false}));

    sources.capacity = [](const URL&) { return std::optional<VolumeCapacity>(VolumeCapacity{1000, 300, 450}); };
    // With 450 for important usage and 300 available, purgeable is 450 − 300 = 150.
    EXPECT_EQ(StatusFacts::read("/", "/home/ana", true, sources).purgeable, 150);
    // Not asked for: absent.
    EXPECT_EQ(StatusFacts::read("/", "/home/ana", false, sources).purgeable, std::nullopt);

    // A volume that can't be asked leaves all three space figures absent.
    sources.capacity = [](const URL&) { return std::optional<VolumeCapacity>(); };
    const auto unknown = StatusFacts::read("/", "/home/ana", true, sources);
    EXPECT_EQ(unknown.capacity, std::nullopt);
    EXPECT_EQ(unknown.available, std::nullopt);
    EXPECT_EQ(unknown.purgeable, std::nullopt);
    // The Trash size comes from its own source, so an unknown volume leaves it untouched.
    EXPECT_EQ(unknown.trashSize, 42);
}

TEST(StatusFacts, LiveReadOfThisSystem) {
    test::TempFolder home;
    // 5000 bytes in the home's freedesktop Trash put a floor under the size read back.
    home.write(".local/share/Trash/files/old.txt", std::string(5000, 'x'));
    // Without a sources argument the live sources of this system are used.
    const auto facts = StatusFacts::read("/", home.path(), true);
    ASSERT_TRUE(facts.capacity && facts.available);
    EXPECT_GT(*facts.capacity, 0);
    // Nothing here is cleared on demand, and there is no Full Disk Access to hold.
    EXPECT_EQ(facts.purgeable, 0);
    EXPECT_EQ(facts.fullDiskAccess, std::nullopt);
    EXPECT_GT(facts.uptime.value_or(0), 0);
    EXPECT_GE(facts.trashSize.value_or(0), 5000);
}

TEST(StatusFacts, TrashBinsSizeCountsEveryBinOnceAndNeedsEachToBeReadable) {
    test::TempFolder root;
    // The user id picks our bins: `.Trash-1234` at a volume's top and `.Trash/1234` in a shared
    // folder. The `.Trash-999` bin below belongs to someone else.
    const uint32_t uid = 1234;
    const URL home = root.folder("home");
    const auto paths = platform::Paths::forHome(home);
    const URL volume = root.folder("volume");
    const URL shared = root.folder("shared");

    // No Trash anywhere holds nothing.
    EXPECT_EQ(StatusFacts::trashBinsSize(home, uid, {volume, shared}, paths), 0);

    root.write("home/.local/share/Trash/files/a.txt", std::string(3000, 'a'));
    root.write("home/.local/share/Trash/info/a.txt.trashinfo", "[Trash Info]\n");
    root.write("volume/.Trash-1234/files/b.bin", std::string(70000, 'b'));
    root.write("shared/.Trash/1234/files/c/d.bin", std::string(9000, 'c'));
    // The shared `.Trash` is made writable by all with the sticky bit, the form a shared trash
    // folder takes in the freedesktop layout.
    std::filesystem::permissions(shared / ".Trash", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    // Another user's bin is not ours.
    root.write("volume/.Trash-999/files/e.bin", std::string(50000, 'e'));

    int64_t expected = 0;
    // The expected size is the allocated size each of our three bins reports when walked, not the
    // byte length written.
    for (const URL& bin : {home / ".local/share/Trash/files", volume / ".Trash-1234/files", shared / ".Trash/1234/files"})
        expected += FileWalker::treeToEnd(bin).allocated;
    ASSERT_GT(expected, 0);
    // The home listed as a volume too, and a volume twice, count once.
    EXPECT_EQ(StatusFacts::trashBinsSize(home, uid, {volume, shared, home, volume}, paths), expected);
    // With no volumes listed, only the home Trash counts.
    EXPECT_EQ(StatusFacts::trashBinsSize(home, uid, {}, paths), FileWalker::treeToEnd(home / ".local/share/Trash/files").allocated);

    // One bin that can't be read leaves the size unknown.
    test::FakeFileFacts files;
    // The fake makes that one bin fail with EACCES when read, and it is passed in place of the
    // real file facts.
    files.unreadable[(volume / ".Trash-1234/files").string()] = EACCES;
    EXPECT_EQ(StatusFacts::trashBinsSize(home, uid, {volume}, paths, files), std::nullopt);
}
