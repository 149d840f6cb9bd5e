/*
 * Checks the English text table `S`, whose helpers turn counts, flags, optional parts and
 * enumeration values into the exact sentences the user sees. Every check compares a whole string,
 * so a change of wording in `S` must be matched here. Most counts are grouped ("1,234"), but some
 * helpers print plain digits, and the German-locale test shows that grouping follows the current
 * locale while the words stay English. The tests also cover singular against plural at exactly
 * one, special texts for zero or for an absent part, cuts that never split a character, and the
 * refusal sentences built from `SelectionRefusal` values.
 */
#include "OrvoCore/Text/S.hpp"
#include "Platform/TextServices.hpp"

#include "Support/PinnedLocale.hpp"

#include <gtest/gtest.h>

#include <cerrno>

using namespace orvo;

namespace {
// Used only by MaintenanceTexts, where it sits as the 120th character of a 200-character output;
// the expected result keeps every one of its bytes.
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6";
}

// The singular is chosen only for exactly 1, so 0 and -1 both take "items". `count` and
// `trashBadge` group 1234 as "1,234", while `andMore` prints the raw digits "1234".
TEST(TextTable, CountingWords) {
    struct Case {
        int64_t n;
        const char* count;
        const char* trashBadge;
        const char* andMore;
    };
    // Each row is checked against three helpers at once, so a row states the count, badge and "and
    // more" texts for the same n.
    const Case cases[] = {
        {0, "0 items", "0 items", "… and 0 more"},
        {1, "1 item", "1 item", "… and 1 more"},
        {-1, "-1 items", "-1 items", "… and -1 more"},
        {2, "2 items", "2 items", "… and 2 more"},
        {1234, "1,234 items", "1,234 items", "… and 1234 more"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(S::count(c.n, "item", "items"), c.count);
        EXPECT_EQ(S::trashBadge(c.n), c.trashBadge);
        EXPECT_EQ(S::andMore(c.n), c.andMore);
    }
    // The same one-or-many rule applies to other nouns and verbs: 1 gives "app is", and 0 gives
    // "apps are".
    EXPECT_EQ(S::entries(1), "1 entry");
    EXPECT_EQ(S::entries(1234), "1,234 entries");
    EXPECT_EQ(S::updaterAppsHeader(1), "1 app");
    EXPECT_EQ(S::updaterUpToDate(1), "1 app is up to date.");
    EXPECT_EQ(S::updaterUpToDate(0), "0 apps are up to date.");
    // The note under "1 item moved to the holding area" speaks of that one
    // item, and says the rule the helper keeps: 7 days after the move, and a
    // day more at most for an item asked back on its last day.
    EXPECT_EQ(S::systemJunkHeldNote(1),
              "It is deleted for good 7 days after it was moved there, or up to a day later if Put Back is asked for "
              "it on its last day. Put Back All returns it now.");
    // Every count other than 1 takes the "They" wording, and the count itself never appears in the
    // note.
    for (int64_t n : {0, 2, 1234}) {
        EXPECT_EQ(S::systemJunkHeldNote(n),
                  "They are deleted for good 7 days after they were moved there, or up to a day later for one whose "
                  "Put Back is asked for on its last day. Put Back All returns them now.")
            << n;
    }
    // So does the move's question of one item.
    EXPECT_EQ(S::systemJunkConfirmBody(1),
              "It stays in Orvo Clean's holding area for 7 days, then is deleted for good (up to a day later if Put "
              "Back is asked for it on its last day). Put Back returns it until then.");
    // Besides "They", the plural form moves the day-later clause into the parenthesis with "one
    // whose Put Back…".
    EXPECT_EQ(S::systemJunkConfirmBody(2),
              "They stay in Orvo Clean's holding area for 7 days, then are deleted for good (one whose Put Back is "
              "asked for on its last day, up to a day later). Put Back returns them until then.");
}

// Only whole multiples of 12 become years. 24 gives 24/12 = 2 years, and 18 stays as months. 0
// counts as a multiple, so it reads "0 years". -12 gives "-1 years", and 12000 gives 1000 years,
// grouped as "1,000".
TEST(TextTable, MonthsCountYearsOnWholeYears) {
    struct Case {
        int64_t n;
        const char* text;
    };
    const Case cases[] = {
        {12, "At least 1 year"},     {24, "At least 2 years"},   {18, "At least 18 months"},
        {1, "At least 1 month"},     {0, "At least 0 years"},    {-1, "At least -1 months"},
        {-12, "At least -1 years"},  {1234, "At least 1,234 months"}, {12000, "At least 1,000 years"},
    };
    for (const auto& c : cases) EXPECT_EQ(S::months(c.n), c.text) << c.n;
}

// `counts` gives one line for each key with a positive value. The lines come out in the order
// listed below, whatever order the map literal was written in.
TEST(TextTable, CountsGiveOneLinePerKeyInTheFixedOrder) {
    std::map<ScanCount, int64_t> all{
        {ScanCount::hiddenByIgnoreList, 1},    {ScanCount::notCompared, 12345},
        {ScanCount::smallFilesSkipped, 1234},  {ScanCount::cloudPlaceholdersSkipped, 2},
        {ScanCount::smallImagesSkipped, 1},
    };
    EXPECT_EQ(S::counts(all), (std::vector<std::string>{
                                  "1,234 small files skipped (below the minimum size in Settings)",
                                  "1 small image skipped (under 128 px)",
                                  "12,345 images not compared (over the limit of 5,000 per scan)",
                                  "2 cloud items not downloaded to this Mac, skipped",
                                  "1 item hidden by your Ignore List",
                              }));
    // An empty map gives no lines. Zero and negative values, like -3 here, are dropped rather than
    // printed.
    EXPECT_TRUE(S::counts({}).empty());
    EXPECT_TRUE(S::counts({{ScanCount::notCompared, 0}, {ScanCount::smallFilesSkipped, -3}}).empty());
    // A zero beside a positive entry drops only its own line.
    EXPECT_EQ(S::counts({{ScanCount::hiddenByIgnoreList, 1}, {ScanCount::smallFilesSkipped, 0}}),
              std::vector<std::string>{"1 item hidden by your Ignore List"});
}

// While `german` is in scope, grouped numbers use "." (1234 gives "1.234"). Helpers that print
// plain digits are unaffected, and all the words stay English.
TEST(TextTable, NumbersFollowTheCurrentLocaleButWordsStayEnglish) {
    test::ScopedLocale german("de_DE");
    EXPECT_EQ(S::trashBadge(1234), "1.234 items");
    EXPECT_EQ(S::andMore(1234), "… and 1234 more");
    EXPECT_EQ(S::acting(1234, 5000), "Removing… 1234 of 5000");
}

// These helpers print raw digits even in English: "1234", not "1,234". `putBackResult` groups its
// first count but not its second, and leaves out the failed clause when that count is 0.
// `updaterUpdatesHeader(0)` drops the parenthesis, and the third argument of
// `networkQualityResult` adds its part only when present.
TEST(TextTable, PlainDigitsWhereTheTableSaysSo) {
    EXPECT_EQ(S::updaterUpdatesHeader(0), "Updates available");
    EXPECT_EQ(S::updaterUpdatesHeader(1234), "Updates available (1234)");
    EXPECT_EQ(S::privacyRowsRemoved(1), "fresh copy without 1 entries");
    EXPECT_EQ(S::cloudBetween(1000, 5000), "1000–5000 MB");
    EXPECT_EQ(S::cardCPULoad(1234), "Load 1234 %");
    EXPECT_EQ(S::networkQualityResult(1234, 56, std::nullopt), "Down 1234 Mb/s · up 56 Mb/s");
    EXPECT_EQ(S::networkQualityResult(1234, 56, 1500), "Down 1234 Mb/s · up 56 Mb/s · responsiveness 1500 RPM");
    EXPECT_EQ(S::launchdRefused(-1234), "launchd refused the change (-1234)");
    EXPECT_EQ(S::putBackResult(1, 0), "1 item put back.");
    EXPECT_EQ(S::putBackResult(2, 1), "2 items put back, 1 couldn't be.");
    EXPECT_EQ(S::putBackResult(1234, 1234), "1,234 items put back, 1234 couldn't be.");
}

// The boolean chooses "stopped" over "finished". A not-checked count of 0 drops that sentence, and
// 1 takes the singular "location".
TEST(TextTable, Announcements) {
    EXPECT_EQ(S::announceScanDone(5, 0, false), "Scan finished. 5 found.");
    EXPECT_EQ(S::announceScanDone(5, 1, true), "Scan stopped. 5 found. 1 location not checked.");
    EXPECT_EQ(S::announceScanDone(1234, 2, false), "Scan finished. 1,234 found. 2 locations not checked.");
    EXPECT_EQ(S::announceActionDone(3, 0), "Finished. 3 done.");
    EXPECT_EQ(S::announceActionDone(3, 2), "Finished. 3 done. 2 skipped or failed.");
    // Only the first count carries a noun, so only it switches between singular and plural.
    EXPECT_EQ(S::examined(1, 1234), "1 item examined · 1,234 found");
}

// A count of 0 replaces the whole footer, and the size text passed in is ignored.
TEST(TextTable, ZeroSelectedIgnoresTheRest) {
    EXPECT_EQ(S::footer(0, "12 MB"), "Nothing selected");
    EXPECT_EQ(S::footer(1234, "12 MB"), "1,234 selected · 12 MB");
    EXPECT_EQ(S::photosSelected(0), "Nothing selected");
    EXPECT_EQ(S::photosSelected(1), "1 photo selected");
}

// With 0 days, only the hours are written. From 1 day on, the hours are always written, even 0,
// which takes the plural "0 hours".
TEST(TextTable, UptimeWritesHoursAloneBelowOneDay) {
    EXPECT_EQ(S::uptimeValue(0, 1), "1 hour");
    EXPECT_EQ(S::uptimeValue(1, 0), "1 day 0 hours");
    EXPECT_EQ(S::uptimeValue(3, 5), "3 days 5 hours");
}

// An empty list gives a fixed all-clear sentence. Otherwise the reasons are joined with "; ", the
// first letter is upper-cased, and a full stop is added. Later capitals such as "Busy" are kept.
TEST(TextTable, StatusReasonsJoinAndCapitalise) {
    EXPECT_EQ(S::statusReasons({}), "Space, memory, battery and network all look right.");
    EXPECT_EQ(S::statusReasons({"the Trash is big", "memory is Busy"}), "The Trash is big; memory is Busy.");
    EXPECT_EQ(S::statusReasons({"\xC3\xA9t\xC3\xA9"}), "\xC3\x89t\xC3\xA9."); // été -> Été
}

// The output follows ": " even when it is empty. Longer output is cut after 120 characters,
// counting a multi-code-point character as one and with no marker of what was dropped.
TEST(TextTable, MaintenanceTexts) {
    EXPECT_EQ(S::maintenanceFailed(1, ""), "Failed (status 1): ");
    // 200 characters, the 120th an emoji of many code points: it stays whole.
    std::string output = std::string(119, 'x') + family + std::string(80, 'y');
    EXPECT_EQ(S::maintenanceFailed(1234, output), "Failed (status 1234): " + std::string(119, 'x') + family);
    EXPECT_EQ(S::maintenanceMissingProgram("sysctl"), "Not available on this system: sysctl is not installed.");
    // `ENOENT` reads as "is not installed"; any other error number gives the program name and the
    // system's text for that error.
    EXPECT_EQ(S::commandCouldntStart("resolvectl", ENOENT), "the command couldn't start: resolvectl is not installed");
    EXPECT_EQ(S::commandCouldntStart("resolvectl", EACCES), "the command couldn't start: resolvectl: Permission denied");
    // One decimal place: 1.04 rounds to 1.0.
    EXPECT_EQ(S::maintenanceOK(1.04), "Done in 1.0 s");
    EXPECT_EQ(S::maintenanceOK(12.35), "Done in 12.3 s"); // 12.35 is stored just below .35
    EXPECT_EQ(S::maintenanceTitle("flushDNS"), "Flush the DNS cache");
    EXPECT_EQ(S::maintenanceNoteFor("purgeMemory"), "Releases memory apps no longer use. The Mac may pause for a moment.");
    // Only the exact keys match. "FlushDNS", the empty string and unknown keys all fall back to
    // the periodic-scripts texts, so the match is case-sensitive.
    for (const char* other : {"periodicScripts", "", "FlushDNS", "anything"}) {
        EXPECT_EQ(S::maintenanceTitle(other), "Run the periodic maintenance scripts");
        EXPECT_EQ(S::maintenanceNoteFor(other), "The daily, weekly and monthly housekeeping scripts macOS ships "
                                                "(rotating logs, tidying temporary files).");
    }
}

// Each absent optional part takes its words with it, and there are no empty parentheses or
// dangling "from".
TEST(TextTable, OptionalPartsAreLeftOut) {
    EXPECT_EQ(S::downloadReason("Safari", "example.com"), "Downloaded with Safari from example.com.");
    EXPECT_EQ(S::downloadReason("Safari", std::nullopt), "Downloaded with Safari.");
    EXPECT_EQ(S::downloadReason(std::nullopt, "example.com"), "Downloaded from example.com.");
    // With both parts absent, a different sentence is used.
    EXPECT_EQ(S::downloadReason(std::nullopt, std::nullopt), "In Downloads; macOS recorded no source for it.");

    // Every `whyKnownMalware` sentence ends with this tail. The third argument appears in
    // parentheses after the rule name, and the second as ", by A" after that.
    const std::string tail = ". Rules from signature-base, Detection Rule License 1.1.";
    EXPECT_EQ(S::whyKnownMalware("R", std::nullopt, std::nullopt, "/p"), "/p matches the detection rule R" + tail);
    EXPECT_EQ(S::whyKnownMalware("R", "A", "D", "/p"), "/p matches the detection rule R (D), by A" + tail);
    EXPECT_EQ(S::whyKnownMalware("R", "A", std::nullopt, "/p"), "/p matches the detection rule R, by A" + tail);

    EXPECT_EQ(S::appReason(std::nullopt),
              "An installed app. Its related files in your Library are found by its identifier and name.");
    EXPECT_EQ(S::appReason("com.example.a"),
              "An installed app. Its related files in your Library are found by its identifier (com.example.a) and "
              "name.");
    EXPECT_EQ(S::agentRuns("At login", std::nullopt), "At login. Runs an unnamed program.");
    EXPECT_EQ(S::agentRuns("At login", "/bin/x"), "At login. Runs /bin/x.");
    // With no names, the sentence ends after "starts"; otherwise "; it names " and the names
    // joined by ", " follow.
    EXPECT_EQ(S::agentRunsUntold("At login", {}),
              "At login. Runs a command line that doesn't tell which program it starts.");
    EXPECT_EQ(S::agentRunsUntold("At login", {"/tmp/.x/upd", "logger"}),
              "At login. Runs a command line that doesn't tell which program it starts; it names /tmp/.x/upd, logger.");
    EXPECT_EQ(S::whyUntoldCommand("sh -c \"a | b\""),
              "Its command line doesn't tell which program it starts, so nothing vouches for what it runs: "
              "sh -c \"a | b\". Check that you know it.");
    // "more" takes no noun, so 1 needs no singular form. The flag adds the temporary-folder
    // remark, and the count is grouped (94936 gives "94,936").
    EXPECT_EQ(S::whyTooManyFiles(1, false), "Past the files checked one by one, its command line names 1 more, so "
                                            "nothing vouches for them. Check that you know it.");
    EXPECT_EQ(S::whyTooManyFiles(94936, true),
              "Past the files checked one by one, its command line names 94,936 more (some in a temporary folder), so "
              "nothing vouches for them. Check that you know it.");
}

// The list is framed by a fixed opening and closing, with "• " before each item and "\n" between
// items. An empty list puts the closing, which starts with its own newline, right after the
// opening.
TEST(TextTable, UninstallBodyFramesOneBulletPerItem) {
    const std::string opening = "These go to the Trash, the app last:\n";
    const std::string closing =
        "\n• The \"Open at login\" registration is removed and pending notifications are cancelled.\n\nThe action log "
        "can't record the final step, because it goes to the Trash with the app. Then Orvo Clean quits.";
    EXPECT_EQ(S::uninstallBody({}), opening + closing);
    EXPECT_EQ(S::uninstallBody({"Settings", "Caches"}), opening + "• Settings\n• Caches" + closing);
}

// Only "high" and "medium" match exactly; any other text, including "HIGH" and the empty string,
// gives "low".
TEST(TextTable, ExactComparisonsAndParameterOrder) {
    EXPECT_EQ(S::severity("high"), "high");
    EXPECT_EQ(S::severity("medium"), "medium");
    EXPECT_EQ(S::severity("HIGH"), "low");
    EXPECT_EQ(S::severity(""), "low");
    EXPECT_EQ(S::volumeTitle("Macintosh HD", true), "Macintosh HD (startup disk)");
    EXPECT_EQ(S::volumeTitle("Backup", false), "Backup");
    // The arguments are app first and permission second, but the sentence names the permission
    // first.
    EXPECT_EQ(S::permResetTitle("Notes", "Camera"), "Reset Camera for Notes?");
    EXPECT_EQ(S::toggleTitle(false, 1), "Disable 1 item?");
    // The heading under the title counts as it does.
    EXPECT_EQ(S::enableHeader(1), "Turn on — it starts as usual from now on");
    EXPECT_EQ(S::enableHeader(3), "Turn on — they start as usual from now on");
    EXPECT_EQ(S::toTrashHeader(1), "Move to the Trash — you can put it back");
    EXPECT_EQ(S::toTrashHeader(3), "Move to the Trash — you can put these back");
    // The reason's own text is placed inside the not-checked sentence.
    EXPECT_EQ(S::nodeNotChecked(NotCheckedReason::ioError("bad sector")),
              "Not checked: Read error: bad sector. Its size is unknown and isn't counted.");
}

// One value per enumeration, as a check that each maps to its words.
TEST(TextTable, EnumerationWords) {
    EXPECT_EQ(S::outcome(Outcome::skippedNoTrash), "Skipped — no Trash on that volume");
    EXPECT_EQ(S::outcome(Outcome::putBackFailed), "Couldn't put back");
    EXPECT_EQ(S::kind(ContentKind::archive), "Archives & disk images");
    EXPECT_EQ(S::ignoreKind(IgnoreEntry::Kind::folder), "Folder and everything inside");
    EXPECT_EQ(S::strictness(SimilarStrictness::loose), "Loose (more sets, more mistakes)");
    EXPECT_EQ(S::pressure(SystemFacts::Pressure::warning), "under pressure");
    EXPECT_EQ(S::snooze(Snooze::threeDays), "For 3 days");
    EXPECT_EQ(S::reminderInterval(ReminderInterval::twoWeeks), "Every 2 weeks");
    EXPECT_EQ(S::notChecked(NotCheckedReason::excluded()), "Excluded (Settings › Exclusions)");
    EXPECT_EQ(S::alertBody(AlertKind::externalFull, "Backup"), "Backup is over 95 % full.");
    // `bigTrash` ignores the name argument.
    EXPECT_EQ(S::alertBody(AlertKind::bigTrash, "ignored"),
              "The Trash holds more than your limit. Finder’s Empty Trash frees it.");
    EXPECT_EQ(S::alertBody(AlertKind::appNotResponding, "Mail"),
              "Mail isn’t answering. Activity Monitor shows it; Orvo Clean never force-quits anything.");
}

// `SelectionRefusalText` built from a refusal carries the same text that `S::refusal` returns for
// it.
TEST(TextTable, RefusalSentences) {
    struct Case {
        SelectionRefusal refusal;
        const char* text;
    };
    const Case cases[] = {
        {SelectionRefusal::protected_("in use by Mail"), "Protected: in use by Mail"},
        {SelectionRefusal::system(), "System item — can't be removed."},
        {SelectionRefusal::lockedNeedsOptIn(), "This item is locked. Choose “Include Locked Item” to select it."},
        {SelectionRefusal::lastCopy(), "At least one copy stays. To include the last one, choose “Remove All Copies "
                                       "of This File…” from the Keep menu."},
        {SelectionRefusal::notInResults(), "This item is no longer in the results."},
        {SelectionRefusal::appStays(), "This file belongs to an app that stays. Tick the app to remove it with its "
                                       "files, or use Remnants for apps already deleted."},
    };
    for (const auto& c : cases) {
        SelectionRefusalText sentence(c.refusal);
        EXPECT_EQ(sentence.text, c.text);
        EXPECT_EQ(S::refusal(sentence), c.text);
    }
    // `protected_` values compare by their detail text, and argument-free refusals equal
    // themselves.
    EXPECT_NE(SelectionRefusal::protected_("a"), SelectionRefusal::protected_("b"));
    EXPECT_EQ(SelectionRefusal::system(), SelectionRefusal::system());
}

// A command line or name a finding shows is whole up to a bound; past it,
// its start (never a character cut in two) and how many characters more.
TEST(TextTable, ALongCommandLineIsShownInPartWithTheRestCounted) {
    // The bound is 1000 bytes. A text of exactly 1000 is shown whole, and 1001 shows the first
    // 1000 plus the count of the rest.
    EXPECT_EQ(S::shownCommandPart("sh -c x"), "sh -c x");
    const std::string bound(1000, 'x');
    EXPECT_EQ(S::shownCommandPart(bound), bound);
    EXPECT_EQ(S::shownCommandPart(bound + "y"), bound + "… (1 more character)");
    // "é" would be cut in two at the bound: it goes whole to the rest.
    EXPECT_EQ(S::shownCommandPart(std::string(999, 'x') + "é" + "yy"), std::string(999, 'x') + "… (3 more characters)");
    // A command of 1,048,576 'x' stays under 1200 bytes once wrapped, and reports 1048576 - 1000 =
    // 1,047,576 more characters, grouped like other counts.
    const std::string megabyte = S::whyUntoldCommand(std::string(1024 * 1024, 'x'));
    EXPECT_LT(megabyte.size(), 1200u);
    EXPECT_NE(megabyte.find("… (" + platform::formatInteger(1024 * 1024 - 1000) + " more characters). Check that you know it."),
              std::string::npos)
        << megabyte;
    // One more file takes the singular "file".
    EXPECT_EQ(S::sameForMoreFiles(1), "The same holds for 1 more file its command line names.");
}
