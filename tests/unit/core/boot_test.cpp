/*
 * Boots the image and judges it by its printed text and exit status. The searches give positions
 * in the output, and comparing those positions proves the order of start-up: banner, boot mode,
 * services one after another, completion. A second run changes the boot mode through the options.
 */
#include <string>

#include "test_util.h"

TEST(Boot, StartsTheServiceTableAndReportsStartup) {
    auto run = test::run_image(2000);
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string& out = run.output;
    size_t banner = out.find("[I][Vantrel] \x1b[0m\r\n\tFirmware version:\tunknown (RAM)\r\n\tBuild date:\t\t");
    size_t commit = out.find("\r\n\tGit Commit:\t\t", banner);
    size_t branch = out.find(" (0)\r\n\tGit Branch:\t\tdev\r\n", commit);
    size_t mode = out.find("[I][Vantrel] \x1b[0mBoot mode 3, starting services\r\n");
    size_t alpha = out.find("alpha up at ");
    size_t beta = out.find("beta up");
    size_t done = out.find("[I][Vantrel] \x1b[0mStartup complete\r\n");
    // npos is the largest size_t, so a missing text would pass as the right-hand side of a
    // less-than check. The banner, mode and done positions are therefore asserted first; a missing
    // alpha or beta fails the comparison in which it stands on the left.
    ASSERT_NE(banner, std::string::npos) << out;
    EXPECT_NE(commit, std::string::npos) << out;
    EXPECT_NE(branch, std::string::npos) << out;
    ASSERT_NE(mode, std::string::npos) << out;
    ASSERT_NE(done, std::string::npos) << out;
    EXPECT_LT(banner, mode);
    // Services run at 16, above the start-up thread: each is up before the next is started.
    EXPECT_LT(mode, alpha);
    EXPECT_LT(alpha, beta);
    EXPECT_LT(beta, done);
    EXPECT_FALSE(contains(out, "(dirty)"));
}

TEST(Boot, BootModeIsPrintedAsItsNumber) {
    test::RuntimeOptions options;
    options.boot_mode = 4;
    auto run = test::run_image(500, options);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "Boot mode 4, starting services")) << run.output;
}
