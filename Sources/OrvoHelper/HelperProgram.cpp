#include "OrvoHelper/HelperProgram.hpp"

#include "OrvoCore/Helper/HelperService.hpp"
#include "OrvoHelper/ClientPolicy.hpp"
#include "OrvoHelper/HelperListener.hpp"

#include <cerrno>
#include <string>

namespace orvo::HelperProgram {

namespace {

void writeLine(int fd, std::string line) {
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

int run(const Settings& settings) {
    if (settings.realUserID() != 0) {
        writeLine(settings.errorOutput, std::string(notRoot));
        return 1;
    }
    // Stands where the own code signature's team is checked elsewhere: the
    // policy is what limits the helper to the application's user.
    ClientPolicy policy;
    try {
        policy = ClientPolicy::load(settings.policy, settings.policyOwner);
    } catch (const ClientPolicy::Refused& refused) {
        writeLine(settings.errorOutput, "OrvoHelper refuses to start: " + std::string(refused.what()));
        return 1;
    }
    HelperService service("/");
    platform::Descriptor listener;
    try {
        listener = HelperListener::listen(settings.socket, settings.policyOwner);
    } catch (const UserError& error) {
        writeLine(settings.errorOutput, "OrvoHelper can't serve: " + std::string(error.what()));
        return 1;
    }
    HelperListener::acceptLoop(listener.get(), service, policy);
    return 0;
}

} // namespace orvo::HelperProgram
