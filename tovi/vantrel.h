#pragma once

#include <stddef.h>

#include "applications.h"

#ifdef __cplusplus
extern "C" {
#endif

// Prints the banner and starts the service table.
void vantrel_init(void);
// Starts `count` services of `table` in order (the table of the image, or a test's).
void vantrel_start_services(const VantrelInternalApplication* table, size_t count);

#ifdef __cplusplus
}
#endif
