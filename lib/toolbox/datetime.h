// Calendar date and time, and its conversion to seconds since 1970 (no time zone).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
    uint8_t day;   // 1-based
    uint8_t month; // 1-12
    uint16_t year; // e.g. 2026
    uint8_t weekday;
} DateTime;

bool datetime_is_leap_year(uint16_t year);
// Fields are not validated; a missing argument stops the system.
uint32_t datetime_datetime_to_timestamp(DateTime* datetime);

#ifdef __cplusplus
}
#endif
