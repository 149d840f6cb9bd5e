#pragma once
// Both ends of the helper's wire in their plainest form, for tests that need a
// helper or an application on a socket: a loop that answers every request frame
// on one connection, and one blocking call. The helper program answers one call
// per connection with its own limits (HelperListener); the application calls
// through HelperClient. Blocking, one thread per end.

#include "OrvoCore/HelperProtocol/HelperWire.hpp"

#include <optional>

namespace orvo::test {

enum class ServeEnd {
    peerClosed,   // the peer closed the stream between frames
    refusedFrame, // a frame was not a request of a known selector with fitting arguments
    brokenStream, // the stream failed or ended inside a frame
    replyNotSent, // a reply could not be encoded or written
};

// Answers each request frame in turn until one of the ends above; the caller
// then closes the connection. A frame above the cap is skipped unanswered.
ServeEnd serve(int fd, OrvoHelperProtocol& service);

// Sends the request and reads its reply. Absent when the request cannot be
// sent or no fitting reply arrives.
std::optional<HelperWire::Value> call(int fd, const HelperWire::Request& request);

} // namespace orvo::test
