#pragma once
// Runs one scanner under the activity gate and turns what it reported into a result.

#include "OrvoCore/Scan/ActivityGate.hpp"
#include "OrvoCore/Scan/ScanContext.hpp"

#include <memory>

namespace orvo {

struct ScanEngine {
    std::shared_ptr<ActivityGate> gate;

    explicit ScanEngine(std::shared_ptr<ActivityGate> gate = ActivityGate::shared()) : gate(std::move(gate)) {}

    // Blocking; run it on a worker task. Throws ActivityError::busy when the gate is
    // held, and any error of the scanner other than cancellation. A cancelled scan
    // returns a partial result.
    ScanResult run(const ModuleScanner& scanner, const Scope& scope, const Exclusions& exclusions,
                   ProgressCallback onProgress = {}) const;
};

} // namespace orvo
