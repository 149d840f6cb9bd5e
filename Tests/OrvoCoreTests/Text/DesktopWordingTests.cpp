/*
 * Checks that no text the application shows, after S::shown swaps phrases for their desktop
 * wording, carries any name that foreignNamesIn reports. Fixed texts are parsed at test time
 * straight from the area headers that FixedTexts.hpp includes. Built texts come from calling every
 * S builder with neutral sample arguments and every enumeration case. The set of builder names is
 * read from S.hpp with a regex and compared with the walked names, so a new builder or table entry
 * cannot go unchecked. The desktopWordings table is also checked: each phrase appears once, is
 * changed and is used by at least one text.
 */
#include "OrvoCore/Text/DesktopWording.hpp"

#include "ForeignNames.hpp"
#include "OrvoCore/Scan/MaintenanceTask.hpp"
#include "OrvoCore/Text/FixedTexts.hpp"
#include "OrvoCore/Text/S.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace orvo;
using orvo::test::foreignNamesIn;

namespace {

// Found by going up two folders from ORVO_FIXTURES and then into Sources/OrvoCore/Text. The tests
// read these source files when they run, so that tree must exist there.
const std::filesystem::path textFolder =
    std::filesystem::path(ORVO_FIXTURES).parent_path().parent_path() / "Sources" / "OrvoCore" / "Text";

// Reads the file whole. A file that cannot be opened gives an empty string rather than an error.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The table as the compiler reads it: the area headers FixedTexts.hpp includes, in its order.
std::string tableText() {
    // Built once, on the first call, and then reused by every later call in the process.
    static const std::string text = [] {
        std::string made;
        std::istringstream lines(fileText(textFolder / "FixedTexts.hpp"));
        const std::string opening = "#include \"OrvoCore/Text/";
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with(opening)) made += fileText(textFolder / line.substr(opening.size(), line.size() - opening.size() - 1));
        return made;
    }();
    return text;
}

// Every fixed text of the table, read from its header as the compiler reads it,
// so a text added there is walked here without anyone listing it.
std::vector<std::string> fixedTexts() {
    // Parsed once from the cached table text and reused by every test.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made;
        std::istringstream lines(tableText());
        // Only declarations that begin a line with exactly this prefix are taken.
        // TheHeaderIsReadWhole compares this count with a plain count of the keyword to catch any
        // declaration written another way.
        const std::string opening = "inline constexpr std::string_view ";
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with(opening)) continue;
            const auto quote = line.find(" = \"");
            // A declaration whose literal does not start on the same line stops the test with an
            // error, rather than being skipped without notice.
            if (quote == std::string::npos) throw std::runtime_error("no literal in: " + line);
            std::string text;
            // Skips the four characters space, equals, space and quote, so `at` starts at the
            // literal's first character.
            std::size_t at = quote + 4;
            for (; at < line.size() && line[at] != '"'; ++at) {
                if (line[at] != '\\') {
                    text += line[at];
                    continue;
                }
                // Undoes escapes the way the compiler does for the forms the table uses:
                // backslash-n becomes a newline, and any other escaped character stands for itself
                // (backslash-quote gives a quote). `at` throws if a backslash ends the line.
                const char escaped = line.at(++at);
                text += escaped == 'n' ? '\n' : escaped;
            }
            // The loop stops on the closing quote, which must be followed at once by a semicolon.
            // A literal that continues on the next line, or is joined to another, throws here.
            if (line.compare(at, 2, "\";") != 0) throw std::runtime_error("a literal that goes on: " + line);
            made.push_back(std::move(text));
        }
        return made;
    }();
    return texts;
}

// The names of the text-building functions the table declares.
std::set<std::string> builderNames() {
    std::set<std::string> names;
    const std::string all = fileText(textFolder / "S.hpp");
    // Matches a function returning std::string or std::vector<std::string> whose declaration
    // starts a line, and captures its name. A declaration on the file's very first line has no
    // newline before it and is not matched.
    const std::regex declaration(R"(\nstd::(?:string|vector<std::string>) (\w+)\()");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), declaration); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1]);
    return names;
}

// Applies `word` to every case in `cases`. Paired with allCases, a case added to an enumeration is
// walked with no change here.
template <class E, std::size_t N>
std::vector<std::string> each(const std::array<E, N>& cases, const std::function<std::string(E)>& word) {
    std::vector<std::string> out;
    for (E value : cases) out.push_back(word(value));
    return out;
}

// Every text-building function with sample arguments, every case of the
// enumerations it words, by name. Texts the functions take as arguments are
// neutral here; FixedTextsBuiltIntoOthers covers the texts of the table that
// arrive inside others.
std::vector<std::pair<std::string, std::vector<std::string>>> builtTexts() {
    using namespace S;
    // Sample arguments that hold none of the listed names, so any name found comes from the
    // builder's own wording.
    const std::string app = "Firefox", path = "/home/someone/.cache/thing", size = "1.2 GB", error = "disk full";
    const std::string id = "org.example.Tool";
    // Keys must match the declared builder names exactly, because the test compares the set of
    // keys with builderNames(). Several samples per builder cover singular and plural counts, both
    // booleans and optionals that are present or absent.
    std::vector<std::pair<std::string, std::vector<std::string>>> made = {
        {"count", {count(1, "file", "files"), count(3, "file", "files")}},
        {"trashBadge", {trashBadge(1), trashBadge(2)}},
        {"entries", {entries(2)}},
        {"days", {days(3)}},
        {"minutes", {minutes(5)}},
        {"updaterAppsHeader", {updaterAppsHeader(4)}},
        {"months", {months(6), months(24)}},
        {"andMore", {andMore(7)}},
        {"anotherTask", {anotherTask("Duplicate files")}},
        {"examined", {examined(1200, 3)}},
        {"announceScanDone", {announceScanDone(3, 2, true), announceScanDone(1, 0, false)}},
        {"counts", counts({{ScanCount::smallFilesSkipped, 2},
                           {ScanCount::cloudPlaceholdersSkipped, 3},
                           {ScanCount::hiddenByIgnoreList, 1},
                           {ScanCount::smallImagesSkipped, 4},
                           {ScanCount::notCompared, 5}})},
        {"notChecked", {notChecked(NotCheckedReason::permissionDenied()), notChecked(NotCheckedReason::needsFullDiskAccess()),
                        notChecked(NotCheckedReason::volumeUnavailable()), notChecked(NotCheckedReason::ioError(error)),
                        notChecked(NotCheckedReason::excluded()), notChecked(NotCheckedReason::kept("in use"))}},
        {"nodeNotChecked", {nodeNotChecked(NotCheckedReason::needsFullDiskAccess()),
                            nodeNotChecked(NotCheckedReason::permissionDenied())}},
        {"footer", {footer(0, size), footer(2, size)}},
        {"copiesSummary", {copiesSummary(3, size)}},
        {"kind", each<ContentKind>(allCases<ContentKind>(), [](ContentKind k) { return kind(k); })},
        {"sharing", {sharing(StorageSharing::hardLinked), sharing(StorageSharing::sharedStorage)}},
        {"refusal", {refusal(SelectionRefusalText(SelectionRefusal::protected_("protected location"))),
                     refusal(SelectionRefusalText(SelectionRefusal::system())),
                     refusal(SelectionRefusalText(SelectionRefusal::lockedNeedsOptIn())),
                     refusal(SelectionRefusalText(SelectionRefusal::lastCopy())),
                     refusal(SelectionRefusalText(SelectionRefusal::notInResults())),
                     refusal(SelectionRefusalText(SelectionRefusal::appStays()))}},
        {"cantTick", {cantTick("protected location")}},
        {"volumeTitle", {volumeTitle("Data", true), volumeTitle("Data", false)}},
        {"mapOnVolume", {mapOnVolume("Data")}},
        {"confirmTitle", {confirmTitle(2, size)}},
        {"toggleTitle", {toggleTitle(true, 1), toggleTitle(false, 2)}},
        {"disableHeader", {disableHeader(1), disableHeader(2)}},
        {"enableHeader", {enableHeader(1), enableHeader(2)}},
        {"toTrashHeader", {toTrashHeader(1), toTrashHeader(2)}},
        {"quitAndContinue", {quitAndContinue(app)}},
        {"quitOnly", {quitOnly(app)}},
        {"runningNote", {runningNote(app)}},
        {"acting", {acting(1, 3)}},
        {"actingInsideChecked", {actingInsideChecked(1), actingInsideChecked(12000)}},
        {"actingInsideRemoved", {actingInsideRemoved(5, 120000)}},
        {"doneCaption", {doneCaption(3)}},
        {"doneDeletedCaption", {doneDeletedCaption(3)}},
        {"donePutBackCaption", {donePutBackCaption(3)}},
        {"notPutBackMore", {notPutBackMore(3)}},
        {"doneToggledCaption", {doneToggledCaption(true, 1), doneToggledCaption(false, 2)}},
        {"outcome", each<Outcome>(allCases<Outcome>(), [](Outcome o) { return outcome(o); })},
        {"announceActionDone", {announceActionDone(3, 1), announceActionDone(2, 0)}},
        {"logNotAFile", {logNotAFile(path)}},
        {"logNotFlushed", {logNotFlushed(path)}},
        {"logWriteFailed", {logWriteFailed(error)}},
        {"revealUnanswered", {revealUnanswered(path)}},
        {"ignoredNow", {ignoredNow(2)}},
        {"ignoreResetSectionTitle", {ignoreResetSectionTitle("User junk")}},
        {"ignoreResetDone", {ignoreResetDone(path)}},
        {"ignoreRemoved", {ignoreRemoved(1)}},
        {"ignoreImported", {ignoreImported(3)}},
        {"ignoreKind", each<IgnoreEntry::Kind>(allCases<IgnoreEntry::Kind>(), [](IgnoreEntry::Kind k) { return ignoreKind(k); })},
        {"ignoreDownloadsFrom", {ignoreDownloadsFrom("example.org")}},
        {"ignoreSaveFailed", {ignoreSaveFailed(error)}},
        {"ignoreRefusedRoot", {ignoreRefusedRoot("/")}},
        {"ignoreRefusedNul", {ignoreRefusedNul(path)}},
        {"ignoreImportRefused", {ignoreImportRefused(1, {"/"}), ignoreImportRefused(7, {"/", "//", "", "/tmp/..", "/a/..", "/b/..", "/c/.."})}},
        {"settingsSaveFailed", {settingsSaveFailed(error)}},
        {"settingsUnreadable", {settingsUnreadable(path, path)}},
        {"settingsUnreadableNotKept", {settingsUnreadableNotKept(path, error)}},
        {"trashOn", {trashOn("Data")}},
        {"privacyCategory", each<PrivacyCategoryName>(allCases<PrivacyCategoryName>(),
                                                      [](PrivacyCategoryName c) { return privacyCategory(c); })},
        {"privacyReason", each<PrivacyCategoryName>(allCases<PrivacyCategoryName>(),
                                                    [](PrivacyCategoryName c) { return privacyReason(c); })},
        {"privacyRowsRemoved", {privacyRowsRemoved(12)}},
        {"privacyNoFreshCopy", {privacyNoFreshCopy(error)}},
        {"privacyNotCleaned", {privacyNotCleaned(error)}},
        {"privacyNotCountedBecause", {privacyNotCountedBecause(error), privacyNotCountedBecause("")}},
        {"privacyCountTooLarge", {privacyCountTooLarge(size)}},
        {"photosExamined", {photosExamined(40)}},
        {"photosNotDownloaded", {photosNotDownloaded(1), photosNotDownloaded(4)}},
        {"photosSkipped", {photosSkipped(5)}},
        {"photosSetTitle", {photosSetTitle(3)}},
        {"photosSelected", {photosSelected(0), photosSelected(2)}},
        {"photosConfirmTitle", {photosConfirmTitle(2)}},
        {"similarReason", {similarReason(2)}},
        {"strictness", each<SimilarStrictness>(allCases<SimilarStrictness>(), [](SimilarStrictness s) { return strictness(s); })},
        {"cloudOver", {cloudOver(500)}},
        {"cloudUnder", {cloudUnder(10)}},
        {"cloudBetween", {cloudBetween(10, 50)}},
        {"downloadReason", {downloadReason(app, "example.org"), downloadReason(app, std::nullopt),
                            downloadReason(std::nullopt, "example.org"), downloadReason(std::nullopt, std::nullopt)}},
        {"dupSkipFolder", {dupSkipFolder("node_modules")}},
        {"dupReason", {dupReason(2)}},
        {"sizeUpTo500M", {sizeUpTo500M("100 MB")}},
        {"junkInUseProtected", {junkInUseProtected(app)}},
        {"junkInUseReason", {junkInUseReason(app)}},
        {"appRunning", {appRunning(app)}},
        {"systemJunkConfirmTitle", {systemJunkConfirmTitle(2, size)}},
        {"systemJunkConfirmBody", {systemJunkConfirmBody(1), systemJunkConfirmBody(2)}},
        {"systemJunkHeldCaption", {systemJunkHeldCaption(2)}},
        {"systemJunkHeldNote", {systemJunkHeldNote(1), systemJunkHeldNote(2)}},
        {"holdingSize", {holdingSize(size)}},
        {"holdingEmptyTitle", {holdingEmptyTitle(size)}},
        {"putBackResult", {putBackResult(3, 0), putBackResult(3, 1)}},
        {"maintenanceTitle", each<MaintenanceTask>(allCases<MaintenanceTask>(),
                                                   [](MaintenanceTask t) { return maintenanceTitle(rawValue(t)); })},
        {"maintenanceNoteFor", each<MaintenanceTask>(allCases<MaintenanceTask>(),
                                                     [](MaintenanceTask t) { return maintenanceNoteFor(rawValue(t)); })},
        {"maintenanceOK", {maintenanceOK(1.25)}},
        {"maintenanceFailed", {maintenanceFailed(1, error)}},
        {"maintenanceMissingProgram", {maintenanceMissingProgram("update-desktop-database")}},
        {"commandCouldntStart", {commandCouldntStart("resolvectl", ENOENT), commandCouldntStart("resolvectl", EACCES)}},
        {"commandTimedOut", {commandTimedOut("timeshift", 30)}},
        {"snapshotDeleteTitle", {snapshotDeleteTitle("12 May 2025")}},
        {"snapshotsPurgeable", {snapshotsPurgeable(size)}},
        {"insightFailed", {insightFailed(error)}},
        {"trashedAppBody", {trashedAppBody(app)}},
        {"uninstallBody", {uninstallBody({path, "/home/someone/.config/orvo-clean"})}},
        {"uninstallAppStaysBody", {uninstallAppStaysBody(path)}},
        {"permResetTitle", {permResetTitle(app, "Camera")}},
        {"permFallback", {permFallback("no permission store")}},
        {"severity", {severity("high"), severity("medium"), severity("low")}},
        {"whyInvalid", {whyInvalid(error)}},
        {"whyMissingProgram", {whyMissingProgram(path)}},
        {"whyDropIn", {whyDropIn("/usr/lib/systemd/user/dunst.service")}},
        {"whyUntoldCommand", {whyUntoldCommand("sh -c \"/tmp/.x/upd --daemon | logger\"")}},
        {"whyUntoldCommandPastBounds", {whyUntoldCommandPastBounds("sh -c \"x=/a x=/a x=/a\"")}},
        {"whyTooManyFiles", {whyTooManyFiles(1, false), whyTooManyFiles(94936, true)}},
        {"whyHiddenProgram", {whyHiddenProgram(path)}},
        {"whyTemporaryProgram", {whyTemporaryProgram(path)}},
        {"whyTemporaryFile", {whyTemporaryFile("/tmp/ledgerly.log")}},
        {"whyUnreadJob", {whyUnreadJob(size)}},
        {"whyLinkNowhere", {whyLinkNowhere(path)}},
        {"whyLinkLoops", {whyLinkLoops(path)}},
        {"whyLinkedIntoTemporary", {whyLinkedIntoTemporary(path)}},
        {"whyTemporaryFolder", {whyTemporaryFolder("/tmp/.x", false), whyTemporaryFolder("/tmp", true)}},
        {"whyTemporaryLibrary", {whyTemporaryLibrary("/tmp/.x/e.so")}},
        {"whyHiddenLibrary", {whyHiddenLibrary("/home/u/.cache/e.so")}},
        {"sameForMoreFiles", {sameForMoreFiles(1), sameForMoreFiles(63)}},
        {"shownCommandPart", {shownCommandPart("sh -c x"), shownCommandPart(std::string(2000, 'x'))}},
        {"whyLibraryProgram", {whyLibraryProgram(path)}},
        {"securityWatchTitle", {securityWatchTitle("Unsigned program")}},
        {"securityWatchBody", {securityWatchBody("tool.desktop", "high")}},
        {"clamSwitch", {clamSwitch("/usr/bin/clamscan")}},
        {"whyClam", {whyClam("Eicar-Signature", path)}},
        {"clamFailed", {clamFailed(error)}},
        {"clamPlaceFailed", {clamPlaceFailed(error)}},
        {"whyKnownMalware", {whyKnownMalware("Rule", "Someone", "what it finds", path),
                             whyKnownMalware("Rule", std::nullopt, std::nullopt, path)}},
        {"updaterUpdatesHeader", {updaterUpdatesHeader(0), updaterUpdatesHeader(2)}},
        {"updaterUpToDate", {updaterUpToDate(1), updaterUpToDate(3)}},
        {"updaterCouldntCheck", {updaterCouldntCheck(error)}},
        {"helperUnreachable", {helperUnreachable(error)}},
        {"helperStoppedNoSystemd", {helperStoppedNoSystemd("/usr/local/libexec/orvoclean/OrvoHelper")}},
        {"privacyPlace", {privacyPlace("Firefox", "default-release")}},
        {"appReason", {appReason(id), appReason(std::nullopt)}},
        {"strongByID", {strongByID(id)}},
        {"strongByAgent", {strongByAgent(app)}},
        {"strongBySystemID", {strongBySystemID(id)}},
        {"strongBySystemDaemon", {strongBySystemDaemon(id)}},
        {"weakByName", {weakByName(app)}},
        {"remnantContainer", {remnantContainer(id)}},
        {"remnantPrefs", {remnantPrefs(id)}},
        {"remnantSupport", {remnantSupport(id)}},
        {"remnantCache", {remnantCache(id)}},
        {"remnantState", {remnantState(id)}},
        {"remnantHTTP", {remnantHTTP(id)}},
        {"remnantWebKit", {remnantWebKit(id)}},
        {"remnantLogs", {remnantLogs(id)}},
        {"remnantScripts", {remnantScripts(id)}},
        {"installerZip", {installerZip(app)}},
        {"notOpenedFor", {notOpenedFor(6)}},
        {"agentRuns", {agentRuns("At login", path), agentRuns("On demand", std::nullopt)}},
        {"agentRunsUntold", {agentRunsUntold("At login", {path, "logger"}), agentRunsUntold("On demand", {})}},
        {"agentTooLargeToRead", {agentTooLargeToRead(size)}},
        {"linkedTo", {linkedTo(path)}},
        {"agentLinkNowhere", {agentLinkNowhere(path)}},
        {"agentLinkLoops", {agentLinkLoops(path)}},
        {"agentCommandFrom", {agentCommandFrom("/home/someone/.config/systemd/user/dunst.service.d/x.conf")}},
        {"belongsTo", {belongsTo(app)}},
        {"launchdCouldntLoad", {launchdCouldntLoad(5)}},
        {"launchdRefused", {launchdRefused(1)}},
        {"statusChange", {statusChange("Loaded", "Disabled")}},
        {"wasStopped", {wasStopped("Loaded")}},
        {"upToDate", {upToDate("1.4")}},
        {"updateAvailable", {updateAvailable("1.5")}},
        {"updateCurrentVersion", {updateCurrentVersion("1.4")}},
        {"reasonExternalFull", {reasonExternalFull("Backup")}},
        {"statusReasons", {statusReasons({}), statusReasons({std::string(reasonDiskLow), std::string(reasonTrashBig)})}},
        {"cardFree", {cardFree(size)}},
        {"cardPressure", {cardPressure("normal")}},
        {"cardCPULoad", {cardCPULoad(40)}},
        {"rateDown", {rateDown("2 MB")}},
        {"rateUp", {rateUp("1 MB")}},
        {"pressure", each<SystemFacts::Pressure>(allCases<SystemFacts::Pressure>(),
                                                 [](SystemFacts::Pressure p) { return pressure(p); })},
        {"networkQualityResult", {networkQualityResult(100, 20, 900), networkQualityResult(100, 20, std::nullopt)}},
        {"networkQualityFailedBecause", {networkQualityFailedBecause("no network connection")}},
        {"snooze", each<Snooze>(allCases<Snooze>(), [](Snooze s) { return snooze(s); })},
        {"alertTitle", each<AlertKind>(allCases<AlertKind>(), [](AlertKind k) { return alertTitle(k); })},
        {"alertBody", each<AlertKind>(allCases<AlertKind>(), [app](AlertKind k) { return alertBody(k, app); })},
        {"lowDiskBody", {lowDiskBody(app, 16, "50 GB")}},
        {"openAtLoginRefused", {openAtLoginRefused(error)}},
        {"allTimeWindow", {allTimeWindow(90)}},
        {"uptimeValue", {uptimeValue(0, 5), uptimeValue(3, 2)}},
        {"suggestNeverRun", {suggestNeverRun("Duplicate files")}},
        {"checkupScanning", {checkupScanning(100, 4)}},
        {"checkupFound", {checkupFound(4, size)}},
        {"checkupNotChecked", {checkupNotChecked(2)}},
        {"checkupInUse", {checkupInUse(1)}},
        {"checkupAutoSafe", {checkupAutoSafe(3, size)}},
        {"checkupCardSafe", {checkupCardSafe(3)}},
        {"lastRunLine", {lastRunLine("yesterday")}},
        {"reminderInterval", each<ReminderInterval>(allCases<ReminderInterval>(),
                                                    [](ReminderInterval i) { return reminderInterval(i); })},
    };
    // Unlike the parsed tables, this is rebuilt on every call.
    return made;
}

// Joins names with ", ": {"a", "b"} gives "a, b", and an empty list gives an empty string.
std::string listed(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

} // namespace

// Checks the hand-written parser against the header itself, since every other test here trusts its
// output.
TEST(DesktopWording, TheHeaderIsReadWhole) {
    const auto texts = fixedTexts();
    // As many literals as the header declares texts, among them the first, the last and an escaped one.
    const std::string header = tableText();
    std::size_t declared = 0;
    // Counts every occurrence of the keyword in the joined headers. Equality with the parsed count
    // means each declaration was on one line that starts with the exact prefix.
    for (std::size_t at = header.find("inline constexpr"); at != std::string::npos; at = header.find("inline constexpr", at + 1))
        ++declared;
    EXPECT_EQ(texts.size(), declared);
    // If the folder were wrong, every file would read as empty and both counts would be 0 and
    // equal; this lower bound fails in that case.
    EXPECT_GT(texts.size(), 700u);
    // Every area header is part of the table, so none escapes these tests.
    const std::string table = fileText(textFolder / "FixedTexts.hpp");
    // Any file in Fixed that FixedTexts.hpp does not include by its quoted path would never be
    // parsed, so its texts would escape every check.
    for (const auto& entry : std::filesystem::directory_iterator(textFolder / "Fixed"))
        EXPECT_NE(table.find("\"OrvoCore/Text/Fixed/" + entry.path().filename().string() + "\""), std::string::npos)
            << entry.path().filename() << " is not in FixedTexts.hpp";
    // Comparing parsed strings with the compiled constants shows the parser's unescaping gives the
    // same bytes as the compiler's.
    auto has = [&](std::string_view text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
    EXPECT_TRUE(has(S::scopeTitle));
    EXPECT_TRUE(has(S::checkForUpdates));
    EXPECT_TRUE(has(S::maintenanceOpenWith)); // holds \"Open With\"
    EXPECT_TRUE(has(S::updaterConfirmBody));
}

TEST(DesktopWording, NoFixedTextShownNamesAnotherSystemsFacility) {
    for (const auto& text : fixedTexts()) {
        // The check runs on S::shown(text), because that rewritten form is what reaches the
        // screen.
        const auto names = foreignNamesIn(S::shown(text));
        EXPECT_TRUE(names.empty()) << text << "\n  shown as: " << S::shown(text) << "\n  names: " << listed(names);
    }
}

TEST(DesktopWording, NoBuiltTextShownNamesAnotherSystemsFacility) {
    std::set<std::string> walked;
    // Structured bindings over the returned vector, which is rebuilt for this call.
    for (const auto& [name, texts] : builtTexts()) {
        walked.insert(name);
        // An empty list would mean a builder is named but never called.
        EXPECT_FALSE(texts.empty()) << name;
        for (const auto& text : texts) {
            const auto names = foreignNamesIn(S::shown(text));
            EXPECT_TRUE(names.empty()) << name << ": " << text << "\n  shown as: " << S::shown(text)
                                       << "\n  names: " << listed(names);
        }
    }
    // Every function the table declares is walked, so a new one can't slip past.
    EXPECT_EQ(walked, builderNames());
}

TEST(DesktopWording, FixedTextsBuiltIntoOthers) {
    // Protected reasons, notes and log reasons are fixed texts that reach the
    // screen inside another sentence, or as the end of a stored one.
    for (const auto& text : fixedTexts()) {
        // Each fixed text is placed into the four carriers it can reach the screen through. The
        // junkInUseReason text is followed by the fixed text, the way a stored reason ends. The
        // whole built sentence goes through S::shown, so phrase replacement sees the text in its
        // surroundings.
        for (const std::string& built : {S::cantTick(text), S::refusal(SelectionRefusalText(SelectionRefusal::protected_(text))),
                                         S::notChecked(NotCheckedReason::kept(text)), S::junkInUseReason("Firefox") + text}) {
            const auto names = foreignNamesIn(S::shown(built));
            EXPECT_TRUE(names.empty()) << built << "\n  shown as: " << S::shown(built) << "\n  names: " << listed(names);
        }
    }
}

TEST(DesktopWording, EveryEntryIsTakenAndSaysSomethingElse) {
    // A phrase no text holds would never be used: a typo, or a text changed since.
    std::vector<std::string> all = fixedTexts();
    // Pools the fixed and built texts, so a phrase counts as used wherever it occurs.
    for (const auto& [name, texts] : builtTexts()) all.insert(all.end(), texts.begin(), texts.end());
    std::set<std::string_view> phrases;
    for (const auto& entry : S::desktopWordings()) {
        // insert returns false in .second when the phrase is already in the set.
        EXPECT_TRUE(phrases.insert(entry.text).second) << "twice: " << entry.text;
        // The desktop wording must differ from the phrase, must not be empty, and must not itself
        // bring in a listed name.
        EXPECT_NE(entry.text, entry.desktop);
        EXPECT_FALSE(entry.desktop.empty()) << entry.text;
        EXPECT_TRUE(foreignNamesIn(entry.desktop).empty()) << entry.desktop;
        // A phrase counts as used only if some text contains it and S::shown changes that text. A
        // phrase that appears only inside a longer word, and so is never replaced, does not count.
        const bool used = std::any_of(all.begin(), all.end(), [&](const std::string& text) {
            return S::shown(text) != text && text.find(entry.text) != std::string::npos;
        });
        EXPECT_TRUE(used) << "no text holds: " << entry.text;
    }
}

TEST(DesktopWording, PhrasesAreReplacedWholeWordsOnlyAndTheRestIsKept) {
    struct Case {
        std::string text, shown;
    };
    // Each case gives the input and the exact expected output, so any character lost or added
    // around a replaced phrase fails.
    const std::vector<Case> cases = {
        // A text of the table, whole.
        {std::string(S::revealInFinder), "Show in File Manager"},
        {std::string(S::quitPutBackBody), "Items not yet put back stay in the Trash, where the file manager can restore them."},
        // A text without a phrase is itself, character for character.
        {std::string(S::putBackNote), std::string(S::putBackNote)},
        {"", ""},
        // Inside a built sentence, with what was around it kept.
        {S::cantTick(S::agentApple), "This can't be removed: part of the operating system."},
        {S::launchdRefused(3), "the service manager refused the change (3)"},
        {"1.2 " + std::string("\u00B7 ") + std::string(S::badgeAppStore), "1.2 \u00B7 Package manager"},
        // Two phrases in one text, the longer one first where they overlap.
        {std::string(S::rCloudKeeps) + "; " + std::string(S::agentApple), "the cloud keeps the file; part of the operating system"},
        {std::string(S::openActivityMonitor), "Open System Monitor"},
        // Quoted: curly quotes end a word as a space does.
        {"\u201C" + std::string(S::agentApple) + "\u201D", "\u201Cpart of the operating system\u201D"},
        // Only whole words: a name running on into a longer word is left alone.
        {"part of macOSX", "part of macOSX"},
        {"Xpart of macOS", "Xpart of macOS"},
    };
    // The input text is printed on failure, since several cases are built from constants rather
    // than written out.
    for (const auto& c : cases) EXPECT_EQ(S::shown(c.text), c.shown) << c.text;
}
