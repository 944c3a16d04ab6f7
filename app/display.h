#pragma once
// Whether the window has a display to be shown on, asked before the toolkit is started: without
// one the toolkit would end the program with an abort and a hint about a library that is there.

#include <string>

namespace app {

// The words to end with when no display can be reached; empty when one can, or when the toolkit
// is told to draw somewhere else (QT_QPA_PLATFORM naming another platform than xcb or wayland).
// A display is reached when WAYLAND_DISPLAY names a socket that exists, or when DISPLAY names an
// X server that accepts a connection; QT_QPA_PLATFORM=xcb or wayland asks for that one only.
std::string missing_display();

} // namespace app
