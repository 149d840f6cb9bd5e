/*
 * Rebuilds a module scanner after the settings change. The concrete type of `current` is found by
 * dynamic_cast, and a fresh scanner of that same type is made. Its options come from `settings`,
 * and its collaborators (hooks, runners, file access) are taken from the current scanner.
 */
#include "OrvoCleanApp/SettingsScanners.hpp"

#include "OrvoCleanApp/AppState.hpp"
#include "OrvoCore/Scan/Scope.hpp"
#include "OrvoScanners/Apps/AppsScanner.hpp"
#include "OrvoScanners/Files/CloudScanner.hpp"
#include "OrvoScanners/Files/DownloadsScanner.hpp"
#include "OrvoScanners/Security/SecurityScanner.hpp"

namespace orvo::SettingsScanners {

// Each scanner's hooks are what start-up gave it (or a test's fakes); only what
// the settings carry changes.
std::shared_ptr<const ModuleScanner> rebuild(const std::shared_ptr<const ModuleScanner>& current,
                                             const ScannerSettings& settings) {
    // A duplicate scanner is made from its options alone, so nothing of the current one is carried
    // over.
    if (dynamic_cast<const DuplicateScanner*>(current.get()))
        return std::make_shared<DuplicateScanner>(settings.duplicateOptions);
    // The home folder from the settings goes through realPath. `files` is dereferenced, so the
    // current scanner must hold one.
    if (const auto* largeOld = dynamic_cast<const LargeOldScanner*>(current.get()))
        return std::make_shared<LargeOldScanner>(settings.largeOldOptions, realPath(settings.home),
                                                 largeOld->lastOpened, largeOld->now, largeOld->homeTrash,
                                                 *largeOld->files);
    if (const auto* apps = dynamic_cast<const AppsScanner*>(current.get())) {
        // Copying the current options keeps every app option except the unused-months limit, which
        // the settings replace.
        AppsOptions options = apps->options;
        options.unusedMonths = settings.appsUnusedMonths;
        auto made = std::make_shared<AppsScanner>(std::move(options), apps->lastOpened, apps->isRunning,
                                                  apps->isInstalledElsewhere, apps->unloadAgent, apps->layout.desktop);
        // These four are not constructor arguments. They are copied after construction; otherwise
        // the new scanner would keep whatever its constructor sets.
        made->runner = apps->runner;
        made->files = apps->files;
        made->ownership = apps->ownership;
        made->isWritableFolder = apps->isWritableFolder;
        return made;
    }
    if (const auto* downloads = dynamic_cast<const DownloadsScanner*>(current.get())) {
        // The app roots are kept. The ignored sources are replaced by the settings' whole list,
        // copied element by element into the options' container.
        DownloadsOptions options{downloads->options.appRoots,
                                 {settings.downloadsIgnoredSources.begin(), settings.downloadsIgnoredSources.end()}};
        return std::make_shared<DownloadsScanner>(std::move(options), downloads->attributes, *downloads->files);
    }
    if (const auto* cloud = dynamic_cast<const CloudScanner*>(current.get())) {
        // The cloud options are built anew from the minimum size and home folder. Only the
        // downloaded-item hook survives from the current scanner.
        CloudOptions options = AppState::cloudOptions(settings.cloudMinimumMB, settings.home);
        options.isDownloadedCloudItem = cloud->options.isDownloadedCloudItem;
        return std::make_shared<CloudScanner>(std::move(options), cloud->available, *cloud->files);
    }
    if (const auto* security = dynamic_cast<const SecurityScanner*>(current.get())) {
        SecurityOptions options = security->options;
        options.revocation = settings.securityRevocation;
        // Looked up again each time, so a ClamAV installed since is found.
        options.clamscan = SecurityOptions::installedClamscan();
        options.useClamAV = settings.securityClamAV;
        return std::make_shared<SecurityScanner>(std::move(options), security->launchd);
    }
    // Strictness is the only option taken from the settings. The printer, image access, file
    // access and thread count come from the current scanner.
    if (const auto* similar = dynamic_cast<const SimilarPhotosScanner*>(current.get()))
        return std::make_shared<SimilarPhotosScanner>(SimilarPhotosOptions{settings.similarStrictness},
                                                      similar->printer(), similar->images(), similar->files(),
                                                      similar->analysisThreads());
    // Any other type, or a null `current`, fails every cast and gives nullptr, which callers must
    // handle.
    return nullptr;
}

} // namespace orvo::SettingsScanners
