// Flash controller registers read by the memory pool: the radio core's secure SRAM
// boundaries, in 1 KB units from each bank's start.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t ll_flash_get_sbrsa(void);
uint32_t ll_flash_get_snbrsa(void);

#ifdef __cplusplus
}
#endif
