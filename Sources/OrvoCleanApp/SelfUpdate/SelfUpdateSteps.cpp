/*
 * Runs one update install off the main thread. prove downloads the archive over https into the
 * install's folder, checks its SHA-256 digest, unpacks it and proves the bundle. It then either
 * stages a copy beside the running bundle or hands the archive over for a manual install. failWith
 * turns a failed step into UpdateCheck::Failure with a fixed user text, and prove turns every
 * std::exception and every cancellation into a Proven result. The unpacked tree is removed by
 * Unpacked on each way out, while discard removes what an untaken result leaves.
 */
#include "OrvoCleanApp/SelfUpdate/SelfUpdateSteps.hpp"

#include "OrvoCore/Text/Fixed/SelfUpdate.hpp"
#include "OrvoCore/Text/S.hpp"
#include "Platform/Errors.hpp"
#include "Platform/Http.hpp"
#include "Platform/Paths.hpp"
#include "Platform/ReleaseArchive.hpp"
#include "Platform/SafeRemove.hpp"
#include "Platform/UUID.hpp"

#include <algorithm>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace orvo::SelfUpdateSteps {

namespace {

using Manager = SelfUpdateManager;

// Marked noreturn so a branch can end with it; the text becomes the Failure's message, which prove
// passes to the user.
[[noreturn]] void failWith(std::string_view text) { throw UpdateCheck::Failure(std::string(text)); }

// The unpacked tree goes whatever happens after it was made; the "detach".
class Unpacked {
public:
    explicit Unpacked(URL folder) : folder_(std::move(folder)) {}
    // Gives the owner write rights back first: verifyAndStage makes the folder 0500, and without
    // write permission its top entries could not be unlinked.
    ~Unpacked() {
        ::chmod(folder_.c_str(), 0700);
        removeQuietly(folder_);
    }
    // Not copyable, so the tree is removed exactly once.
    Unpacked(const Unpacked&) = delete;
    Unpacked& operator=(const Unpacked&) = delete;

private:
    URL folder_;
};

} // namespace

std::string archiveName(const std::string& version) { return "OrvoClean-" + version + ".tar.xz"; }

void download(const std::string& url, const URL& file, const std::optional<URL>& certificateAuthorities,
              std::stop_token stop, const std::function<void(double)>& progress) {
    // Only the exact scheme "https" passes; a missing scheme or any other fails before any
    // connection is made.
    if (platform::schemeOfURL(url) != std::optional<std::string>("https")) failWith(S::updateNotSecure);
    platform::DownloadOptions options;
    // The manager's seconds become milliseconds; for example, 2.5 seconds gives 2500 ms.
    options.timeout = std::chrono::milliseconds(static_cast<long>(Manager::transferTimeoutSeconds * 1000));
    options.idleTimeout = std::chrono::milliseconds(static_cast<long>(Manager::requestTimeoutSeconds * 1000));
    options.userAgent = std::string(Manager::userAgent);
    options.maximumSize = Manager::downloadLimit;
    options.certificateAuthorities = certificateAuthorities;
    options.stop = std::move(stop);
    // The state would otherwise change on every block: a report for each
    // hundredth is all a progress bar can show.
    double reported = 0;
    options.onProgress = [&](std::uint64_t written, std::int64_t declared) {
        if (declared <= 0) return;
        // Example: 5,050 of 10,000 after a last report of 0.50 gives 0.505, under a hundredth
        // past, so it is skipped; 6,000 gives 0.60 and is reported. The min keeps a reply longer
        // than declared at 1.0.
        const double fraction = std::min(static_cast<double>(written) / static_cast<double>(declared), 1.0);
        if (fraction - reported < 0.01) return;
        reported = fraction;
        progress(fraction);
    };
    // Only a bad status and an oversize body are mapped to user texts; any other error, a stop
    // included, passes up to prove unchanged.
    try {
        platform::httpsDownload(url, file, options);
    } catch (const platform::HttpStatusError&) {
        failWith(S::updateUnreachable);
    } catch (const platform::TooLargeError&) {
        failWith(S::updateVerifyFailed);
    }
}

URL stage(const URL& app, const URL& target, const std::string& version, const std::string& team,
          const std::vector<platform::BundleSignature::PublicKey>& trustedKeys, const platform::ProcessRunner& run) {
    // A random hidden name in the target's own folder, so the staged copy never meets an older
    // leftover and the swap's moves stay within one folder.
    const URL staged = target.parent_path() / (".OrvoClean-Update-" + UUID::random().uuidString() + ".app");
    try {
        // run throws when the tool can't start or exits with anything but 0.
        Manager::run(run, std::string(Manager::copier), {"-a", "-T", "--", app.string(), staged.string()});
        // The copy is proven on its own, since it is what the swap installs.
        UpdateCheck::verifyBundle(staged, version, std::string(Manager::bundleIdentifier), team, trustedKeys);
    } catch (...) {
        removeQuietly(staged);
        throw;
    }
    return staged;
}

std::optional<URL> verifyAndStage(const URL& mountPoint, const URL& archive, const std::string& version,
                                  const std::string& team, const URL& target,
                                  const std::vector<platform::BundleSignature::PublicKey>& trustedKeys,
                                  const Manager::PlacementFacts& placement, const platform::ProcessRunner& run) {
    // Declared first, so its destructor removes the unpacked tree on every exit, the throws below
    // and both returns alike.
    Unpacked unpacked(mountPoint);
    try {
        platform::ReleaseArchive::extract(archive, mountPoint);
    } catch (const platform::ReleaseArchive::Refused&) {
        failWith(S::updateVerifyFailed);
    }
    // Nothing may come or go at the top while the bundle is proven and copied.
    ::chmod(mountPoint.c_str(), 0500);

    const URL app = mountPoint / std::string(Manager::appName);
    std::error_code ec;
    // symlink_status does not follow links, so a link named like the app fails here instead of
    // leading elsewhere.
    if (!fs::is_directory(fs::symlink_status(app, ec))) failWith(S::updateVerifyFailed);
    UpdateCheck::verifyBundle(app, version, std::string(Manager::bundleIdentifier), team, trustedKeys);
    // The bundle is proven before placement is decided, so a manual install is only offered for a
    // proven archive.
    if (Manager::mustInstallManually(target, placement)) return std::nullopt;
    return stage(app, target, version, team, trustedKeys, run);
}

URL manualDestination(const URL& downloads, const std::string& version) {
    URL destination = downloads / archiveName(version);
    std::error_code ec;
    // Any existing entry, a dangling link too, counts as taken; the fallback then reads like
    // OrvoClean-2.1-1a2b3c4d.tar.xz.
    if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found)
        destination = downloads / ("OrvoClean-" + version + "-" + UUID::random().uuidString().substr(0, 8) + ".tar.xz");
    return destination;
}

Proven prove(const Job& job, const Reports& reports, std::stop_token stop) {
    const URL archive = job.folder / archiveName(job.info.version);
    auto checkStop = [&] {
        // Thrown as CancellationError so the catch below reports cancelled rather than failed.
        if (stop.stop_requested()) throw CancellationError();
    };
    try {
        // dmg and sha256 are dereferenced without a check: the job must carry both.
        download(*job.info.dmg, archive, job.certificateAuthorities, stop, reports.progress);
        // Sent once more at the end, since the throttled reports may stop short of 1.0, or never
        // come when no length was declared.
        reports.progress(1.0);
        checkStop();
        reports.verifying();
        if (UpdateCheck::sha256Hex(archive) != *job.info.sha256) failWith(S::updateVerifyFailed);

        const URL mountPoint = job.folder / "mnt";
        platform::ensurePrivateFolder(mountPoint);
        // The team is read from the running bundle, and the new bundle is proven against it; a
        // missing or empty team fails.
        auto team = UpdateCheck::teamIdentifier(job.target);
        if (!team || team->empty()) failWith(S::updateVerifyFailed);
        checkStop();
        auto staged = verifyAndStage(mountPoint, archive, job.info.version, *team, job.target, job.trustedKeys,
                                     job.placement, job.run);
        // job.folder is not removed here; discard removes it when the staged result is dropped.
        if (staged) return {Proven::Kind::staged, {}, *staged, job.target};

        auto downloads = job.downloadsFolder();
        // Without a Downloads folder the archive is opened where it is, and its folder stays.
        if (!downloads) return {Proven::Kind::manual, {}, archive, {}};
        const URL destination = manualDestination(*downloads, job.info.version);
        std::error_code ec;
        // Copied rather than moved; the original goes with the folder right after.
        fs::copy_file(archive, destination, ec);
        if (ec)
            throw UserError("The update couldn't be copied to “" + destination.string() + "”: " + ec.message() + ".");
        removeQuietly(job.folder);
        return {Proven::Kind::manual, {}, destination, {}};
    } catch (const CancellationError&) {
        removeQuietly(job.folder);
        return {Proven::Kind::cancelled, {}, {}, {}};
    } catch (const std::exception& error) {
        removeQuietly(job.folder);
        return {Proven::Kind::failed, error.what(), {}, {}};
    }
}

void discard(const Proven& proven, const URL& folder) {
    // Only a staged location is removed here: a manual location is an archive the user is meant to
    // open.
    if (proven.kind == Proven::Kind::staged) removeQuietly(proven.location);
    removeQuietly(folder);
}

void removeQuietly(const URL& item) {
    std::error_code ec;
    // A dangling link is still removed, since symlink_status looks at the link itself.
    if (fs::symlink_status(item, ec).type() == fs::file_type::not_found) return;
    try {
        platform::removeTree(item);
    } catch (const std::exception&) {
        // What stays is in a private folder or hidden beside the bundle.
    }
}

} // namespace orvo::SelfUpdateSteps
