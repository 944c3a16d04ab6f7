#pragma once
// Handlers are connected through this guard so that a failure never reaches Qt: its
// description goes to standard error and the event loop goes on. A handler the user cancelled
// says so on standard output.

#include "common/utf8.h"
#include "ui/busy_scope.h"
#include "ui/reports.h"

#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <utility>

namespace ui {

// `told` hears each failure's description too, as written (for a box where there is no
// console); a failure of its own is only said on standard error, as nothing may reach Qt.
template <typename Handler>
void run_guarded(Handler&& handler,
                 const std::function<void(const std::string&)>& told = {}) noexcept {
    std::string description;
    try {
        std::forward<Handler>(handler)();
        return;
    } catch (const Cancelled&) {
        report(k_cancelled_report);
        return;
    } catch (const std::exception& e) {
        // A description may carry text from a file or the service: one line, no control codes.
        try {
            description = common::printable_line(description_of(e));
        } catch (...) {
            description = "unknown failure";
        }
    } catch (...) {
        description = "unknown failure";
    }
    std::cerr << description << '\n' << std::flush;
    if (!told) return;
    try {
        told(description);
    } catch (...) {
        std::cerr << "the failure above could not be shown in a box\n" << std::flush;
    }
}

} // namespace ui
