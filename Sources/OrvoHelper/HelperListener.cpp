#include "OrvoHelper/HelperListener.hpp"

#include "OrvoHelper/HelperDispatch.hpp"
#include "OrvoHelper/HelperService.hpp"
#include "Platform/Diagnostics.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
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

// `answering`, when given, is told once the answer is ready, before its reply is written.
Ending serve(int fd, std::optional<uid_t> uid, OrvoHelperProtocol& service, const ClientPolicy& policy,
             double timeoutSeconds, const std::function<void()>& answering = {}) {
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
    auto reply = HelperWire::encode(request->selector, HelperWire::dispatch(service, *request));
    if (!reply) return {ConnectionEnd::replyNotSent, Level::warning, "reply not sent, it can't be encoded"};
    if (answering) answering();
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
    // Tells the refusals counted so far once their interval is over.
    void flushIfDue() {
        if (auto due = pending(); due && *due == Clock::duration::zero()) flush();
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

// The ends other than an answer of the connections of listed users, logged at
// most once an interval for each user: a user's first end after a quiet
// interval in full, the others of the interval counted and told in one
// summary line once it is over. Ends are told from the serving threads, the
// summaries from the accepting thread.
class EndingLog {
public:
    using Clock = std::chrono::steady_clock;
    explicit EndingLog(double seconds)
        : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds))),
          seconds_(seconds) {}

    void ended(std::optional<uid_t> uid, const Ending& ending) {
        if (ending.end == ConnectionEnd::answered) return;
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        User& user = users_[uid];
        if (!user.logged || now - *user.logged >= interval_) {
            tell(uid, user);
            logged(uid, ending);
            user.logged = now;
            return;
        }
        ++user.counts[ending.end];
    }
    // How long until the first summary that waits is due.
    std::optional<Clock::duration> pending() const {
        std::lock_guard lock(mutex_);
        std::optional<Clock::duration> first;
        for (const auto& [uid, user] : users_) {
            if (user.counts.empty()) continue;
            auto due = std::max(Clock::duration::zero(), *user.logged + interval_ - Clock::now());
            if (!first || due < *first) first = due;
        }
        return first;
    }
    // Tells the summaries that are due (`all`: every one that waits), and
    // forgets the users whose interval is over.
    void flush(bool all) {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        for (auto it = users_.begin(); it != users_.end();) {
            const bool over = now - *it->second.logged >= interval_;
            if (over || all) tell(it->first, it->second);
            it = over ? users_.erase(it) : std::next(it);
        }
    }

private:
    struct User {
        std::optional<Clock::time_point> logged;
        std::map<ConnectionEnd, long> counts;
    };
    static std::string_view described(ConnectionEnd end) {
        switch (end) {
        case ConnectionEnd::noRequest: return "without a request";
        case ConnectionEnd::oversized: return "with a request frame above the cap";
        case ConnectionEnd::malformed: return "with a malformed request";
        case ConnectionEnd::replyNotSent: return "with the reply not sent";
        case ConnectionEnd::refusedPeer: return "refused";
        case ConnectionEnd::answered: break;
        }
        return "answered";
    }
    void tell(std::optional<uid_t> uid, User& user) {
        if (user.counts.empty()) return;
        long total = 0;
        std::string counts;
        for (const auto& [end, count] : user.counts) {
            total += count;
            counts += (counts.empty() ? "" : ", ") + std::to_string(count) + " " + std::string(described(end));
        }
        diagnostics::warning("helper.listener", peerName(uid) + ": " + std::to_string(total) +
                                                    " more connections ended unanswered within " +
                                                    secondsText(seconds_) + " s: " + counts);
        user.counts.clear();
        user.logged = Clock::now();
    }

    Clock::duration interval_;
    double seconds_;
    mutable std::mutex mutex_;
    std::map<std::optional<uid_t>, User> users_;
};

// Tells a listed peer over a limit, before its connection is closed, that its
// request was not read, so it may send it again. Written without blocking and
// given a moment at most: a peer that doesn't take it holds the accepting
// thread up no longer than that.
void refuseUnread(int fd, const std::string& why) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
    if (auto payload = HelperWire::encodeRefusal({why, true}))
        HelperWire::writeFrame(fd, *payload, HelperWire::maxPayload,
                               std::chrono::steady_clock::now() + std::chrono::milliseconds(unreadRefusalWriteMs));
}

// Whether the peer of a connection just taken has closed its end already:
// a client that gave up waiting before its call was taken (as while the
// helper was stopped), which reads no answer.
bool hungUp(int fd) {
    pollfd one{fd, POLLIN, 0};
    return ::poll(&one, 1, 0) > 0 && (one.revents & POLLHUP) != 0;
}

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
    // thread, so a peer that stalls holds nobody else's call up. A connection
    // stops counting once its answer is ready, before its reply is written, so
    // that a caller who has its reply may call again at once. The threads still
    // writing a reply (a peer that doesn't take it holds one up to its time
    // limit) are counted apart and bounded too.
    struct Counts {
        int served = 0; // accepted and not yet answered
        int alive = 0;  // their threads, replies being written included
    };
    std::mutex mutex;
    std::condition_variable allDone;
    Counts all;
    std::map<uid_t, Counts> byUser;
    int stoppedBy = 0;
    RefusalLog refusals(refusalLogInterval);
    EndingLog endings(refusalLogInterval);
    const auto interval = std::chrono::duration_cast<RefusalLog::Clock::duration>(
        std::chrono::duration<double>(refusalLogInterval));
    // The loop waits for connections with poll(), which a socket that does not
    // listen would keep waiting on for ever: such a socket stops it at once,
    // as accept() would have.
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(listener, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0) stoppedBy = errno;
    else if (!listening) stoppedBy = EINVAL;
    while (stoppedBy == 0) {
        // A summary that waits is written when due, also when no one calls any
        // more. The loop looks at least once an interval, since the serving
        // threads count ends while it waits.
        auto due = refusals.pending();
        if (auto ends = endings.pending(); ends && (!due || *ends < *due)) due = ends;
        if (!waitForConnection(listener, due ? std::min(*due, interval) : interval)) {
            refusals.flushIfDue();
            endings.flush(false);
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
        // Its client gave up: its call is not carried out, and takes no place
        // a call of its user's that still waits for its answer needs.
        if (hungUp(connection.get())) {
            endings.ended(uid, {ConnectionEnd::noRequest, diagnostics::Level::info,
                                "closed before its call was taken, which was not carried out"});
            continue;
        }
        // Why a connection over a limit is refused, for the log and for the peer.
        std::string over, busy;
        {
            std::lock_guard lock(mutex);
            const Counts& user = byUser[*uid];
            if (all.served >= maxConnections) {
                over = std::to_string(all.served) + " connections are open";
                busy = "it is serving " + std::to_string(all.served) + " calls, as many as it takes at once";
            } else if (user.served >= connectionsPerUser) {
                over = "it has " + std::to_string(user.served) + " connections open";
                busy = "it is serving " + std::to_string(user.served) + " calls of yours, as many as it takes at once";
            } else if (all.alive - all.served >= repliesPerConnection * maxConnections) {
                over = std::to_string(all.alive - all.served) + " replies are being written";
                busy = "it is still sending " + std::to_string(all.alive - all.served) + " replies";
            } else if (user.alive - user.served >= repliesPerUser) {
                over = "it has " + std::to_string(user.alive - user.served) + " replies being written";
                busy = "it is still sending " + std::to_string(user.alive - user.served) + " replies of yours";
            }
            if (!over.empty()) {
                if (user.alive == 0) byUser.erase(*uid);
            } else {
                for (Counts* counts : {&all, &byUser[*uid]}) {
                    ++counts->served;
                    ++counts->alive;
                }
            }
        }
        if (!over.empty()) {
            refusals.refused(uid, {ConnectionEnd::refusedPeer, diagnostics::Level::warning, "refused, " + over}, false);
            // Outside the lock: the serving threads' answers never wait for this write.
            refuseUnread(connection.get(), busy);
            continue;
        }
        // Each step is taken once: the connection stops being served (when its
        // answer is ready, or when it ends unanswered), then its thread ends.
        auto answered = [&mutex, &all, &byUser, uid] {
            std::lock_guard lock(mutex);
            --all.served;
            --byUser[*uid].served;
        };
        auto ended = [&mutex, &all, &byUser, &allDone, uid] {
            std::lock_guard lock(mutex);
            if (--byUser[*uid].alive == 0) byUser.erase(*uid);
            if (--all.alive == 0) allDone.notify_all();
        };
        try {
            std::thread([&, fd = std::make_shared<platform::Descriptor>(std::move(connection)), uid, answered, ended] {
                bool serving = true;
                const Ending ending = serve(fd->get(), uid, service, policy, timeoutSeconds, [&] {
                    answered();
                    serving = false;
                });
                fd->reset();
                endings.ended(uid, ending);
                if (serving) answered();
                ended();
            }).detach();
        } catch (const std::system_error&) { // no thread to be had: this connection is dropped
            answered();
            ended();
        }
    }
    refusals.flush();
    {
        std::unique_lock lock(mutex);
        allDone.wait(lock, [&] { return all.alive == 0; });
    }
    endings.flush(true);
    // Once, when every call in hand is done: the helper serves no one from here on.
    diagnostics::warning("helper.listener", std::string("stopped accepting connections: ") + std::strerror(stoppedBy));
}

} // namespace orvo::HelperListener
