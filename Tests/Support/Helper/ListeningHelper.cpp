/*
 * Runs the helper's listener on a socket in a test folder, with its accept loop on a thread that
 * the destructor stops.
 */
#include "Support/Helper/ListeningHelper.hpp"

#include "OrvoHelper/HelperListener.hpp"

#include <sys/socket.h>
#include <unistd.h>

namespace orvo::test {

ListeningHelper::ListeningHelper(OrvoHelperProtocol& service, const std::filesystem::path& folder,
                                 std::optional<ClientPolicy> policy)
    : socket(folder / "run" / "helper.sock"), listener_(HelperListener::listen(socket, ::geteuid())) {
    // Without a policy, only this process's effective user may connect.
    loop_ = std::jthread([this, &service, policy = policy.value_or(ClientPolicy{{::geteuid()}})] {
        HelperListener::acceptLoop(listener_.get(), service, policy);
    });
}

ListeningHelper::~ListeningHelper() {
    // The loop stops accepting, waits for the calls in hand and returns.
    ::shutdown(listener_.get(), SHUT_RDWR);
    // The join must come after the shutdown, which is what lets the loop return.
    loop_.join();
}

} // namespace orvo::test
