/*
 * Spots a window manager's close request among the raw X11 events and runs a callback for it,
 * without taking the event from Qt. install() gets the two atoms from the X server and registers
 * the watch; nativeEventFilter() then tests xcb events with is_close_request() and calls back on a
 * match. The watch holds the window by reference, so the window must outlive it.
 */
#include "ui/window_manager_close.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace ui {
namespace {

std::uint32_t atom_named(xcb_connection_t* connection, const char* name) {
    // The 1 asks for an existing atom only: an unknown name gives 0, like a failed request, and
    // install() then makes no watch.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (reply == nullptr) return 0;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

} // namespace

WindowManagerCloseWatch::WindowManagerCloseWatch(const QWidget& window, Atoms atoms,
                                                 std::function<void()> on_close)
    : window_(window), atoms_(atoms), on_close_(std::move(on_close)) {}

std::unique_ptr<WindowManagerCloseWatch>
WindowManagerCloseWatch::install(const QWidget& window, std::function<void()> on_close) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                                   : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
    const Atoms atoms{atom_named(x11->connection(), "WM_PROTOCOLS"),
                      atom_named(x11->connection(), "WM_DELETE_WINDOW")};
    if (atoms.protocols == 0 || atoms.delete_window == 0) return nullptr;
    auto watch = std::make_unique<WindowManagerCloseWatch>(window, atoms, std::move(on_close));
    QCoreApplication::instance()->installNativeEventFilter(watch.get());
    // Set only here, so a watch constructed directly never unregisters itself.
    watch->installed_ = true;
    return watch;
}

WindowManagerCloseWatch::~WindowManagerCloseWatch() {
    if (installed_ && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool WindowManagerCloseWatch::is_close_request(const void* xcb_event, std::uint32_t window,
                                               const Atoms& atoms) {
    const auto* event = static_cast<const xcb_generic_event_t*>(xcb_event);
    // The top bit marks an event sent by another client and is masked off: 0xA1 becomes 0x21,
    // which is XCB_CLIENT_MESSAGE (33).
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
    const auto* message = static_cast<const xcb_client_message_event_t*>(xcb_event);
    return message->window == window && message->type == atoms.protocols && message->format == 32 &&
           message->data.data32[0] == atoms.delete_window;
}

bool WindowManagerCloseWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t" || message == nullptr) return false;
    // Read anew for each event, as the native window can be created late or replaced; 0 means
    // there is none yet.
    const auto window = static_cast<std::uint32_t>(window_.effectiveWinId());
    if (window != 0 && is_close_request(message, window, atoms_)) on_close_();
    return false; // Qt goes on as it would: it closes an unblocked window itself
}

} // namespace ui
