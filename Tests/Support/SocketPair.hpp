#pragma once
// A connected pair of stream sockets standing for the app's end and the
// helper's end of one connection, closed with the pair.

#include "Platform/Descriptor.hpp"

#include <stdexcept>
#include <sys/socket.h>

namespace orvo::test {

struct SocketPair {
    platform::Descriptor app, helper;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        app.reset(fds[0]);
        helper.reset(fds[1]);
    }
};

} // namespace orvo::test
