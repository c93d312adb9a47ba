// Runs a piece of the simulated device in a child process, so that every run starts from a
// clean memory image (as a device reset does) and a crash or deadlock only ends the child.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace test {

struct DeviceRun {
    int status = -1;    // exit status of the child (0: body returned without failures)
    std::string output; // everything the child wrote to stdout and stderr
};

// Runs `body` in a forked child; the child exits 1 when an expectation failed in it.
DeviceRun run_in_child(const std::function<void()>& body);

} // namespace test

#define EXPECT_RUN_OK(run) EXPECT_EQ((run).status, 0) << (run).output
