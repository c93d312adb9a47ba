// RTC backup domain: the 20 backup registers survive resets.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LL_RTC_BACKUP_REGISTERS 20u

uint32_t ll_rtc_backup_read(uint32_t index);
void ll_rtc_backup_write(uint32_t index, uint32_t value);

#ifdef __cplusplus
}
#endif
