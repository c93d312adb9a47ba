// Starts the update task once the SD card is mounted, as the updater application will do;
// the application replaces this.
#pragma once

#include "update_task.h"

#ifdef __cplusplus
extern "C" {
#endif

// Allocates the task with a logging progress callback, waits for the card and starts the
// worker once. Never returns.
[[noreturn]] void update_task_starter_run(void);

#ifdef __cplusplus
}
#endif
