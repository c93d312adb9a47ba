#pragma once

#include <string>

#include <gtest/gtest.h>

#include "runtime_harness.h"
#include "vcpu.h"

// Expects the run to have ended in the crash report with `message`.
inline void expect_crash(const test::DeviceRun& run, const std::string& message) {
    EXPECT_EQ(run.status, vcpu::ExitCrash) << run.output;
    EXPECT_NE(run.output.find("[CRASH]"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
}

inline bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}
