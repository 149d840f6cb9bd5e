#pragma once
// Who vouches for a program on disk, and whether that still holds. Here the
// system's package manager does the vouching: a program that an installed dpkg
// package put in place, and whose content still matches the checksum the package
// recorded, is part of the operating system (`apple`); one whose content no longer
// matches is `invalid`; a Flatpak app is vouched for by the remote it came from
// (`other`); a program no package owns is `unsigned`. The check never reaches
// the network, so `revocation` changes nothing.

#include "OrvoCore/Scan/ScanModel.hpp"
#include "Platform/PackageDatabase.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

struct SignatureStatus {
    enum class Case { developerID, other, invalid, unsigned_, adHoc, apple, revoked };
    Case kind = Case::unsigned_;
    std::optional<std::string> team;       // developerID, other
    std::optional<std::string> identifier; // other
    bool notarized = false;                // developerID
    std::string reason;                    // invalid: never empty

    static SignatureStatus developerID(std::optional<std::string> team, bool notarized) {
        return {Case::developerID, std::move(team), std::nullopt, notarized, {}};
    }
    static SignatureStatus other(std::optional<std::string> team, std::optional<std::string> identifier) {
        return {Case::other, std::move(team), std::move(identifier), false, {}};
    }
    static SignatureStatus invalid(std::string reason) {
        return {Case::invalid, std::nullopt, std::nullopt, false, std::move(reason)};
    }
    static SignatureStatus unsigned_() { return {Case::unsigned_}; }
    static SignatureStatus adHoc() { return {Case::adHoc}; }
    static SignatureStatus apple() { return {Case::apple}; }
    static SignatureStatus revoked() { return {Case::revoked}; }

    // Case and the payload of that case.
    friend bool operator==(const SignatureStatus& a, const SignatureStatus& b) {
        if (a.kind != b.kind) return false;
        switch (a.kind) {
        case Case::developerID: return a.team == b.team && a.notarized == b.notarized;
        case Case::other: return a.team == b.team && a.identifier == b.identifier;
        case Case::invalid: return a.reason == b.reason;
        default: return true;
        }
    }
};

namespace CodeSignature {

// Where the check looks: the system's root folder (a test's fake root), its
// package database, and its Flatpak installations (resolved folders).
struct Environment {
    URL root = "/";
    // Asked once per check; the live one reads the database once and shares it.
    std::function<std::shared_ptr<const platform::PackageDatabase>()> packages;
    std::function<std::vector<URL>()> flatpakInstallations;

    static const Environment& live();
};

// The status of the program at `url` (a bare executable, or a folder). Never throws.
SignatureStatus check(const URL& url, bool revocation);
SignatureStatus check(const URL& url, bool revocation, const Environment& environment);

} // namespace CodeSignature

} // namespace orvo
