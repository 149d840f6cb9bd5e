/*
 * Reads a macOS privacy database and resets its answers through tccutil, working from a fixed
 * table of privacy services. services() is that table, and panes() and service() are derived from
 * it. read() keeps only database rows whose service the table knows, so the table decides both
 * what is reported and how it is titled. read() probes the access table's columns before it
 * queries, which lets it handle answers stored as auth_value or as allowed, with or without a
 * modification date. source() binds read and reset to one database path and one runner as a
 * PermissionSource.
 */
#include "Support/Core/MacOSPermissions.hpp"

#include "OrvoCore/Services/SQLiteReader.hpp"
#include "OrvoCore/Text/Fixed/AppPermissions.hpp"
#include "Platform/Errors.hpp"
#include "Platform/TextServices.hpp"

#include <charconv>
#include <set>
#include <unistd.h>

namespace orvo::MacOSPermissions {

namespace {

PermissionService row(const char* id, const char* title, const char* tccutilName, const char* pane, bool systemWide) {
    return PermissionService{id, title, tccutilName, pane, systemWide};
}

// A decimal integer as the platform's integer parser reads it: an optional sign,
// digits, nothing else.
std::optional<int64_t> integer(std::string_view text) {
    // from_chars rejects a leading '+', so one is stripped first, but only when a digit-like
    // character could follow. For example, "+42" reads as 42, while "+" alone and "+-1" keep the
    // '+' and fail.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The same sign rule as integer, for the modification dates the database stores as seconds.
std::optional<double> number(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Runs before anything is spawned, so an empty identifier or one starting with '-' never reaches
// tccutil.
void checkClient(const std::string& client) {
    if (client.empty()) throw UserError("An app must be named to reset its permission.");
    if (client.front() == '-') throw UserError(platform::inQuotes(client) + " isn't an app identifier.");
}

} // namespace

// Fields per row: id, title, tccutil reset name, settings pane, and a flag. Five rows share the
// pane FilesAndFolders, which is why panes() yields fewer entries than this table.
const std::vector<PermissionService>& services() {
    static const std::vector<PermissionService> table{
        row("kTCCServiceCamera", "Camera", "Camera", "Camera", false),
        row("kTCCServiceMicrophone", "Microphone", "Microphone", "Microphone", false),
        row("kTCCServiceScreenCapture", "Screen Recording", "ScreenCapture", "ScreenCapture", true),
        row("kTCCServiceAccessibility", "Accessibility", "Accessibility", "Accessibility", true),
        row("kTCCServiceSystemPolicyAllFiles", "Full Disk Access", "SystemPolicyAllFiles", "AllFiles", true),
        row("kTCCServiceSystemPolicyDesktopFolder", "Files and Folders", "SystemPolicyDesktopFolder",
            "FilesAndFolders", false),
        row("kTCCServiceSystemPolicyDocumentsFolder", "Files and Folders", "SystemPolicyDocumentsFolder",
            "FilesAndFolders", false),
        row("kTCCServiceSystemPolicyDownloadsFolder", "Files and Folders", "SystemPolicyDownloadsFolder",
            "FilesAndFolders", false),
        row("kTCCServiceSystemPolicyRemovableVolumes", "Files and Folders", "SystemPolicyRemovableVolumes",
            "FilesAndFolders", false),
        row("kTCCServiceSystemPolicyNetworkVolumes", "Files and Folders", "SystemPolicyNetworkVolumes",
            "FilesAndFolders", false),
        row("kTCCServiceAddressBook", "Contacts", "AddressBook", "Contacts", false),
        row("kTCCServiceCalendar", "Calendars", "Calendar", "Calendars", false),
        row("kTCCServiceReminders", "Reminders", "Reminders", "Reminders", false),
        row("kTCCServicePhotos", "Photos", "Photos", "Photos", false),
        row("kTCCServiceLocation", "Location", "Location", "LocationServices", false),
        row("kTCCServiceAppleEvents", "Automation", "AppleEvents", "Automation", false),
        row("kTCCServiceListenEvent", "Input Monitoring", "ListenEvent", "ListenEvent", true),
        row("kTCCServiceBluetoothAlways", "Bluetooth", "BluetoothAlways", "Bluetooth", false),
        row("kTCCServiceSpeechRecognition", "Speech Recognition", "SpeechRecognition", "SpeechRecognition", false),
        row("kTCCServiceDeveloperTool", "Developer Tools", "DeveloperTool", "DevTools", false),
    };
    return table;
}

const std::vector<PermissionService>& panes() {
    static const std::vector<PermissionService> firstOfEachPane = [] {
        std::vector<PermissionService> out;
        std::set<std::string> seen;
        for (const auto& service : services()) {
            // set::insert reports true only for a pane not seen before, so each pane keeps its
            // first service in table order.
            if (seen.insert(service.pane).second) out.push_back(service);
        }
        return out;
    }();
    return firstOfEachPane;
}

// Linear scan that returns a copy of the first row whose id matches exactly.
std::optional<PermissionService> service(std::string_view id) {
    for (const auto& service : services()) {
        if (service.id == id) return service;
    }
    return std::nullopt;
}



// Builds the listing in two stages. First it queries inside a try so that any SQLiteReader failure
// becomes a layout-changed fallback, then it converts the rows outside the try.
PermissionReader::Listing read(const URL& db) {
    using PermissionReader::Listing;
    // The readability probe comes before opening, so a file that cannot be read gets the Full Disk
    // Access reason instead of the layout reason.
    if (::access(db.c_str(), R_OK) != 0) return Listing::fallback(std::string(S::permNeedsFDA));
    const auto layoutChanged = [] { return Listing::fallback(std::string(S::permLayoutChanged)); };
    std::vector<SQLiteReader::Row> rows;
    bool answerIsAuthValue = false;
    try {
        SQLiteReader reader(db);
        std::set<std::string> columns;
        // Each table_info row describes one column, and its second value is the column name. Rows
        // with a null name are skipped.
        for (const auto& column : reader.rows("PRAGMA table_info(access)")) {
            if (column.size() >= 2 && column[1]) columns.insert(*column[1]);
        }
        // Without service, client and client_type there is nothing to report, so such a database
        // counts as a layout the reader doesn't know.
        if (!columns.contains("service") || !columns.contains("client") || !columns.contains("client_type"))
            return layoutChanged();
        // The query is made of fixed names only: those of the columns found.
        std::string answerColumn;
        // auth_value is preferred when both columns exist. answerIsAuthValue records the choice
        // because the two columns encode the answer differently below.
        if (columns.contains("auth_value")) {
            answerColumn = "auth_value";
            answerIsAuthValue = true;
        } else if (columns.contains("allowed")) {
            answerColumn = "allowed";
        } else {
            return layoutChanged();
        }
        // A literal NULL stands in for a missing date column, so every row still has five values
        // and the width check below holds.
        const std::string dateColumn = columns.contains("last_modified") ? "last_modified" : "NULL";
        // ORDER BY service, client gives the sort order the listing promises, by the database's
        // own text collation.
        rows = reader.rows("SELECT service, client, client_type, " + answerColumn + ", " + dateColumn +
                           " FROM access ORDER BY service, client");
    } catch (const SQLiteReader::Failure&) {
        return layoutChanged();
    }

    std::vector<PermissionGrant> grants;
    for (const auto& values : rows) {
        // Rows of the wrong width or with a null service or client are dropped rather than failing
        // the whole listing.
        if (values.size() != 5 || !values[0] || !values[1]) continue;
        auto known = service(*values[0]);
        if (!known) continue;
        // The third field is true only when client_type reads exactly "0"; a null or any other
        // value gives false. allowed and modified start absent.
        PermissionGrant grant{std::move(*known), *values[1], values[2] == "0", std::nullopt, std::nullopt};
        const auto answer = values[3] ? integer(*values[3]) : std::nullopt;
        // An auth_value of 2 means allowed and 0 means denied. Any other value, a null or text
        // that isn't an integer leaves allowed absent.
        if (answerIsAuthValue) {
            if (answer == 2) grant.allowed = true;
            else if (answer == 0) grant.allowed = false;
        } else if (answer) {
            grant.allowed = *answer != 0;
        }
        // A date that doesn't parse as a number leaves modified absent instead of dropping the
        // grant.
        if (values[4]) {
            if (const auto seconds = number(*values[4])) grant.modified = Date::fromUnix(*seconds);
        }
        grants.push_back(std::move(grant));
    }
    return Listing::full(std::move(grants));
}

// tccutil takes the service's reset name, which can differ from its id, e.g. "Calendar" for
// kTCCServiceCalendar.
std::vector<std::string> resetArguments(const PermissionService& service, const std::string& bundleID) {
    return {"reset", service.resetName, bundleID};
}

std::string reset(const PermissionService& service, const std::string& bundleID, const SnapshotLister::Runner& run) {
    // The check comes first, so a refused identifier throws before run is called.
    checkClient(bundleID);
    return run("/usr/bin/tccutil", resetArguments(service, bundleID));
}

// db is captured by value and the runner is moved into the reset closure, so the source outlives
// its arguments.
PermissionSource source(const URL& db, SnapshotLister::Runner run) {
    return PermissionSource{
        .read = [db] { return read(db); },
        .reset = [run = std::move(run)](const PermissionService& service, const std::string& client) {
            return reset(service, client, run);
        },
    };
}

} // namespace orvo::MacOSPermissions
