#pragma once
// The system junk list and the holding area, as the privileged service uses
// them: what counts as system junk under a root, and the folder that held items
// wait in until they are put back or emptied.
//
// The catalog names no system folder yet, so nothing under any root is system
// junk: the list is empty, every hold is refused as "not in the system junk
// list", and so no action is ever held, put back or emptied. The service's
// replies and log lines follow from that unchanged once folders are named.

#include "OrvoCore/Helper/HelperCore.hpp"
#include "Platform/Date.hpp"
#include "Platform/UUID.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace orvo {

namespace SystemJunkCatalog {

// The service's own log, relative to the root.
inline constexpr std::string_view helperLog = "var/log/orvoclean/helper.log";

// The system junk under `root`, largest first.
std::vector<SystemJunkItem> scan(const std::filesystem::path& root);

} // namespace SystemJunkCatalog

struct HoldingArea {
    std::filesystem::path root;

    explicit HoldingArea(std::filesystem::path rootIn) : root(std::move(rootIn)) {}

    // One outcome per request, in request order; never throws.
    std::vector<HoldOutcome> hold(const std::vector<HoldRequest>& requests, const UUID& actionID, Date now) const;
    // One outcome per entry of the action's manifest, in its order; empty when
    // the action has no readable manifest.
    std::vector<HoldOutcome> putBack(const UUID& actionID) const;
    // The number of action folders removed; days outside 0...30 are clamped.
    int64_t empty(int64_t olderThanDays, Date now) const;
};

} // namespace orvo
