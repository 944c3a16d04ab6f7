#pragma once
// Handlers are connected through this guard so that a failure never reaches Qt: its
// description goes to standard error and the event loop goes on. A handler the user cancelled
// says so on standard output.

#include "common/utf8.h"
#include "ui/busy_scope.h"
#include "ui/reports.h"

#include <exception>
#include <iostream>
#include <utility>

namespace ui {

template <typename Handler> void run_guarded(Handler&& handler) noexcept {
    try {
        std::forward<Handler>(handler)();
    } catch (const Cancelled&) {
        report(k_cancelled_report);
    } catch (const std::exception& e) {
        // A description may carry text from a file or the service: one line, no control codes.
        std::cerr << common::printable_line(description_of(e)) << '\n' << std::flush;
    } catch (...) {
        std::cerr << "unknown failure\n" << std::flush;
    }
}

} // namespace ui
