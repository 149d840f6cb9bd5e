#pragma once
// Which Flatpak app a file on disk belongs to. An installation keeps each app's
// deployments under app/<app id>/<arch>/<branch>/<commit>/ and its launchers under
// exports/bin/<app id>; the remote a deployment came from is the first text of its
// "deploy" record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvo::platform {

struct FlatpakApp {
    std::string appID;                 // "org.example.Editor"
    std::optional<std::string> remote; // "flathub"; absent when the deployment doesn't say
    friend bool operator==(const FlatpakApp&, const FlatpakApp&) = default;
};

// The app whose deployment or launcher holds `path` (a resolved path) in one of
// the installations (their folders resolved too); absent for anything else.
std::optional<FlatpakApp> flatpakAppHolding(const std::filesystem::path& path,
                                            const std::vector<std::filesystem::path>& installations);

// What the deployment in folder `deployment` (app/<id>/<arch>/<branch>/<commit>)
// takes on disk, in bytes, as Flatpak recorded it when it deployed it; absent
// when its record can't be read.
std::optional<std::uint64_t> flatpakInstalledSize(const std::filesystem::path& deployment);

// This system's installations: the system-wide one and the user's own.
std::vector<std::filesystem::path> flatpakInstallations();

} // namespace orvo::platform
