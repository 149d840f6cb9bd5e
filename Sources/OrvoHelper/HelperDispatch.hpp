#pragma once
// The service's side of a call: the operation a request names, run and
// answered. Only the helper (and tests that stand in for it) answer calls; the
// application only sends them.

#include "OrvoCore/HelperProtocol/HelperWire.hpp"

namespace orvo::HelperWire {

// Calls the operation a request names and returns its reply value. The request
// must be one decodeRequest accepted.
Value dispatch(OrvoHelperProtocol& service, const Request& request);

} // namespace orvo::HelperWire
