/*
 * Reads the portal permission store by running flatpak, and parses its tab-separated listing into
 * grants sorted by service id, then app. It also builds and runs the flatpak command that removes
 * one app's answer for one entry. Every grant's service comes from storeEntry, and resetArguments
 * accepts only services of that shape, where the id is the pane, a slash, then resetName. The
 * runner is injected throughout: read turns its failures into a fallback Listing, while reset lets
 * them propagate. PermissionSource::portal wraps both in function objects.
 */
#include "OrvoCore/System/AppPermissions.hpp"

#include "Platform/Errors.hpp"
#include "Platform/TextServices.hpp"

#include <algorithm>

namespace orvo {

namespace {

// Tools take a leading "-" for an option, and an empty identifier resets the
// answers of every app: neither may reach a reset.
void checkClient(const std::string& client) {
    // The empty check comes first; a name like "-a" is then refused with the name in quotes.
    if (client.empty()) throw UserError("An app must be named to reset its permission.");
    if (client.front() == '-') throw UserError(platform::inQuotes(client) + " isn't an app identifier.");
}

void sortGrants(std::vector<PermissionGrant>& grants) {
    // A stable sort, so grants with equal service id and app keep the listing's order.
    std::stable_sort(grants.begin(), grants.end(), [](const PermissionGrant& a, const PermissionGrant& b) {
        if (a.service.id != b.service.id) return a.service.id < b.service.id;
        return a.client < b.client;
    });
}

} // namespace

namespace PortalPermissions {

PermissionService storeEntry(std::string_view table, std::string_view object) {
    // Example: table "devices" and object "camera" give id "devices/camera", title and resetName
    // "camera", pane "devices", and not system-wide.
    return PermissionService{std::string(table) + "/" + std::string(object), std::string(object), std::string(object),
                             std::string(table), false};
}

bool isStoreEntry(const PermissionService& service) {
    // Matches exactly the shape storeEntry builds. Requiring a non-empty pane stops an id like
    // "/camera" from passing.
    return !service.pane.empty() && service.id == service.pane + "/" + service.resetName;
}

std::string tableTitle(std::string_view table) {
    static constexpr std::pair<std::string_view, std::string_view> titles[] = {
        {"devices", "Devices"},
        {"location", "Location"},
        {"notifications", "Notifications"},
        {"background", "Running in the background"},
        {"screenshot", "Screenshots"},
        {"screencast", "Screen sharing"},
        {"remote-desktop", "Remote desktop"},
        {"documents", "Documents"},
        {"desktop-used-apps", "Apps chosen to open files"},
        {"wallpaper", "Wallpaper"},
        {"inhibit", "Keeping the session awake"},
    };
    // A linear search of the fixed table; an unknown table is shown under its own name.
    for (const auto& [name, title] : titles)
        if (name == table) return std::string(title);
    return std::string(table);
}

std::vector<PermissionGrant> parse(std::string_view listing) {
    std::vector<PermissionGrant> grants;
    for (auto line : platform::split(listing, '\n', true)) {
        // Drops the carriage return that CRLF line endings leave behind.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Table, object, app, answers, data; trailing empty fields are cut off.
        const auto fields = platform::split(line, '\t', true);
        // Skips any line that lacks a table, object or app.
        if (fields.size() < 3 || fields[0].empty() || fields[1].empty() || fields[2].empty()) continue;
        // Every grant is marked as an identifier and gets no modified date, since the listing
        // carries none.
        PermissionGrant grant{storeEntry(fields[0], fields[1]), std::string(fields[2]), true, std::nullopt,
                              std::nullopt};
        const auto answers = fields.size() > 3 && !fields[3].empty() ? platform::split(fields[3], ',', true)
                                                                     : std::vector<std::string_view>{};
        const auto first = answers.empty() ? std::string_view() : answers.front();
        if (fields[0] == "location") {
            static constexpr std::string_view accuracies[] = {"COUNTRY", "CITY", "NEIGHBORHOOD", "STREET", "EXACT"};
            // Location answers are accuracy levels. "NONE" denies, any of the five listed levels
            // allows, and anything else leaves allowed absent.
            if (first == "NONE") grant.allowed = false;
            else if (std::find(std::begin(accuracies), std::end(accuracies), first) != std::end(accuracies))
                grant.allowed = true;
        } else if (answers.size() == 1 && first == "yes") {
            grant.allowed = true;
        } else if (answers.size() == 1 && first == "no") {
            grant.allowed = false;
        }
        // `!grant.allowed` tests the optional for absence, so the text is kept only for undecided
        // grants. "ask" gives answer "ask", while "no" gives allowed false and no text. Empty
        // pieces are skipped in the join.
        if (!grant.allowed && !answers.empty()) {
            std::string text;
            for (const auto& one : answers) {
                if (one.empty()) continue;
                if (!text.empty()) text += ", ";
                text += one;
            }
            if (!text.empty()) grant.answer = std::move(text);
        }
        grants.push_back(std::move(grant));
    }
    sortGrants(grants);
    return grants;
}

PermissionReader::Listing read(const SnapshotLister::Runner& run) {
    using PermissionReader::Listing;
    const std::string unreadable = "The permission store couldn't be read: ";
    try {
        return Listing::full(parse(run(std::string(flatpak), {"permissions"})));
    } catch (const ToolStartError& e) {
        // A missing flatpak gets the fixed notAvailable sentence; other start failures carry the
        // error text.
        return Listing::fallback(e.toolIsMissing() ? std::string(notAvailable) : unreadable + e.what());
    } catch (const std::exception& e) {
        return Listing::fallback(unreadable + e.what());
    }
}

std::vector<std::string> resetArguments(const PermissionService& service, const std::string& app) {
    // The kind is checked before the app, so a kind outside the store is reported even when the
    // app name is also bad.
    if (!isStoreEntry(service)) throw NotAvailableOnThisSystemError("Resetting the " + service.title + " permission");
    checkClient(app);
    // Example: devices/camera for an app gives {"permission-remove", "devices", "camera", app}.
    return {"permission-remove", service.pane, service.resetName, app};
}

std::string reset(const PermissionService& service, const std::string& app, const SnapshotLister::Runner& run) {
    return run(std::string(flatpak), resetArguments(service, app));
}

} // namespace PortalPermissions

PermissionSource PermissionSource::portal(SnapshotLister::Runner run) {
    // Both lambdas copy `run`, so the source stays usable after the caller's runner is gone.
    return PermissionSource{
        .read = [run] { return PortalPermissions::read(run); },
        .reset = [run](const PermissionService& service, const std::string& client) {
            return PortalPermissions::reset(service, client, run);
        },
    };
}

} // namespace orvo
