/*
 * Builds the watchdog's rescue around the application's X connection, fetched once here on the
 * main thread, so the returned function makes only xcb calls wherever it runs.
 */
#include "OrvoCleanApp/WipeDown/WipeDownRescue.hpp"

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace orvo {

std::function<void(const std::vector<unsigned long>& windowIds)> liveWipeDownRescue() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // Without an X connection there is nothing to release, so the rescue does nothing.
    if (!connection) return [](const std::vector<unsigned long>&) {};
    return [connection](const std::vector<unsigned long>& windowIds) {
        xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
        for (unsigned long id : windowIds) xcb_unmap_window(connection, static_cast<xcb_window_t>(id));
        xcb_flush(connection);
    };
}

} // namespace orvo
