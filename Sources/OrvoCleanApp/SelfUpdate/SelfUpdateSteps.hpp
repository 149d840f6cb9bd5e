#pragma once
// The steps of one self-update install that run off the main thread: the
// download, the digest, the unpacking and proving of the bundle, the choice
// between a swap in place and a manual install, and the staging or the copy
// into the Downloads folder. Blocking; every step works on copies of what the
// manager handed over, so the manager may be gone by the time they end.

#include "OrvoCleanApp/SelfUpdate/SelfUpdateManager.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orvo::SelfUpdateSteps {

using URL = std::filesystem::path;

// What one install works with.
struct Job {
    UpdateCheck::ReleaseInfo info; // with its archive address and digest
    URL folder;                    // the install's own private temporary folder
    URL target;                    // the running bundle, links resolved
    std::vector<platform::BundleSignature::PublicKey> trustedKeys;
    SelfUpdateManager::PlacementFacts placement;
    platform::ProcessRunner run;
    std::function<std::optional<URL>()> downloadsFolder;
    std::optional<URL> certificateAuthorities;
};

// How the steps tell the manager where they are; called on the worker.
struct Reports {
    std::function<void(double fraction)> progress;
    std::function<void()> verifying;
};

// How the steps ended.
struct Proven {
    enum class Kind { failed, staged, manual, cancelled };
    Kind kind = Kind::failed;
    std::string message; // failed: for the user
    URL location;        // staged: the staged copy; manual: the archive to open
    URL target;          // staged: the bundle it replaces
};

// "OrvoClean-" + version + ".tar.xz": the downloaded archive's name.
std::string archiveName(const std::string& version);

// Streams the https address into `file`: the exact scheme "https" or the text
// "isn't secure"; a reply other than 200 is "didn't answer"; a declared or
// received size over the limit fails verification. Fractions are reported
// when the reply declared its length, each at least a hundredth past the last.
void download(const std::string& url, const URL& file, const std::optional<URL>& certificateAuthorities,
              std::stop_token stop, const std::function<void(double)>& progress);

// Unpacks the archive into `mountPoint` (an empty private folder), makes that
// folder read-only, proves the OrvoClean.app at its top, decides the
// placement and, when the target may be replaced, stages the copy beside it.
// The unpacked tree is removed on every way out. The staged copy, or nothing
// when the install must be manual; throws on any failure.
std::optional<URL> verifyAndStage(const URL& mountPoint, const URL& archive, const std::string& version,
                                  const std::string& team, const URL& target,
                                  const std::vector<platform::BundleSignature::PublicKey>& trustedKeys,
                                  const SelfUpdateManager::PlacementFacts& placement,
                                  const platform::ProcessRunner& run);

// Copies the verified bundle at `app` beside `target` under a hidden name and
// proves the copy; removes it and throws when either fails.
URL stage(const URL& app, const URL& target, const std::string& version, const std::string& team,
          const std::vector<platform::BundleSignature::PublicKey>& trustedKeys, const platform::ProcessRunner& run);

// Where a manual install leaves the archive in `downloads`: its own name, or,
// when that is taken, the name with "-" and eight characters of a new UUID.
URL manualDestination(const URL& downloads, const std::string& version);

// Every step in order; the install's folder is removed on failure and once
// nothing in it is needed any more.
Proven prove(const Job& job, const Reports& reports, std::stop_token stop);

// Undoes what a result left behind when no one takes it over.
void discard(const Proven& proven, const URL& folder);

// Removes the item and everything in it, ignoring errors.
void removeQuietly(const URL& item);

} // namespace orvo::SelfUpdateSteps
