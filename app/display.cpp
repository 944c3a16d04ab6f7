#include "app/display.h"

#include <xcb/xcb.h>

#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace app {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool wayland_reached() {
    const std::string display = environment("WAYLAND_DISPLAY");
    if (display.empty()) return false;
    const std::string socket =
        display.front() == '/' ? display : environment("XDG_RUNTIME_DIR") + "/" + display;
    std::error_code failed;
    return std::filesystem::is_socket(socket, failed);
}

// The connection that found the X server stays open for the program's life, through its
// restart too (exec keeps it): an X server whose last client leaves resets itself, and the
// toolkit's connection a moment later would then be refused (and end in the toolkit's abort)
// where nothing else holds the server, as on a display of a script's own.
xcb_connection_t* held_connection = nullptr;

bool x_reached() {
    if (environment("DISPLAY").empty()) return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return false;
    }
    const int socket = xcb_get_file_descriptor(connection);
    ::fcntl(socket, F_SETFD, ::fcntl(socket, F_GETFD) & ~FD_CLOEXEC);
    if (held_connection == nullptr) {
        held_connection = connection;
    } else {
        xcb_disconnect(connection);
    }
    return true;
}

} // namespace

std::string missing_display() {
    std::string platform = environment("QT_QPA_PLATFORM");
    platform = platform.substr(0, platform.find(':')); // "xcb:option=..."
    const bool wayland_asked = std::string_view(platform).starts_with("wayland");
    if (!platform.empty() && platform != "xcb" && !wayland_asked) return {};
    const bool reached = platform == "xcb" ? x_reached()
                         : wayland_asked   ? wayland_reached()
                                           : wayland_reached() || x_reached();
    if (reached) return {};
    return "brackenfold shows a window and found no display to show it on: start it in a desktop "
           "session, where DISPLAY or WAYLAND_DISPLAY names the display";
}

} // namespace app
