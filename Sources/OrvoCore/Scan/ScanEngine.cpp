/*
 * Runs one scanner to completion while holding the activity gate under a label made from the
 * scanner's name. Before the scanner starts, each scope location that does not exist is noted as
 * volumeUnavailable. The scanner then reports into a fresh ScanContext. Afterwards the gate is
 * freed and the context's snapshot is moved into a ScanResult, timed from before the location
 * checks.
 */
#include "OrvoCore/Scan/ScanEngine.hpp"

#include "Platform/Errors.hpp"
#include "Platform/FileFacts.hpp"
#include "Platform/Tasks.hpp"

#include <chrono>

namespace orvo {

ScanResult ScanEngine::run(const ModuleScanner& scanner, const Scope& scope, const Exclusions& exclusions,
                           ProgressCallback onProgress) const {
    const std::string activity = "scan: " + scanner.name();
    ActivityGate::Claim claim(*gate, activity);

    const auto start = std::chrono::steady_clock::now();
    ScanContext context(scope, exclusions, std::move(onProgress));
    for (const auto& location : scope.locations) {
        // Links are followed, so a dangling link counts as missing.
        if (!platform::existsFollowingLinks(location.string()))
            context.notChecked(location, NotCheckedReason::volumeUnavailable());
    }

    bool partial = false;
    try {
        scanner.scan(context);
        // A scanner that returns normally after cancellation still yields a partial result.
        partial = isCancelled();
    } catch (const CancellationError&) {
        partial = true;
    }
    // Any other error leaves through the claim's destructor, which frees the gate.
    claim.release();

    // Taken after the gate is released; the scanner has returned, so nothing adds to the context
    // any more.
    auto snapshot = context.snapshot();
    ScanResult result;
    result.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.finishedAt = Date::now();
    result.items = std::move(snapshot.items);
    result.notChecked = std::move(snapshot.notChecked);
    result.examined = snapshot.examined;
    result.counts = std::move(snapshot.counts);
    result.payload = std::move(snapshot.payload);
    result.isPartial = partial;
    return result;
}

} // namespace orvo
