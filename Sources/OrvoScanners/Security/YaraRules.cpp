#include "OrvoScanners/Security/YaraRules.hpp"

namespace orvo::YaraRules {

namespace {

std::mutex lock;
std::optional<std::pair<URL, std::shared_ptr<const YaraEngine>>> cache;

} // namespace

std::shared_ptr<const YaraEngine> shared(const URL& rulesFolder) {
    std::lock_guard guard(lock);
    if (cache && cache->first == rulesFolder) return cache->second;
    // The compiled set is kept on disk as well: a later scan, in this run or the
    // next, loads it in a fraction of the compile's time.
    auto engine = std::make_shared<const YaraEngine>(rulesFolder, YaraEngine::keptRulesFolder());
    cache.emplace(rulesFolder, engine);
    return engine;
}

void clear() {
    std::shared_ptr<const YaraEngine> released;
    {
        std::lock_guard guard(lock);
        if (cache) released = std::move(cache->second);
        cache.reset();
    }
    // The rule set is destroyed here, outside the lock, when this was the last holder.
}

} // namespace orvo::YaraRules
