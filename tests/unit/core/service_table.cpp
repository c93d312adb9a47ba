// The service table of these tests: two small services that never return.
#include "applications.h"
#include "core/log.h"
#include "core/kernel.h"

// Logs once, then sleeps in 1000-tick steps for good, because a service thread that returns
// crashes the run.
static int32_t alpha_srv(void*) {
    TOVI_LOG_I("Alpha", "alpha up at %lu", (unsigned long)tovi_get_tick());
    for(;;) tovi_delay_tick(1000);
}

static int32_t beta_srv(void*) {
    TOVI_LOG_I("Beta", "beta up");
    for(;;) tovi_delay_tick(1000);
}

const VantrelInternalApplication VANTREL_SERVICES[] = {
    {.app = alpha_srv, .name = "AlphaSrv", .appid = "alpha", .stack_size = 1024, .icon = NULL,
     .flags = VantrelInternalApplicationFlagDefault},
    {.app = beta_srv, .name = "BetaSrv", .appid = "beta", .stack_size = 2048, .icon = NULL,
     .flags = VantrelInternalApplicationFlagDefault},
};
// A literal that must match the entries above; it does not follow the array when a service is
// added.
const size_t VANTREL_SERVICES_COUNT = 2;
