/*
 * Stubs of the catalog and the holding area: scanning finds nothing, putting back and emptying do
 * nothing, and hold answers every request as refused.
 */
#include "OrvoCore/Helper/SystemJunk.hpp"

#include "OrvoCore/Text/FixedTexts.hpp"

namespace orvo {

std::vector<SystemJunkItem> SystemJunkCatalog::scan(const std::filesystem::path&) { return {}; }

std::vector<HoldOutcome> HoldingArea::hold(const std::vector<HoldRequest>& requests, const UUID&, Date) const {
    std::vector<HoldOutcome> outcomes;
    outcomes.reserve(requests.size());
    // Each refusal keeps the request's path and carries no held path.
    for (const auto& request : requests)
        outcomes.push_back({request.path, false, std::string(S::rHelperNotInCatalog), std::nullopt});
    return outcomes;
}

std::vector<HoldOutcome> HoldingArea::putBack(const UUID&) const { return {}; }

int64_t HoldingArea::empty(int64_t, Date) const { return 0; }

} // namespace orvo
