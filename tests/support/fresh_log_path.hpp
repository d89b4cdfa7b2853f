#pragma once

#include <gtest/gtest.h>

#include "core/log.hpp"

namespace lumidrop::testing {

// The log path is set once for the life of a process. Tests of that rule
// start with logging off, as a fresh process does, and leave it off for the
// next test.
class FreshLogPath : public ::testing::Test {
protected:
    void SetUp() override { reset_log_path_for_tests(); }
    void TearDown() override { reset_log_path_for_tests(); }
};

} // namespace lumidrop::testing
