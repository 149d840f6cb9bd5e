#pragma once
// The store of this system, for the update check of other apps: the package
// manager. A desktop entry belongs to the dpkg package that installed it or to
// the Flatpak app that exports it; the installed version is the package's, the
// version on offer is the candidate of the local package lists (apt-cache policy,
// no network) or the update a Flatpak remote offers (flatpak remote-ls, which
// needs the network). Every command goes through the injected process runner and
// is asked about all packages at once.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/ProcessRunner.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// True for a version as dpkg writes one: an optional numeric epoch and ":", an
// upstream part that starts with a digit, an optional "-" revision; letters,
// digits and . + ~ - only.
bool isDebianVersion(std::string_view version);
// Negative, zero or positive as `a` is older than, the same as or newer than `b`
// in dpkg's ordering ("1.0~rc1" before "1.0", "1:0.9" after "2.0"). Both must be
// Debian versions.
int compareDebianVersions(std::string_view a, std::string_view b);

struct PackageManager {
    struct Package {
        enum class Kind { dpkg, flatpak };
        Kind kind = Kind::dpkg;
        std::string name; // "vim-common", "libfoo:amd64"; for Flatpak the app id
        friend auto operator<=>(const Package&, const Package&) = default;
    };

    // What the package manager offers, for the packages it was asked about.
    struct Offers {
        std::map<std::string, std::string> debian;  // package -> candidate version; none: not listed
        std::optional<std::string> debianFailure;   // why the package lists could not be asked
        std::map<std::string, std::string> flatpak; // app id -> version of the update on offer
        std::optional<std::string> flatpakFailure;  // why the remotes could not be asked
    };

    platform::ProcessRunner runner;
    std::string dpkgQuery = "/usr/bin/dpkg-query";
    std::string aptCache = "/usr/bin/apt-cache";
    std::string flatpakTool = "/usr/bin/flatpak";
    // apt-cache words its listing in the user's language; it is read in the C locale.
    std::string env = "/usr/bin/env";
    // Where Flatpak apps are deployed, folders resolved (flatpakInstallations()).
    std::vector<URL> flatpakInstallations;

    // This system's tools and installations.
    static PackageManager live();

    // The package behind each desktop entry, in the order given; absent for one that
    // no package installed. Runs dpkg-query once, and only for entries that are no
    // Flatpak export.
    std::vector<std::optional<Package>> owners(const std::vector<URL>& entries) const;
    // The installed version of each package that has one: dpkg-query once for the
    // dpkg packages, flatpak list once for the Flatpak apps.
    std::map<Package, std::string> installedVersions(const std::vector<Package>& packages) const;
    // What is on offer for the packages: apt-cache policy once, flatpak remote-ls
    // --updates once (nothing listed there: no update).
    Offers offers(const std::vector<Package>& packages) const;
};

} // namespace orvo
