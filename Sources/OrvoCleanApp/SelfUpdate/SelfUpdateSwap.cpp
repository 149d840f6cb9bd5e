// Where an update may go, and the swap of a staged update once the application
// has quit.
#include "OrvoCleanApp/SelfUpdate/SelfUpdateManager.hpp"

#include "OrvoCleanApp/SelfUpdate/SelfUpdateSteps.hpp"
#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Errors.hpp"
#include "Platform/MountTable.hpp"
#include "Platform/PackageDatabase.hpp"
#include "Platform/Diagnostics.hpp"

#include <array>
#include <cstring>
#include <unistd.h>

namespace orvo {

namespace {

// Places the installed copy is never replaced from: the original platform's
// translocated and mounted copies, and this system's removable media and an
// AppImage's private mount.
constexpr std::string_view translocated = "/AppTranslocation/";
// Matched only at the start of the path, whereas translocated may appear anywhere in it.
constexpr std::array<std::string_view, 4> mountedPrefixes{"/Volumes/", "/media/", "/run/media/", "/tmp/.mount_"};

} // namespace

// The script waits up to 150 × 0.1 s = 15 s for the process to exit, and drops the staged copy if
// it is still running. It moves the target to the backup, then the staged copy to the target. If
// that second move fails, it moves the backup back. The backup is removed only once the new
// program exists, is executable and has been started.
const std::string& SelfUpdateManager::swapScript() {
    // Every path arrives as a positional argument and is only ever quoted, so no
    // name can be read as script text.
    static const std::string script = R"sh(PID="$1"; STAGED="$2"; TARGET="$3"; BACKUP="$4"
i=0
while kill -0 "$PID" 2>/dev/null && [ "$i" -lt 150 ]; do
  sleep 0.1
  i=$((i + 1))
done
if kill -0 "$PID" 2>/dev/null; then
  rm -rf -- "$STAGED"
  exit 1
fi
if ! mv -T -- "$TARGET" "$BACKUP"; then
  rm -rf -- "$STAGED"
  exit 1
fi
if ! mv -T -- "$STAGED" "$TARGET"; then
  mv -T -- "$BACKUP" "$TARGET" && rm -rf -- "$STAGED"
  exit 1
fi
PROGRAM="$TARGET/Contents/MacOS/OrvoClean"
if [ -f "$PROGRAM" ] && [ -x "$PROGRAM" ]; then
  "$PROGRAM" </dev/null >/dev/null 2>&1 &
  rm -rf -- "$BACKUP"
fi
)sh";
    return script;
}

bool SelfUpdateManager::mustInstallManually(const URL& target, const PlacementFacts& facts) {
    const std::string path = target.string();
    // Anything not named .app is installed manually, and so is any path under a translocated or
    // mounted location.
    if (target.extension() != ".app") return true;
    if (path.find(translocated) != std::string::npos) return true;
    for (auto prefix : mountedPrefixes)
        if (path.starts_with(prefix)) return true;
    const URL parent = target.parent_path();
    // The parent must be writable and not on a read-only mount, since the staged copy and the
    // swap's moves both live in it.
    if (!facts.isWritable(parent) || facts.isOnReadOnlyMount(parent)) return true;
    // What the package manager installed, it alone replaces.
    return facts.isInstalledByPackageManager(target);
}

SelfUpdateManager::PlacementFacts SelfUpdateManager::PlacementFacts::live() {
    PlacementFacts facts;
    // Only the write right to the folder is checked.
    facts.isWritable = [](const URL& folder) { return ::access(folder.c_str(), W_OK) == 0; };
    facts.isOnReadOnlyMount = [](const URL& folder) {
        // When no mount is found, the folder is not taken as read-only.
        auto mount = platform::mountHolding(folder.string());
        return mount && mount->isReadOnly;
    };
    facts.isInstalledByPackageManager = [](const URL& bundle) {
        auto packages = platform::livePackageDatabase();
        // The bundle is owned if the database names either its folder or its program file.
        return !packages->owners(bundle.string()).empty() ||
               !packages->owners((bundle / std::string(bundleProgram)).string()).empty();
    };
    return facts;
}

int SelfUpdateManager::run(const platform::ProcessRunner& runner, const std::string& tool,
                           const std::vector<std::string>& arguments) {
    std::vector<std::string> commandLine{tool};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    platform::ProcessOptions options;
    options.mergeOutput = true;
    // Output is merged and not used; only whether the tool started and its exit status decide.
    options.outputLimit = 0;
    const platform::ProcessResult result = runner(commandLine, options);
    if (!result.started)
        throw UserError("“" + tool + "” couldn't be started: " + std::strerror(result.startError) + ".");
    // A missing exit status or any nonzero one is a verification failure, so the value returned is
    // always 0.
    if (!result.exitStatus || *result.exitStatus != 0) throw UpdateCheck::Failure(std::string(S::updateVerifyFailed));
    return *result.exitStatus;
}

int SelfUpdateManager::launchSwapAndRelaunch(int pid, const URL& staged, const URL& target, const URL& backup) {
    // The script goes in as the -c text, "orvo-updater" becomes $0, and pid, staged, target and
    // backup become $1 to $4.
    return platform::startDetached({std::string(shell), "-c", swapScript(), "orvo-updater", std::to_string(pid),
                                    staged.string(), target.string(), backup.string()});
}

void SelfUpdateManager::cancelPendingSwap() {
    if (!pendingSwap_) return;
    // Copied before clearing, since setPendingSwap replaces what pendingSwap_ holds.
    PendingSwap swap = *pendingSwap_;
    setPendingSwap(std::nullopt);
    SelfUpdateSteps::removeQuietly(swap.staged);
    // The release is offered again as available.
    setState(State::available(swap.info));
}

void SelfUpdateManager::commitPendingSwapOnTerminate() {
    if (!pendingSwap_) return;
    PendingSwap swap = *pendingSwap_;
    // Cleared before launching, so a second terminate call starts no second swap.
    setPendingSwap(std::nullopt);
    try {
        environment_.launchSwap(environment_.processID(), swap.staged, swap.target, swap.backup);
    } catch (const std::exception& error) {
        // The application ends without updating; nothing is left beside it.
        diagnostics::warning("update", std::string("the update's swap couldn't start: ") + error.what());
        SelfUpdateSteps::removeQuietly(swap.staged);
    }
}

} // namespace orvo
