#pragma once
// The helper client reads its status on a worker; tests that need the answer
// before they go on wait for it on their manual main queue.

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "Support/Platform/ManualMainExecutor.hpp"

namespace orvo::test {

// Starts a reading of the status and runs `main` until it has been answered;
// false when it hung.
inline bool refreshed(HelperClient& client, ManualMainExecutor& main) {
    bool done = false;
    client.refresh([&done] { done = true; });
    return main.runUntil([&done] { return done; });
}

} // namespace orvo::test
