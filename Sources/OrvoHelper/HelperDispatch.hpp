#pragma once
// The service's side of a call: the operation a request names, run and
// answered. Only the helper (and tests that stand in for it) answer calls; the
// application only sends them.

#include "OrvoCore/HelperProtocol/HelperWire.hpp"

#include <optional>
#include <string>

namespace orvo::HelperWire {

// Calls the operation a request names and returns its reply value, or the
// refusal of a service that refused the call whole (HelperRefusal: its words,
// read). The request must be one decodeRequest accepted.
Reply dispatch(OrvoHelperProtocol& service, const Request& request);

// The frame's payload of what dispatch answered `selector`: the reply, or the
// refusal; absent when it can't be encoded.
std::optional<std::string> encode(Selector selector, const Reply& reply);

} // namespace orvo::HelperWire
