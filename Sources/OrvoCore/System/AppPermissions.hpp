#pragma once
// Which apps hold which privacy permissions, and the reset of one app's answer
// for one kind of permission, so that the desktop asks the app again. Nothing
// here grants or refuses a permission.
//
// This system keeps the answers that apps were given through the desktop
// portals in the portal permission store, which PortalPermissions lists with
// `flatpak permissions` and resets with `flatpak permission-remove`; that is
// what PermissionSource::live() uses. The store has its own categories (its
// tables: devices, location, notifications, ...), and a grant is shown under
// its table. Without flatpak it answers that there is no store here.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "OrvoCore/System/Snapshots.hpp"
#include "Platform/Date.hpp"
#include "Platform/Hashing.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// A kind of permission as a store keeps it.
struct PermissionService {
    std::string id;          // the kind's name in its store
    std::string title;       // display name
    std::string resetName;   // the name the store's reset tool expects
    std::string pane;        // the group it is listed under (the portal store's table)
    bool systemWide = false; // also kept in a list for all users, which is not read here

    friend bool operator==(const PermissionService&, const PermissionService&) = default;
};

struct PermissionGrant {
    PermissionService service;
    std::string client;           // the app: an identifier or a path, as stored
    bool isBundleID = false;      // the client is an identifier, not a path
    std::optional<bool> allowed;  // absent for any answer other than allowed or denied
    std::optional<Date> modified; // when the answer last changed
    // The store's own answer when it is neither allowed nor denied ("ask",
    // "read, write"); absent where the store has none to show.
    std::optional<std::string> answer;

    // "<service id>|<client>": not unique when one app holds several grants of
    // one service (automation of several target apps).
    std::string id() const { return service.id + "|" + client; }

    friend bool operator==(const PermissionGrant&, const PermissionGrant&) = default;
};

namespace PermissionReader {

struct Listing {
    enum class Kind { full, fallback };
    Kind kind = Kind::full;
    std::vector<PermissionGrant> grants; // full: every grant read
    std::string reason;                  // fallback: why the store could not be read

    static Listing full(std::vector<PermissionGrant> grants) { return {Kind::full, std::move(grants), {}}; }
    static Listing fallback(std::string reason) { return {Kind::fallback, {}, std::move(reason)}; }

    friend bool operator==(const Listing&, const Listing&) = default;
};

} // namespace PermissionReader

namespace PortalPermissions {

inline constexpr std::string_view flatpak = "/usr/bin/flatpak";
// Why there is nothing to list where flatpak isn't installed.
inline constexpr std::string_view notAvailable =
    "Not available on this system: Flatpak isn't installed, so there is no permission store to read.";

// The kind of permission one entry of the store stands for: id "<table>/<object>",
// title the object as the store names it ("camera"), `resetName` the object
// (what the reset tool expects), `pane` the table (the store's category).
PermissionService storeEntry(std::string_view table, std::string_view object);
// Whether `service` is an entry of this store.
bool isStoreEntry(const PermissionService& service);
// The heading a table is shown under: a plain name for the portals' usual
// tables, the table's own name for any other.
std::string tableTitle(std::string_view table);

// The grants in the output of `flatpak permissions` (one line per table,
// object and app, tab-separated, the answers comma-separated), sorted by kind
// then app: every line that names an app, whatever its
// table. "yes" allows and "no" denies; a location answer allows at any
// accuracy but "NONE". Any other answer is kept as the store has it.
std::vector<PermissionGrant> parse(std::string_view listing);

// The store's grants. Never throws: without flatpak the fallback says
// `notAvailable`; a store that can't be reached gives a sentence ending in
// flatpak's error text.
PermissionReader::Listing read(const SnapshotLister::Runner& run = SnapshotLister::toolRunner());

// "permission-remove", the table, the object, the app: the app's answer for
// that one entry is forgotten, the others stay. Throws NotAvailableOnThisSystemError
// for a kind that is not an entry of the store, UserError for an app as reset
// refuses it.
std::vector<std::string> resetArguments(const PermissionService& service, const std::string& app);

// Runs flatpak with resetArguments and returns its output; the runner's
// errors pass through unchanged.
std::string reset(const PermissionService& service, const std::string& app,
                  const SnapshotLister::Runner& run = SnapshotLister::toolRunner());

} // namespace PortalPermissions

// The store the permissions screen reads and resets.
struct PermissionSource {
    std::function<PermissionReader::Listing()> read;
    std::function<std::string(const PermissionService& service, const std::string& client)> reset;

    // The portal permission store through flatpak.
    static PermissionSource portal(SnapshotLister::Runner run = SnapshotLister::toolRunner());
    // This system's: the portal store.
    static PermissionSource live() { return portal(); }
};

} // namespace orvo

template <>
struct std::hash<orvo::PermissionService> {
    std::size_t operator()(const orvo::PermissionService& s) const noexcept {
        std::size_t seed = 0;
        orvo::hashField(seed, s.id);
        orvo::hashField(seed, s.title);
        orvo::hashField(seed, s.resetName);
        orvo::hashField(seed, s.pane);
        orvo::hashField(seed, s.systemWide);
        return seed;
    }
};

template <>
struct std::hash<orvo::PermissionGrant> {
    std::size_t operator()(const orvo::PermissionGrant& g) const noexcept {
        std::size_t seed = std::hash<orvo::PermissionService>{}(g.service);
        orvo::hashField(seed, g.client);
        orvo::hashField(seed, g.isBundleID);
        orvo::hashField(seed, g.allowed);
        orvo::hashField(seed, g.modified ? std::optional<double>(g.modified->secondsSinceReferenceDate) : std::nullopt);
        orvo::hashField(seed, g.answer);
        return seed;
    }
};
