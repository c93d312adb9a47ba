// The service table of these tests: one idle service.
#include "applications.h"
#include "core/kernel.h"

static int32_t idle_srv(void*) {
    for(;;) tovi_delay_tick(1000);
}

const VantrelInternalApplication VANTREL_SERVICES[] = {
    {.app = idle_srv, .name = "IdleSrv", .appid = "idle", .stack_size = 1024, .icon = NULL,
     .flags = VantrelInternalApplicationFlagDefault},
};
const size_t VANTREL_SERVICES_COUNT = 1;
