#pragma once
// A local socket that listens and never accepts, its queue of waiting
// connections full: what a helper stuck before its accept looks like to a
// client. A blocking connect to it waits for ever; a non-blocking one is told
// to try again. Closed with the object.

#include "Platform/Descriptor.hpp"

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace orvo::test {

class StuckListener {
public:
    explicit StuckListener(std::filesystem::path socket) : path(std::move(socket)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
        path.native().copy(address.sun_path, path.native().size());
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener_.ok() || ::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 0) != 0)
            throw std::runtime_error("listen");
        // Connections the listener queues but never takes, until it queues no more.
        for (int i = 0; i < 64; ++i) {
            platform::Descriptor waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(waiting.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                full_ = errno == EAGAIN;
                return;
            }
            queued_.push_back(std::move(waiting));
        }
    }

    // Whether a further connection is refused for now (EAGAIN) rather than queued.
    bool full() const { return full_; }

    const std::filesystem::path path;

private:
    platform::Descriptor listener_;
    std::vector<platform::Descriptor> queued_;
    bool full_ = false;
};

} // namespace orvo::test
