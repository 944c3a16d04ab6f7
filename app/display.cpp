#include "app/display.h"

#include <xcb/xcb.h>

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

bool x_reached() {
    if (environment("DISPLAY").empty()) return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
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
