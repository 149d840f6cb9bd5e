/*
 * Wraps two direct X server questions, a keymap read and a repeated keyboard grab, as functions
 * over the application's xcb connection, fetched once when each function is made. Without X, each
 * maker returns an empty function, which the controller's hooks treat as absent.
 */
#include "OrvoCleanApp/WipeDown/WipeDownServer.hpp"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace orvo {
namespace {

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

} // namespace

std::function<std::optional<bool>(uint32_t keyCode)> liveKeyIsDown() {
    xcb_connection_t* connection = x11Connection();
    if (!connection) return {};
    return [connection](uint32_t keyCode) -> std::optional<bool> {
        // The keymap reply is a 256-bit map indexed by keycode, so zero and codes above 255 get no
        // answer; keycode 9, for instance, is bit 1 of byte 1.
        if (keyCode == 0 || keyCode > 255) return std::nullopt;
        auto* reply = xcb_query_keymap_reply(connection, xcb_query_keymap(connection), nullptr);
        if (!reply) return std::nullopt;
        const bool down = (reply->keys[keyCode / 8] >> (keyCode % 8)) & 1;
        std::free(reply);
        return down;
    };
}

std::function<std::optional<bool>(unsigned long windowId)> liveKeyboardRegrab() {
    xcb_connection_t* connection = x11Connection();
    if (!connection) return {};
    return [connection](unsigned long windowId) -> std::optional<bool> {
        // The same grab Qt makes; asked again by the client that holds it, the
        // server grants it, so only a grab that is gone can be refused.
        auto* reply = xcb_grab_keyboard_reply(connection,
                                              xcb_grab_keyboard(connection, 0, static_cast<xcb_window_t>(windowId),
                                                                XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                                              nullptr);
        // No reply means the server gave no answer at all, which is reported as absent rather than
        // as a refused grab.
        if (!reply) return std::nullopt;
        const bool held = reply->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(reply);
        return held;
    };
}

} // namespace orvo
