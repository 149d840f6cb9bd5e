#include "OrvoCleanApp/Services/DesktopFocus.hpp"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

namespace orvo {
namespace {

template <class Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

// Takes a reply and drops the error a window gone meanwhile gives in its place.
template <class Reply, class Cookie>
Owned<Reply> answer(Reply* (*reply)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* connection,
                    Cookie cookie) {
    xcb_generic_error_t* error = nullptr;
    Owned<Reply> owned(reply(connection, cookie, &error), &std::free);
    std::free(error);
    return owned;
}

xcb_atom_t atom(xcb_connection_t* connection, std::string_view name) {
    auto reply = answer(xcb_intern_atom_reply, connection,
                        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The window a property of `window` names; none when it is missing or names none.
xcb_window_t windowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    auto reply = answer(xcb_get_property_reply, connection,
                        xcb_get_property(connection, 0, window, property, XCB_ATOM_WINDOW, 0, 1));
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) return XCB_NONE;
    return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

bool hasProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    auto reply = answer(xcb_get_property_reply, connection,
                        xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    return reply && reply->type != XCB_ATOM_NONE;
}

std::set<xcb_window_t> ownWindows() {
    std::set<xcb_window_t> own;
    for (QWindow* window : QGuiApplication::allWindows())
        if (window->handle()) own.insert(static_cast<xcb_window_t>(window->winId()));
    return own;
}

// The X server's focus, told apart as the hand-back needs it. The focus may
// sit on a window below a program's top-level one, so the windows above it are
// looked at too. A window manager marks every window it manages with WM_STATE:
// one of another program's holds the focus for that program. A window it does
// not manage holding the focus is either the manager's own holder for nothing
// (openbox parks the focus on its check window, others on one of their own,
// and the focus of a second X screen's manager is such a holder too) or a
// program's unmanaged window (a launcher's popup): the manager's
// _NET_ACTIVE_WINDOW on that screen tells them apart, none while it holds the
// focus for nothing.
DesktopFocus x11Focus(xcb_connection_t* connection) {
    auto focus = answer(xcb_get_input_focus_reply, connection, xcb_get_input_focus(connection));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT)
        return DesktopFocus::noWindow;
    const std::set<xcb_window_t> own = ownWindows();
    static const xcb_atom_t wmState = atom(connection, "WM_STATE");
    static const xcb_atom_t activeWindow = atom(connection, "_NET_ACTIVE_WINDOW");
    static const xcb_atom_t managerCheck = atom(connection, "_NET_SUPPORTING_WM_CHECK");

    bool managed = false;
    xcb_window_t root = XCB_NONE;
    for (xcb_window_t at = focus->focus; at != XCB_NONE;) {
        if (own.contains(at)) return DesktopFocus::thisApplication;
        auto tree = answer(xcb_query_tree_reply, connection, xcb_query_tree(connection, at));
        // Gone while it was looked at: the focus moved on, to be read again at the next look.
        if (!tree) return DesktopFocus::noWindow;
        if (tree->root == at) {
            root = at;
            break;
        }
        managed = managed || hasProperty(connection, at, wmState);
        at = tree->parent;
    }
    if (root == focus->focus) return DesktopFocus::noWindow;
    if (managed) return DesktopFocus::otherApplication;
    if (focus->focus == windowProperty(connection, root, managerCheck)) return DesktopFocus::noWindow;
    const xcb_window_t active = windowProperty(connection, root, activeWindow);
    if (active == XCB_NONE || own.contains(active)) return DesktopFocus::noWindow;
    return DesktopFocus::otherApplication;
}

DesktopFocus liveFocus() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 && x11->connection()) return x11Focus(x11->connection());
    return QGuiApplication::focusWindow() ? DesktopFocus::thisApplication : DesktopFocus::noWindow;
}

DesktopFocusReader& reader() {
    static DesktopFocusReader current;
    return current;
}

} // namespace

DesktopFocus desktopFocus() { return reader() ? reader()() : liveFocus(); }

DesktopFocusReader replaceDesktopFocusReader(DesktopFocusReader replacement) {
    return std::exchange(reader(), std::move(replacement));
}

} // namespace orvo
