#include "OrvoCleanApp/SettingsScanners.hpp"

namespace orvo::SettingsScanners {

std::shared_ptr<const ModuleScanner> rebuild(const std::shared_ptr<const ModuleScanner>& current,
                                             const ScannerSettings& settings) {
    if (dynamic_cast<const DuplicateScanner*>(current.get()))
        return std::make_shared<DuplicateScanner>(settings.duplicateOptions);
    if (const auto* largeOld = dynamic_cast<const LargeOldScanner*>(current.get()))
        // The hooks are what start-up gave it (or a test's fakes); only the settings change.
        return std::make_shared<LargeOldScanner>(settings.largeOldOptions, settings.home, largeOld->lastOpened,
                                                 largeOld->now, largeOld->homeTrash, *largeOld->files);
    if (const auto* similar = dynamic_cast<const SimilarPhotosScanner*>(current.get()))
        return std::make_shared<SimilarPhotosScanner>(SimilarPhotosOptions{settings.similarStrictness},
                                                      similar->printer(), similar->images(), similar->files(),
                                                      similar->analysisThreads());
    return nullptr;
}

} // namespace orvo::SettingsScanners
