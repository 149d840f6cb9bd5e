#pragma once
// The helper's socket: who it lets in and how it answers. Each connection
// carries one call: the peer's user id is checked against the client policy
// before a byte is read, then one request frame is read, answered through the
// service and the connection closed. Anything else (a peer the policy does not
// name, a frame above the cap, a frame that is not a request, a peer that goes
// silent) closes that connection unanswered and leaves the helper serving.

#include "OrvoCore/HelperProtocol/HelperProtocol.hpp"
#include "OrvoHelper/ClientPolicy.hpp"
#include "Platform/Descriptor.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace orvo::HelperListener {

// The user id of the process at the other end of a connected socket; absent
// when the system can't say.
using PeerUid = std::function<std::optional<uid_t>(int fd)>;
// The kernel's word on it (SO_PEERCRED): the id the peer had when it connected.
std::optional<uid_t> peerUid(int fd);

// How long an admitted peer may take to send its whole request, and then to
// take the whole reply, before the connection is dropped.
inline constexpr double peerTimeoutSeconds = 10;
// Connections served at the same time, each on its own thread; one above
// either limit is closed at once with its request unread, told so by a
// refusal marked unread (HelperWire::Refusal), so that its caller may send it
// again later.
inline constexpr int maxConnectionCount = 64;
inline constexpr int connectionsPerUser = 4;
// How long the accepting thread tries to write that refusal: it takes a fresh
// connection's room at once, and a peer that has none is not waited for.
inline constexpr int unreadRefusalWriteMs = 50;
// Replies still being written once their answers were ready, which count no
// more towards the limits above: bounded apart, so that a peer that doesn't take
// its replies can hold only so many threads up (each until its time limit).
inline constexpr int repliesPerUser = 4 * connectionsPerUser;
inline constexpr int repliesPerConnection = 4; // in all: this many times the connection limit
// Connections the system keeps waiting to be accepted: the most it allows
// (SOMAXCONN, 4096 here), many times the limit above. The accepting thread
// turns strangers away at once and writes no line per refusal, so a flood of
// them passes through the queue quickly and a listed caller still gets in.
inline constexpr int listenBacklog = 4096;
// Refusals on the accepting thread are logged once per this many seconds:
// the first in full, the others of the interval counted in one summary line.
inline constexpr double refusalLogSeconds = 60;

enum class ConnectionEnd {
    refusedPeer,  // not in the policy (or no credentials): closed with nothing read or written
    answered,     // one request answered
    noRequest,    // the peer closed, broke off inside a frame or went silent
    oversized,    // the request frame was above the cap
    malformed,    // the frame was not a request of a known selector with fitting arguments
    replyNotSent, // the reply could not be encoded or written
};

// Serves the one call of a freshly accepted connection. The caller closes `fd`
// afterwards, whatever the end. Every end but `answered` goes to the diagnostic
// log ("helper.listener") with the peer's user id and the reason: an info line
// for a peer that closed without a request, a warning for the rest. The line
// gives the request's size at most, never its content, which names user files.
ConnectionEnd serveConnection(int fd, OrvoHelperProtocol& service, const ClientPolicy& policy,
                              const PeerUid& peer = peerUid, double timeoutSeconds = peerTimeoutSeconds);

// A listening socket at `socket`. Its folder is made (0755) when missing and
// must be a real folder owned by `owner` that no one else may write to, so no
// one but `owner` can have put or can replace anything there; a leftover socket
// is removed. The socket itself is open to every local user (0666): who is
// served is the policy's decision. Throws UserError naming what is wrong.
platform::Descriptor listen(const std::filesystem::path& socket, uid_t owner = 0);

// Accepts connections on `listener` until it fails (as after shutdown(), or
// at once when it is no listening socket); then waits for the calls in hand and
// logs, once, why it stopped. A peer the policy does not name is closed on the
// accepting thread, and so is one that has closed its end before it was taken
// (its client gave up), whose call is not carried out; every other connection
// is served on a thread of its own,
// at most `maxConnections` at once and at most connectionsPerUser for one user
// id, so that no user's stalled connections can keep another user's call
// waiting. A connection counts until its answer is ready, not until its reply
// is written, so a caller that has its reply can call again at once; the
// replies still being written are bounded apart (repliesPerUser, and
// repliesPerConnection times `maxConnections` in all). A connection above a
// limit is closed with its request unread, after a refusal that says so. Refusals are
// logged at most once per `refusalLogInterval` seconds (a summary line counts
// those left out), so a flood of them neither fills the log nor slows the
// loop; the other ends of a listed user's connections (malformed, oversized,
// no request, reply not sent) likewise, at most once per interval for each
// user: the first in full, then one line counting the rest.
void acceptLoop(int listener, OrvoHelperProtocol& service, const ClientPolicy& policy, const PeerUid& peer = peerUid,
                int maxConnections = maxConnectionCount, double timeoutSeconds = peerTimeoutSeconds,
                double refusalLogInterval = refusalLogSeconds);

} // namespace orvo::HelperListener
