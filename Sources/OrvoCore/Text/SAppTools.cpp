// Text-building members of S for apps, startup items, security, permissions, the
// helper and updates.

#include "OrvoCore/Text/S.hpp"

#include "OrvoCore/Text/Fixed/Duplicates.hpp"
#include "OrvoCore/Text/Fixed/Results.hpp"
#include "OrvoCore/Text/Fixed/Scanning.hpp"
#include "OrvoCore/Text/TextBuilding.hpp"

namespace orvo::S {

using namespace textbuilding;

std::string trashedAppBody(Text app) {
    return join({app, " is in the Trash. Orvo Clean can find the files it left behind in your Library."});
}

// Builds the uninstall sheet's body: the opening line, one bullet per item, then the closing
// lines. With items {"A", "B"} the middle reads "• A\n• B", and the closing's leading newline ends
// the last bullet. With no items, the opening's trailing newline and the closing's leading newline
// leave one blank line between them.
std::string uninstallBody(const std::vector<std::string>& items) {
    static constexpr std::string_view opening = "These go to the Trash, the app last:\n";
    static constexpr std::string_view closing =
        "\n• The \"Open at login\" registration is removed and pending notifications are cancelled.\n\nThe action "
        "log can't record the final step, because it goes to the Trash with the app. Then Orvo Clean quits.";
    static constexpr std::string_view bullet = "• ";
    std::size_t size = opening.size() + closing.size();
    // Counts a newline for every item, one more than the separators actually written. The total is
    // therefore an upper bound, and the single reserve covers every append below.
    for (const auto& item : items) size += bullet.size() + item.size() + 1;
    std::string out;
    out.reserve(size);
    out.append(opening);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // A newline goes before every item but the first, so the list ends without one; the
        // closing text supplies the line break after the last bullet.
        if (i > 0) out += '\n';
        out.append(bullet).append(items[i]);
    }
    out.append(closing);
    return out;
}

// The path is shown as given, inside the parentheses, so the user can find the app in the Finder.
std::string uninstallAppStaysBody(Text path) {
    return join({"Its data is in the Trash. Move Orvo Clean to the Trash from the Finder (", path, ")."});
}

std::string permResetTitle(Text app, Text permission) { return join({"Reset ", permission, " for ", app, "?"}); }

// The reason is set mid-sentence, so it should carry no final full stop of its own.
std::string permFallback(Text reason) {
    return join({"The list can't be shown: ", reason, ". Each pane opens in System Settings."});
}

// Only the exact texts "high" and "medium" keep their word. Anything else becomes "low", including
// an empty text, a differently cased "High" or an unknown level.
std::string severity(Text level) {
    if (level == "high") return "high";
    if (level == "medium") return "medium";
    return "low";
}

std::string whyInvalid(Text detail) {
    return join({"Its signature doesn't match its contents: it was changed after signing (", detail, ")."});
}

// The path goes through shownCommandPart, so a path longer than its bound shows only its start and
// a count of the characters left out.
std::string whyMissingProgram(Text path) {
    return join({"The startup item points at a program that doesn't exist: ", shownCommandPart(path), "."});
}

std::string whyDropIn(Text unit) {
    return join({"This drop-in adds its lines to ", unit, " when the service manager reads that unit."});
}

std::string whyUntoldCommand(Text command) {
    return join({"Its command line doesn't tell which program it starts, so nothing vouches for what it runs: ",
                 shownCommandPart(command), ". Check that you know it."});
}

// Used when the command line's reading passed its work limit; the command itself is still shown,
// bounded by shownCommandPart.
std::string whyUntoldCommandPastBounds(Text command) {
    return join({"Its command line takes far more reading than any line that plainly starts one program (text made "
                 "again and again, or folders looked up by the thousand), so it wasn't read whole and nothing vouches "
                 "for what it runs: ",
                 shownCommandPart(command), ". Check that you know it."});
}

// The bound counts bytes, not characters; a command of up to 1000 bytes comes back whole and
// unchanged.
std::string shownCommandPart(Text command) {
    // A line of a megabyte would make the pane lay out a megabyte of text
    // each time its row is selected; the start of it tells what it is.
    constexpr std::size_t bound = 1000;
    if (command.size() <= bound) return std::string(command);
    std::size_t cut = bound;
    while (cut > 0 && (static_cast<unsigned char>(command[cut]) & 0xC0) == 0x80) --cut;
    int64_t more = 0;
    // Counts the code points in the dropped tail by counting its non-continuation bytes. A
    // 1200-byte ASCII line keeps 1000 bytes and ends "… (200 more characters)".
    for (std::size_t at = cut; at < command.size(); ++at)
        if ((static_cast<unsigned char>(command[at]) & 0xC0) != 0x80) ++more;
    return join({command.substr(0, cut), "… (", counted(more, "more character", "more characters"), ")"});
}

// The count is grouped in the locale's format. The parenthesis about a temporary folder is added
// only when inTemporaryFolder is true.
std::string whyTooManyFiles(int64_t count, bool inTemporaryFolder) {
    return join({"Past the files checked one by one, its command line names ", grouped(count), " more",
                 inTemporaryFolder ? " (some in a temporary folder)" : "",
                 ", so nothing vouches for them. Check that you know it."});
}

std::string whyHiddenProgram(Text path) { return join({"The program sits in a hidden folder: ", path, "."}); }

std::string whyTemporaryProgram(Text path) {
    return join({"The program sits in a temporary folder, which honest startup items don't use: ", path, "."});
}

std::string whyTemporaryFile(Text path) {
    return join({"Its command line names ", path,
                 ", a file in a temporary folder, where any program can put a file of its own. Check that you know it."});
}

// Unlike agentLinkNowhere, which shows its target whole, this bounds the target with
// shownCommandPart; whyLinkLoops and whyLinkedIntoTemporary do the same.
std::string whyLinkNowhere(Text target) {
    return join({"The startup item is a link to ", shownCommandPart(target),
                 ", which isn't there, so nothing tells what it would start once something is put there."});
}

std::string whyLinkLoops(Text target) {
    return join({"The startup item is a link that leads round in a loop (", shownCommandPart(target),
                 "), so nothing tells what it would start."});
}

std::string whyLinkedIntoTemporary(Text target) {
    return join({"The startup item is a link to ", shownCommandPart(target),
                 ", in a temporary folder, where anyone may change what it starts."});
}

std::string whyUnreadJob(Text size) {
    return join({"Its file holds ", size,
                 ", far more than any startup item, so it couldn't be read whole and nothing vouches for what it runs."
                 " Check that you know it."});
}

// The flag picks the wording: true when the named path is itself a temporary folder, false when it
// lies inside one.
std::string whyTemporaryFolder(Text path, bool isTemporaryFolder) {
    return join({"Its command line names ", path, isTemporaryFolder ? ", a temporary folder" : ", a folder in a temporary folder",
                 ", where any program can put files of its own. Check that you know it."});
}

std::string whyTemporaryLibrary(Text path) {
    return join({"The library it has loaded sits in a temporary folder, which honest startup items don't use: ", path, "."});
}

std::string whyHiddenLibrary(Text path) { return join({"The library it has loaded sits in a hidden folder: ", path, "."}); }

// Follows a finding's first file, so the count covers only the further files that fail the same
// check.
std::string sameForMoreFiles(int64_t count) {
    return join({"The same holds for ", counted(count, "more file", "more files"), " its command line names."});
}

std::string whyLibraryProgram(Text path) {
    return join({"A launch agent starts a program inside your Library folder: ", path,
                 ". Many tools do this; check that you know it."});
}

std::string securityWatchTitle(Text check) { return join({"New item fails a check: ", check}); }

std::string securityWatchBody(Text name, Text severity) {
    return join({name, " just appeared (", severity, "). Open Orvo Clean's Security check to review it."});
}

std::string clamSwitch(Text path) { return join({"Also scan with ClamAV (", path, ")"}); }

std::string whyClam(Text signature, Text path) {
    return join({"ClamAV matched the signature ", signature, " in ", path, "."});
}

std::string clamFailed(Text error) { return join({"ClamAV couldn't run: ", error}); }

std::string clamPlaceFailed(Text error) {
    return join({"ClamAV couldn't check it: the links for names it can't take as they are couldn't be made (", error,
                 ")"});
}

// The description appears in parentheses, and the author after ", by ", each only when present.
// With rule R, description D, no author and path P, it reads "P matches the detection rule R (D).
// Rules from …".
std::string whyKnownMalware(Text rule, OptionalText author, OptionalText description, Text path) {
    return join({path, " matches the detection rule ", rule, description ? " (" : "", description.value_or(""),
                 description ? ")" : "", author ? ", by " : "", author.value_or(""),
                 ". Rules from signature-base, Detection Rule License 1.1."});
}

// Zero gives the bare heading; otherwise the count is written in plain digits, so 3 gives "Updates
// available (3)".
std::string updaterUpdatesHeader(int64_t n) {
    if (n == 0) return "Updates available";
    return join({"Updates available (", digits(n), ")"});
}

// word picks the verb along with the noun, so 1 gives "1 app is up to date." and 2 gives "2 apps
// are up to date."
std::string updaterUpToDate(int64_t n) { return join({grouped(n), " ", word(n, "app is", "apps are"), " up to date."}); }

std::string updaterCouldntCheck(Text error) { return join({"couldn't check (", error, ")"}); }
std::string helperUnreachable(Text error) { return join({"The helper didn't answer (", error, ")."}); }
std::string privacyPlace(Text browser, Text profile) { return join({browser, ", ", profile}); }
// The program's file name is set inside the quoted command the user is told to run as root.
std::string helperStoppedNoSystemd(Text program) {
    return join({"The helper is installed but stopped, and systemd, which would start it, isn't running on this "
                 "system. As root, run \"setsid -f ",
                 program, "\" to start it, then press Refresh."});
}

// Without an identifier the parentheses are left out, and the sentence reads "… found by its
// identifier and name."
std::string appReason(OptionalText identifier) {
    return join({"An installed app. Its related files in your Library are found by its identifier",
                 identifier ? " (" : "", identifier.value_or(""), identifier ? ")" : "", " and name."});
}

std::string strongByID(Text identifier) { return join({"Named by the app's identifier ", identifier, "."}); }
std::string strongByAgent(Text app) { return join({"A launch agent that names ", app, " as its app."}); }

std::string strongBySystemID(Text identifier) {
    return join({"System-wide trace in /Library named by the app's identifier ", identifier, "."});
}

std::string strongBySystemDaemon(Text identifier) {
    return join({"System-wide launch service in /Library referencing ", identifier, "."});
}

// The name sits in curly quotes, and the sentence marks the match as weak so the user checks it
// before removing.
std::string weakByName(Text name) {
    return join({"Its name contains the app's name “", name, "”. A weak match: check it before removing."});
}

namespace {
// The shared tail of every remnant sentence. Its leading full stop ends the clause before it:
// remnantCache("x") gives "Cache folder named x. No installed app has this identifier."
constexpr std::string_view noInstalledApp = ". No installed app has this identifier.";
}

std::string remnantContainer(Text identifier) { return join({"Sandbox container of ", identifier, noInstalledApp}); }
std::string remnantPrefs(Text identifier) { return join({"Settings file of ", identifier, noInstalledApp}); }

std::string remnantSupport(Text identifier) {
    return join({"Application Support folder named ", identifier, noInstalledApp});
}

std::string remnantCache(Text identifier) { return join({"Cache folder named ", identifier, noInstalledApp}); }

std::string remnantState(Text identifier) {
    return join({"Saved application state of ", identifier, noInstalledApp});
}

std::string remnantHTTP(Text identifier) { return join({"HTTP storage folder of ", identifier, noInstalledApp}); }
std::string remnantWebKit(Text identifier) { return join({"WebKit data of ", identifier, noInstalledApp}); }
std::string remnantLogs(Text identifier) { return join({"Log folder of ", identifier, noInstalledApp}); }

std::string remnantScripts(Text identifier) {
    return join({"Application Scripts folder of ", identifier, noInstalledApp});
}

std::string installerZip(Text app) { return join({"An archive holding only the app “", app, "”."}); }

// counted supplies the number together with "month" or "months".
std::string notOpenedFor(int64_t n) { return join({"Not opened for ", counted(n, "month", "months")}); }

// An absent program is worded "an unnamed program"; the when text opens the sentence as its own
// clause.
std::string agentRuns(Text when, OptionalText program) {
    return join({when, ". Runs ", program.value_or("an unnamed program"), "."});
}

std::string agentTooLargeToRead(Text size) {
    return join({"This file holds ", size,
                 ", far more than any startup item, so it couldn't be read whole. It may still start something, and what "
                 "that is wasn't checked. Check that you know it."});
}

std::string linkedTo(Text target) { return join({"A link to ", target, "."}); }

std::string agentLinkNowhere(Text target) {
    return join({"This file is a link to ", target, ", which isn't there, so it starts nothing. You can remove it."});
}

std::string agentLinkLoops(Text target) {
    return join({"This file is a link that leads round in a loop (", target, "), so it starts nothing. You can remove it."});
}

// Joins the named programs with ", ". An empty list gives the shorter sentence that names none.
std::string agentRunsUntold(Text when, const std::vector<std::string>& programs) {
    std::string named;
    for (const auto& program : programs) named += (named.empty() ? "" : ", ") + program;
    if (named.empty()) return join({when, ". Runs a command line that doesn't tell which program it starts."});
    return join({when, ". Runs a command line that doesn't tell which program it starts; it names ", named, "."});
}

std::string agentCommandFrom(Text dropIn) { return join({"Its command is set in the drop-in ", dropIn, "."}); }

std::string belongsTo(Text app) { return join({"Belongs to ", app, "."}); }
// The launchd code is written in plain digits, not in the locale's grouped format; launchdRefused
// writes its code the same way.
std::string launchdCouldntLoad(int32_t code) { return join({"launchd couldn't load it (", digits(code), ")"}); }
std::string launchdRefused(int32_t code) { return join({"launchd refused the change (", digits(code), ")"}); }
// Joins the before and after texts with an arrow and adds no wording of its own, so both arrive
// already worded.
std::string statusChange(Text before, Text after) { return join({before, " → ", after}); }
std::string wasStopped(Text status) { return join({"was ", status, "; stopped before moving"}); }
std::string upToDate(Text version) { return join({"Orvo Clean ", version, " is the latest version."}); }
std::string updateAvailable(Text version) { return join({"Orvo Clean ", version, " is available."}); }
std::string updateCurrentVersion(Text version) { return join({"Installed version ", version}); }

} // namespace orvo::S
