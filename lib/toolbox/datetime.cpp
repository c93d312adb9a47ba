/*
 * Converts a calendar date to seconds since 1970 by counting the whole days before it, then adding
 * the time of day.
 */
#include "datetime.h"

#include "core/check.h"

static const uint8_t datetime_days_per_month[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

bool datetime_is_leap_year(uint16_t year) {
    return (((year % 4) == 0) && ((year % 100) != 0)) || ((year % 400) == 0);
}

uint32_t datetime_datetime_to_timestamp(DateTime* datetime) {
    tovi_check(datetime);
    // The year counters are 8 bits wide: they wrap after 255 years.
    uint8_t leap_years = 0;
    uint8_t common_years = 0;
    for(uint16_t y = 1970; y < datetime->year; y++) {
        if(datetime_is_leap_year(y)) {
            leap_years++;
        } else {
            common_years++;
        }
    }
    uint32_t days = (uint32_t)leap_years * 366u + (uint32_t)common_years * 365u;
    const uint8_t* month_lengths = datetime_days_per_month[datetime_is_leap_year(datetime->year) ? 1 : 0];
    // Adds only the months already completed; the bound of 12 keeps the index inside the table.
    // For 1 March 2024 this gives 31 + 29 = 60 days, and the 1-based day adds 0.
    for(uint8_t m = 1; m < datetime->month && m <= 12; m++) days += month_lengths[m - 1];
    days += (uint32_t)datetime->day - 1u;
    return days * 86400u + (uint32_t)datetime->hour * 3600u + (uint32_t)datetime->minute * 60u +
           datetime->second;
}
