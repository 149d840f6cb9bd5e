#pragma once
// The compiled rules of one folder, shared by everyone who asks for that folder
// until clear(). Compiling the signature-base set takes seconds and much memory,
// so a scan compiles it once and lets it go when the scan ends.

#include "OrvoScanners/Security/YaraEngine.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvo {

namespace YaraRules {

// The engine for the folder: the cached one when it was built for this folder,
// else a new one that replaces it (loaded from YaraEngine::keptRulesFolder() when
// kept there for the same rule files, else compiled and kept there). Two callers
// asking at once compile once.
// Throws what YaraEngine's constructor throws; the cache is then left as it was.
std::shared_ptr<const YaraEngine> shared(const URL& rulesFolder);
// Empties the cache; an engine still held elsewhere lives until let go.
void clear();

} // namespace YaraRules

} // namespace orvo
