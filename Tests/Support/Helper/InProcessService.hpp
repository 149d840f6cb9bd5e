#pragma once
// The helper's service in the tests' own process, over a folder of theirs: what
// the application's tests hand their HelperClient (HelperClient::Substitute) in
// place of the helper program, since the application itself never links the
// service. Each request is answered by a service made for it, as the helper
// program's are by the one it keeps; its commands go to `run`, and every path
// passes its volume test.

#include "OrvoCore/HelperProtocol/HelperWire.hpp"
#include "OrvoHelper/HelperService.hpp"

#include <filesystem>
#include <functional>

namespace orvo::test {

// Answers one request on the calling thread, as the helper's dispatch does (a
// refusal of the service's included); callable from any thread.
std::function<HelperWire::Reply(const HelperWire::Request&)> inProcessService(std::filesystem::path root,
                                                                             HelperService::Runner run);

} // namespace orvo::test
