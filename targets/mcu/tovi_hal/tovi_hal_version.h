// Device version: the factory data in the OTP area (board version, hardware target,
// display type, name) and the firmware version record of this image.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "version.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TOVI_HAL_VERSION_OTP_MAGIC 0xBABEu
#define TOVI_HAL_VERSION_NAME_LENGTH 8u
#define TOVI_HAL_VERSION_DEVICE_NAME_LENGTH 20u
// The Bluetooth advertising type of a complete local name: the first byte of device_name.
#define TOVI_HAL_VERSION_DEVICE_NAME_AD_TYPE 0x09u

typedef enum {
    ToviHalVersionOtpVersion0 = 0,
    ToviHalVersionOtpVersion1 = 1,
    ToviHalVersionOtpVersion2 = 2,
    ToviHalVersionOtpVersionEmpty = (int)0xFFFFFFFE,
    ToviHalVersionOtpVersionUnknown = (int)0xFFFFFFFF,
} ToviHalVersionOtpVersion;

typedef enum {
    ToviHalVersionColorUnknown = 0,
    ToviHalVersionColorBlack = 1,
    ToviHalVersionColorWhite = 2,
    ToviHalVersionColorTransparent = 3,
} ToviHalVersionColor;

typedef enum {
    ToviHalVersionRegionUnknown = 0,
    ToviHalVersionRegionEuRu = 1,
    ToviHalVersionRegionUsCaAu = 2,
    ToviHalVersionRegionJp = 3,
    ToviHalVersionRegionWorld = 4,
} ToviHalVersionRegion;

typedef enum {
    ToviHalVersionDisplayUnknown = 0,
    ToviHalVersionDisplayErc = 1,
    ToviHalVersionDisplayMgg = 2,
} ToviHalVersionDisplay;

// The OTP layouts (little-endian, packed as the factory writes them).
typedef struct {
    uint8_t board_version;
    uint8_t board_target;
    uint8_t board_body;
    uint8_t board_connect;
    uint32_t header_timestamp;
    char name[TOVI_HAL_VERSION_NAME_LENGTH];
} __attribute__((packed)) ToviHalVersionOTPv0;

typedef struct {
    uint16_t header_magic;
    uint8_t header_version;
    uint8_t header_reserved;
    uint32_t header_timestamp;
    uint8_t board_version;
    uint8_t board_target;
    uint8_t board_body;
    uint8_t board_connect;
    uint8_t board_color;
    uint8_t board_region;
    uint16_t board_reserved;
    char name[TOVI_HAL_VERSION_NAME_LENGTH];
} __attribute__((packed)) ToviHalVersionOTPv1;

typedef struct {
    uint16_t header_magic;
    uint8_t header_version;
    uint8_t header_reserved;
    uint32_t header_timestamp;
    uint8_t board_version;
    uint8_t board_target;
    uint8_t board_body;
    uint8_t board_connect;
    uint8_t board_display;
    uint8_t board_reserved2_0;
    uint16_t board_reserved2_1;
    uint8_t board_color;
    uint8_t board_region;
    uint16_t board_reserved3_0;
    uint32_t board_reserved3_1;
    char name[TOVI_HAL_VERSION_NAME_LENGTH];
} __attribute__((packed)) ToviHalVersionOTPv2;

void tovi_hal_version_init(void);
// The hardware target the OTP area `otp` (a saved copy of `size` bytes) gives, decoded as
// tovi_hal_version_init decodes the device's own: 0 for no known layout. For host tools.
uint8_t tovi_hal_version_otp_hw_target(const uint8_t* otp, size_t size);
ToviHalVersionOtpVersion tovi_hal_version_get_otp_version(void);
uint8_t tovi_hal_version_get_hw_version(void);
uint8_t tovi_hal_version_get_hw_target(void);
uint8_t tovi_hal_version_get_hw_body(void);
uint8_t tovi_hal_version_get_hw_connect(void);
ToviHalVersionColor tovi_hal_version_get_hw_color(void);
ToviHalVersionRegion tovi_hal_version_get_hw_region(void);
uint8_t tovi_hal_version_get_hw_display(void);
uint32_t tovi_hal_version_get_hw_timestamp(void);
// "Unknown", "EuRu", ... / "Unknown", "Erc", "Mgg".
const char* tovi_hal_version_get_hw_region_name(void);
const char* tovi_hal_version_get_hw_display_name(void);
// The OTP name (null without one), the advertised device name (first byte 0x09), the MAC.
const char* tovi_hal_version_get_name_ptr(void);
const char* tovi_hal_version_get_device_name_ptr(void);
const uint8_t* tovi_hal_version_get_ble_mac(void);
void tovi_hal_version_set_name(const char* name);

// The firmware version record of this image; never null.
const Version* tovi_hal_version_get_firmware_version(void);

// The updater may run here: the hardware target is this image's own target or 0.
bool tovi_hal_version_do_i_belong_here(void);

#ifdef __cplusplus
}
#endif
