#pragma once
// The description of the failure that an operation throws, for tests that check what a person
// would read.

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace test_support {

// Runs `operation` and gives the what() of the `Error` it throws; when it throws none, the
// test fails (and "" is given).
template <typename Error, typename Operation> std::string failure_text(Operation&& operation) {
    try {
        std::forward<Operation>(operation)();
    } catch (const Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

} // namespace test_support
