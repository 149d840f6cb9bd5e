#pragma once
// The helper program's own listener in the tests' own process: a socket in a
// folder of theirs, on which HelperListener::acceptLoop serves `service` to
// the users `policy` names (this process's own by default), with the helper's
// limits on connections. What the application's tests hand their client's
// connect in place of the helper program, where what matters is how the
// helper's socket takes calls. Stopped, and its calls in hand awaited, when it
// goes.

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoHelper/ClientPolicy.hpp"
#include "Platform/Descriptor.hpp"

#include <filesystem>
#include <optional>
#include <thread>

namespace orvo::test {

class ListeningHelper {
public:
    // `folder` must exist and be this process's own; the socket's folder is made in it.
    ListeningHelper(OrvoHelperProtocol& service, const std::filesystem::path& folder,
                    std::optional<ClientPolicy> policy = std::nullopt);
    ~ListeningHelper();
    ListeningHelper(const ListeningHelper&) = delete;
    ListeningHelper& operator=(const ListeningHelper&) = delete;

    const std::filesystem::path socket;

private:
    platform::Descriptor listener_;
    std::jthread loop_;
};

} // namespace orvo::test
