#pragma once
// The items of a system junk list as the service answers it, for tests that
// only look at what it listed; absent when the answer is no such list.

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace orvo::test {

inline std::optional<std::vector<SystemJunkItem>> listedItems(std::string_view reply) {
    auto list = HelperJSON::decodeSystemJunkList(reply);
    if (!list) return std::nullopt;
    return std::move(list->items);
}

} // namespace orvo::test
