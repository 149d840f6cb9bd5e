#include "OrvoHelper/HelperListener.hpp"

#include "OrvoCore/Helper/HelperWire.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace orvo::HelperListener {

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

} // namespace

std::optional<uid_t> peerUid(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

ConnectionEnd serveConnection(int fd, OrvoHelperProtocol& service, const ClientPolicy& policy, const PeerUid& peer,
                              double timeoutSeconds) {
    auto uid = peer(fd);
    if (!uid || !policy.admits(*uid)) return ConnectionEnd::refusedPeer;

    setTimeout(fd, SO_RCVTIMEO, timeoutSeconds);
    setTimeout(fd, SO_SNDTIMEO, timeoutSeconds);
    auto frame = HelperWire::readFrame(fd);
    switch (frame.status) {
    case HelperWire::ReadStatus::end:
    case HelperWire::ReadStatus::broken:
        return ConnectionEnd::noRequest;
    case HelperWire::ReadStatus::tooLarge:
        return ConnectionEnd::oversized;
    case HelperWire::ReadStatus::frame:
        break;
    }
    auto request = HelperWire::decodeRequest(frame.payload);
    if (!request) return ConnectionEnd::malformed;
    auto reply = HelperWire::encodeReply(request->selector, HelperWire::dispatch(service, *request));
    if (!reply || !HelperWire::writeFrame(fd, *reply)) return ConnectionEnd::replyNotSent;
    return ConnectionEnd::answered;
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
    if (::listen(fd.get(), SOMAXCONN) != 0) throw UserError(failure("can't listen at " + socket.string()));
    return fd;
}

void acceptLoop(int listener, OrvoHelperProtocol& service, const ClientPolicy& policy, const PeerUid& peer, int workers,
                double timeoutSeconds) {
    auto work = [&] {
        for (;;) {
            platform::Descriptor connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.ok()) {
                int error = errno;
                if (!passing(error)) return;
                // Out of descriptors or memory: give the calls in hand time to end.
                if (error != EINTR && error != ECONNABORTED)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            serveConnection(connection.get(), service, policy, peer, timeoutSeconds);
        }
    };
    std::vector<std::jthread> threads;
    for (int i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
}

} // namespace orvo::HelperListener
