// The SD card in SPI mode: presence, power cycling, initialisation, block transfers and
// the card's identity. Called from the storage thread only.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint64_t capacity; // bytes
    uint32_t block_size;
    uint32_t logical_block_count;
    uint32_t logical_block_size;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} ToviHalSdInfo;

// Card-detect pin as input with pull-up.
void tovi_hal_sd_presence_init(void);
// The card-detect switch pulls the pin low while a card is in.
bool tovi_hal_sd_is_present(void);
uint8_t tovi_hal_sd_max_mount_retry_count(void);
ToviStatus tovi_hal_sd_init(bool power_reset);
ToviStatus tovi_hal_sd_get_card_state(void);
// 512-byte blocks; buffer must not be null.
ToviStatus tovi_hal_sd_read_blocks(uint32_t* buffer, uint32_t sector, uint32_t count);
ToviStatus tovi_hal_sd_write_blocks(const uint32_t* buffer, uint32_t sector, uint32_t count);
ToviStatus tovi_hal_sd_info(ToviHalSdInfo* info);

#ifdef __cplusplus
}
#endif
