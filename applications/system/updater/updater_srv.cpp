// The updater service's entry until the application with its screens takes over.
#include <stdint.h>

#include "update_task_starter.h"

extern "C" int32_t updater_srv(void* p) {
    (void)p;
    update_task_starter_run();
}
