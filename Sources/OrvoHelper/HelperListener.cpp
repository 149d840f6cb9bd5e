#include "OrvoHelper/HelperListener.hpp"

#include "OrvoCore/Helper/HelperService.hpp"
#include "OrvoCore/Helper/HelperWire.hpp"
#include "Platform/Diagnostics.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace orvo::HelperListener {

static_assert(HelperWire::maxRequestPayload >= 2 * HelperService::maxHoldRequestBytes + 4096,
              "the largest hold the service takes must fit in a request frame");

namespace {

void setTimeout(int fd, int option, double seconds) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(seconds);
    limit.tv_usec = static_cast<suseconds_t>(std::lround((seconds - std::floor(seconds)) * 1e6));
    ::setsockopt(fd, SOL_SOCKET, option, &limit, sizeof limit);
}

std::string failure(const std::string& what) { return what + ": " + std::strerror(errno); }

// Errors of accept() that concern one connection or a passing shortage, after
// which the listener still works.
bool passing(int error) {
    switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

// How a connection ended, and why in words for the diagnostic log. The words
// name the peer's user id and sizes at most, never what the request held: its
// paths are the user's.
struct Ending {
    ConnectionEnd end;
    diagnostics::Level level = diagnostics::Level::warning;
    std::string reason;
};

std::string peerName(std::optional<uid_t> uid) {
    return uid ? "peer uid " + std::to_string(*uid) : std::string("peer of unknown uid");
}

std::string secondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

// Why a read or write on the connection failed, from the errno it left; a
// receive or send timeout leaves EAGAIN.
std::string streamFailure(int error, double timeoutSeconds) {
    if (error == EAGAIN || error == EWOULDBLOCK) return "timed out after " + secondsText(timeoutSeconds) + " s";
    return std::strerror(error);
}

std::optional<Ending> refusal(std::optional<uid_t> uid, const ClientPolicy& policy) {
    using diagnostics::Level;
    if (!uid) return Ending{ConnectionEnd::refusedPeer, Level::warning, "refused, the system gave no credentials"};
    if (!policy.admits(*uid))
        return Ending{ConnectionEnd::refusedPeer, Level::warning, "refused, not in the client policy"};
    return std::nullopt;
}

Ending serve(int fd, std::optional<uid_t> uid, OrvoHelperProtocol& service, const ClientPolicy& policy,
             double timeoutSeconds) {
    using diagnostics::Level;
    if (auto refused = refusal(uid, policy)) return *refused;

    setTimeout(fd, SO_RCVTIMEO, timeoutSeconds);
    setTimeout(fd, SO_SNDTIMEO, timeoutSeconds);
    // One limit for the whole request, however its bytes trickle in, and one for
    // the whole reply: a peer can hold its connection this long at most.
    using Clock = std::chrono::steady_clock;
    const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    // readFrame() and writeFrame() return straight after the call that failed,
    // so errno still holds its reason; it stays 0 when the stream merely ended.
    errno = 0;
    // The one frame of the connection: one above the largest request is
    // refused on its length alone, its body never read, let alone parsed.
    auto frame = HelperWire::readFrame(fd, HelperWire::maxRequestPayload, Clock::now() + limit, false);
    const int readError = errno;
    switch (frame.status) {
    case HelperWire::ReadStatus::end:
        // A peer that looked and went: nothing went wrong.
        return {ConnectionEnd::noRequest, Level::info, "closed without a request"};
    case HelperWire::ReadStatus::broken:
        return {ConnectionEnd::noRequest, Level::warning,
                "no request, " + (readError == 0 ? std::string("the stream ended inside a frame")
                                                 : streamFailure(readError, timeoutSeconds))};
    case HelperWire::ReadStatus::tooLarge:
        return {ConnectionEnd::oversized, Level::warning,
                "request frame above the cap of " + std::to_string(HelperWire::maxRequestPayload) + " bytes"};
    case HelperWire::ReadStatus::frame:
        break;
    }
    auto request = HelperWire::decodeRequest(frame.payload);
    if (!request)
        return {ConnectionEnd::malformed, Level::warning,
                "malformed request of " + std::to_string(frame.payload.size()) + " bytes"};
    // The service acts for the peer: its holds are recorded as the peer's, and
    // it puts back and empties the peer's alone.
    const HelperService::CallerScope caller(*uid);
    auto reply = HelperWire::encodeReply(request->selector, HelperWire::dispatch(service, *request));
    if (!reply) return {ConnectionEnd::replyNotSent, Level::warning, "reply not sent, it can't be encoded"};
    errno = 0;
    if (!HelperWire::writeFrame(fd, *reply, HelperWire::maxPayload, Clock::now() + limit)) {
        const int writeError = errno;
        return {ConnectionEnd::replyNotSent, Level::warning,
                "reply not sent, " + (writeError == 0 ? "its " + std::to_string(reply->size()) +
                                                            " bytes are above the frame cap"
                                                      : streamFailure(writeError, timeoutSeconds))};
    }
    return {ConnectionEnd::answered, Level::debug, {}};
}

} // namespace

std::optional<uid_t> peerUid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

namespace {

ConnectionEnd logged(std::optional<uid_t> uid, const Ending& ending) {
    if (ending.end != ConnectionEnd::answered)
        diagnostics::report(ending.level, "helper.listener", peerName(uid) + ": " + ending.reason);
    return ending.end;
}

} // namespace

ConnectionEnd serveConnection(int fd, OrvoHelperProtocol& service, const ClientPolicy& policy, const PeerUid& peer,
                              double timeoutSeconds) {
    const auto uid = peer(fd);
    return logged(uid, serve(fd, uid, service, policy, timeoutSeconds));
}

platform::Descriptor listen(const fs::path& socket, uid_t owner) {
    const fs::path folder = socket.parent_path();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.native().size() >= sizeof address.sun_path)
        throw UserError(socket.string() + " is too long for a socket");
    socket.native().copy(address.sun_path, socket.native().size());

    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        throw UserError(failure("can't make " + folder.string()));
    struct stat facts {};
    if (::lstat(folder.c_str(), &facts) != 0) throw UserError(failure("can't read " + folder.string()));
    if (!S_ISDIR(facts.st_mode)) throw UserError(folder.string() + " is not a folder");
    if (facts.st_uid != owner)
        throw UserError(folder.string() + " is not owned by " +
                        (owner == 0 ? std::string("root") : "user " + std::to_string(owner)));
    if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw UserError(folder.string() + " is writable by group or others");

    // A socket left by an earlier run; anything else there is not ours to remove.
    if (::lstat(socket.c_str(), &facts) == 0) {
        if (!S_ISSOCK(facts.st_mode)) throw UserError(socket.string() + " exists and is not a socket");
        if (::unlink(socket.c_str()) != 0) throw UserError(failure("can't remove the old " + socket.string()));
    }

    platform::Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.ok()) throw UserError(failure("can't make a socket"));
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw UserError(failure("can't listen at " + socket.string()));
    if (::chmod(socket.c_str(), 0666) != 0) throw UserError(failure("can't open " + socket.string() + " to users"));
    if (::listen(fd.get(), listenBacklog) != 0) throw UserError(failure("can't listen at " + socket.string()));
    return fd;
}

namespace {

// The refusals of the accepting thread, logged at most once an interval: the
// first refusal after a quiet interval in full, the rest counted and told in
// one line once the interval is over.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    explicit RefusalLog(double seconds)
        : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))),
          seconds_(seconds) {}

    // `stranger`: a peer the policy does not name (else one above a limit).
    void refused(std::optional<uid_t> uid, const Ending& ending, bool stranger) {
        const auto now = Clock::now();
        if (!logged_ || now - *logged_ >= interval_) {
            flush();
            logged(uid, ending);
            logged_ = now;
            return;
        }
        ++(stranger ? strangers_ : overLimit_);
    }
    // Whether a summary waits, and how long until it is due.
    std::optional<Clock::duration> pending() const {
        if (strangers_ + overLimit_ == 0 || !logged_) return std::nullopt;
        return std::max(Clock::duration::zero(), *logged_ + interval_ - Clock::now());
    }
    // Tells the refusals counted so far, if any.
    void flush() {
        if (strangers_ + overLimit_ == 0) return;
        std::string counts;
        if (strangers_ > 0) counts += std::to_string(strangers_) + " from peers not in the client policy";
        if (overLimit_ > 0)
            counts += (counts.empty() ? "" : ", ") + std::to_string(overLimit_) + " above the connection limits";
        diagnostics::warning("helper.listener", "refused " + std::to_string(strangers_ + overLimit_) +
                                                    " more connections within " + secondsText(seconds_) +
                                                    " s: " + counts);
        strangers_ = overLimit_ = 0;
        logged_ = Clock::now();
    }

private:
    Clock::duration interval_;
    double seconds_;
    std::optional<Clock::time_point> logged_;
    long strangers_ = 0, overLimit_ = 0;
};

// Waits until `listener` has a connection, or `limit` passes: false then.
bool waitForConnection(int listener, RefusalLog::Clock::duration limit) {
    pollfd one{listener, POLLIN, 0};
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    return ::poll(&one, 1, static_cast<int>(std::min<int64_t>(ms, INT32_MAX))) != 0;
}

} // namespace

void acceptLoop(int listener, OrvoHelperProtocol& service, const ClientPolicy& policy, const PeerUid& peer,
                int maxConnections, double timeoutSeconds, double refusalLogInterval) {
    // The connections being served, in all and by user: each has its own
    // thread, so a peer that stalls holds nobody else's call up.
    std::mutex mutex;
    std::condition_variable allDone;
    int open = 0;
    std::map<uid_t, int> openBy;
    int stoppedBy = 0;
    RefusalLog refusals(refusalLogInterval);
    for (;;) {
        // A summary that waits is written when due, also when no one calls any more.
        if (auto due = refusals.pending(); due && !waitForConnection(listener, *due)) {
            refusals.flush();
            continue;
        }
        platform::Descriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.ok()) {
            int error = errno;
            if (!passing(error)) {
                stoppedBy = error;
                break;
            }
            // Out of descriptors or memory: give the calls in hand time to end.
            if (error != EINTR && error != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        const auto uid = peer(connection.get());
        // A stranger is turned away here, before a byte is read.
        if (auto refused = refusal(uid, policy)) {
            refusals.refused(uid, *refused, true);
            continue;
        }
        {
            std::lock_guard lock(mutex);
            if (openBy[*uid] >= connectionsPerUser || open >= maxConnections) {
                refusals.refused(uid, {ConnectionEnd::refusedPeer, diagnostics::Level::warning,
                             "refused, " + (open >= maxConnections
                                                ? std::to_string(open) + " connections are open"
                                                : "it has " + std::to_string(openBy[*uid]) + " connections open")},
                                 false);
                continue;
            }
            ++open;
            ++openBy[*uid];
        }
        try {
            std::thread([&, fd = std::make_shared<platform::Descriptor>(std::move(connection)), uid] {
                logged(uid, serve(fd->get(), uid, service, policy, timeoutSeconds));
                fd->reset();
                std::lock_guard lock(mutex);
                if (--openBy[*uid] == 0) openBy.erase(*uid);
                if (--open == 0) allDone.notify_all();
            }).detach();
        } catch (const std::system_error&) { // no thread to be had: this connection is dropped
            std::lock_guard lock(mutex);
            if (--openBy[*uid] == 0) openBy.erase(*uid);
            --open;
        }
    }
    refusals.flush();
    {
        std::unique_lock lock(mutex);
        allDone.wait(lock, [&] { return open == 0; });
    }
    // Once, when every call in hand is done: the helper serves no one from here on.
    diagnostics::warning("helper.listener", std::string("stopped accepting connections: ") + std::strerror(stoppedBy));
}

} // namespace orvo::HelperListener
