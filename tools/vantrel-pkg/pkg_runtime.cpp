// The device's runtime as far as vantrel-pkg uses it: the key-value reader's strings live on
// the runtime's heap, which runs without the kernel; no services are started.
#include "applications.h"

const VantrelInternalApplication VANTREL_SERVICES[] = {
    {.app = nullptr, .name = nullptr, .appid = nullptr, .stack_size = 0, .icon = nullptr,
     .flags = VantrelInternalApplicationFlagDefault},
};
const size_t VANTREL_SERVICES_COUNT = 0;
