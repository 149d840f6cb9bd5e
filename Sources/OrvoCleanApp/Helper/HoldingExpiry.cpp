#include "OrvoCleanApp/Helper/HoldingExpiry.hpp"

#include "OrvoCleanApp/Helper/HelperClient.hpp"
#include "Platform/Diagnostics.hpp"

#include <string>

namespace orvo {

void expireHolding(HelperClient& helper, std::function<void(bool asked)> done) {
    if (helper.state().kind != HelperClient::State::Kind::on) {
        if (done) done(false);
        return;
    }
    auto told = [done = std::move(done)](const HelperClient::Answer<int64_t>& answer) {
        if (answer.ok()) {
            diagnostics::info("systemJunk", "the holding area's expiry removed " + std::to_string(answer.value()) +
                                                " held actions older than " + std::to_string(holdingDays) + " days");
        } else {
            // Refused, it removed nothing now: the helper's own hourly round, or the next one asked, will.
            try {
                std::rethrow_exception(answer.error());
            } catch (const HelperClient::Refused& refused) {
                diagnostics::info("systemJunk",
                                  "the helper refused the holding area's expiry, which removed nothing: " + refused.reason);
            } catch (...) {
                diagnostics::warning("systemJunk", "the holding area's expiry failed: " + answer.errorDescription());
            }
        }
        if (done) done(true);
    };
    // The application's own question: it waits its turn beside the others.
    helper.emptyHolding(holdingDays, std::move(told), HelperClient::Asker::application);
}

} // namespace orvo
