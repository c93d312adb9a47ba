// The image with no service at all still prints its start-up lines.
#include "applications.h"
#include "test_util.h"

// Standard C++ has no arrays of zero length, so the table carries one blank entry. The count below
// is 0, which keeps that entry, with its null app pointer, from being started.
const VantrelInternalApplication VANTREL_SERVICES[] = {
    {.app = nullptr, .name = nullptr, .appid = nullptr, .stack_size = 0, .icon = nullptr,
     .flags = VantrelInternalApplicationFlagDefault},
};
const size_t VANTREL_SERVICES_COUNT = 0;

TEST(Boot, WithoutServicesTheBannerAndStartupLinesStillAppear) {
    auto run = test::run_image(1000);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(contains(run.output, "\tFirmware version:\tunknown (RAM)")) << run.output;
    EXPECT_TRUE(contains(run.output, "Boot mode 3, starting services")) << run.output;
    EXPECT_TRUE(contains(run.output, "Startup complete")) << run.output;
}
