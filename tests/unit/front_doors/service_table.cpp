// These tests boot no services.
#include "applications.h"

// A zero-length array is not valid C++, so one blank row stands here, uncounted.
const VantrelInternalApplication VANTREL_SERVICES[] = {
    {.app = NULL, .name = NULL, .appid = NULL, .stack_size = 0, .icon = NULL,
     .flags = VantrelInternalApplicationFlagDefault},
};
const size_t VANTREL_SERVICES_COUNT = 0;
