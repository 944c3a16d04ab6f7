#pragma once
// The window manager's close of the window (its title bar's ×, Alt+F4, a logout) while a modal
// box or dialog blocks it: Qt drops that close before any event filter sees it. On X11 it is a
// WM_DELETE_WINDOW message of the WM_PROTOCOLS, which a native event filter sees first.

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace ui {

class WindowManagerCloseWatch final : public QAbstractNativeEventFilter {
public:
    struct Atoms {
        std::uint32_t protocols = 0;     // WM_PROTOCOLS
        std::uint32_t delete_window = 0; // WM_DELETE_WINDOW
    };

    // Calls `on_close` for every close that the window manager asks of `window`'s native window
    // (blocked or not: the callback decides what a close means at that moment).
    WindowManagerCloseWatch(const QWidget& window, Atoms atoms, std::function<void()> on_close);

    // On X11, a watch of `window` installed on the application (the atoms asked of the X
    // server); elsewhere none.
    static std::unique_ptr<WindowManagerCloseWatch> install(const QWidget& window,
                                                            std::function<void()> on_close);
    ~WindowManagerCloseWatch() override;
    WindowManagerCloseWatch(const WindowManagerCloseWatch&) = delete;
    WindowManagerCloseWatch& operator=(const WindowManagerCloseWatch&) = delete;

    // Whether the xcb event is the window manager's close of the native window `window`.
    static bool is_close_request(const void* xcb_event, std::uint32_t window, const Atoms& atoms);

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    const QWidget& window_;
    Atoms atoms_;
    std::function<void()> on_close_;
    bool installed_ = false;
};

} // namespace ui
