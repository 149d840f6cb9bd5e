/*
 * Wraps a fresh HelperService per request in a callable that dispatches to it.
 */
#include "Support/Helper/InProcessService.hpp"
#include "OrvoHelper/HelperDispatch.hpp"

namespace orvo::test {

std::function<HelperWire::Reply(const HelperWire::Request&)> inProcessService(std::filesystem::path root,
                                                                             HelperService::Runner run) {
    return [root = std::move(root), run = std::move(run)](const HelperWire::Request& request) {
        // The volume test passed here accepts every path, so none is refused for its volume.
        HelperService service(root, run, [](const std::string&) { return true; });
        return HelperWire::dispatch(service, request);
    };
}

} // namespace orvo::test
