#include "tovi_hal_version.h"

#include <stdio.h>
#include <string.h>

#include "core/check.h"
#include "core/log.h"
#include "ll/ll_memory.h"
#include "ll/ll_otp.h"
#include "tovi_hal_rtc.h"

#define TAG "ToviHalVersion"

// The structs are filled straight from OTP bytes, so a changed size would shift fields. Version 0
// is four single bytes, a 4-byte timestamp and 8 name characters: 16.
static_assert(sizeof(ToviHalVersionOTPv0) == 16, "OTP v0 layout");
static_assert(sizeof(ToviHalVersionOTPv1) == 24, "OTP v1 layout");
static_assert(sizeof(ToviHalVersionOTPv2) == 32, "OTP v2 layout");

typedef struct {
    uint32_t timestamp;
    uint8_t board_version;
    uint8_t board_target;
    uint8_t board_body;
    uint8_t board_connect;
    uint8_t board_color;
    uint8_t board_region;
    uint8_t board_display;
    char name[TOVI_HAL_VERSION_NAME_LENGTH + 1];
    char device_name[TOVI_HAL_VERSION_DEVICE_NAME_LENGTH + 1];
    uint8_t ble_mac[6];
} ToviHalVersion;

// Zero is the Unknown value of colour, region and display, so a field the OTP layout lacks reads
// as unknown without further code.
static ToviHalVersion tovi_hal_version = {};

// The OTP area read by `read(offset, out, size)`: the device's own, or a saved copy (host tools).
static const auto kDeviceOtp = [](uint32_t offset, void* out, size_t size) { ll_otp_read(offset, out, size); };

template <typename Read> static ToviHalVersionOtpVersion otp_version(Read read) {
    uint8_t head[4];
    read(0, head, sizeof(head));
    uint16_t magic = (uint16_t)(head[0] | (head[1] << 8));
    if(magic == TOVI_HAL_VERSION_OTP_MAGIC) {
        if(head[2] == 1) return ToviHalVersionOtpVersion1;
        if(head[2] == 2) return ToviHalVersionOtpVersion2;
        return ToviHalVersionOtpVersionUnknown;
    }
    // Without the magic: version 0 when the board version is plausible (an erased area,
    // 0xFF, is not).
    if(head[0] <= 10) return ToviHalVersionOtpVersion0;
    return ToviHalVersionOtpVersionUnknown;
}

ToviHalVersionOtpVersion tovi_hal_version_get_otp_version(void) {
    return otp_version(kDeviceOtp);
}

void tovi_hal_version_set_name(const char* name) {
    if(name != NULL) {
        // A longer name is cut to 8 characters. strncpy writes no terminator when it fills the
        // limit, hence the next line.
        strncpy(tovi_hal_version.name, name, TOVI_HAL_VERSION_NAME_LENGTH);
        tovi_hal_version.name[TOVI_HAL_VERSION_NAME_LENGTH] = '\0';
        // The longest result is x, Vantrel, a space and 8 characters, 17 in all, which fits the 20
        // plus terminator.
        snprintf(tovi_hal_version.device_name, sizeof(tovi_hal_version.device_name), "xVantrel %s",
                 tovi_hal_version.name);
    } else {
        tovi_hal_version.name[0] = '\0';
        snprintf(tovi_hal_version.device_name, sizeof(tovi_hal_version.device_name), "xVantrel");
    }
    // The leading x is a placeholder for the advertising type.
    tovi_hal_version.device_name[0] = (char)TOVI_HAL_VERSION_DEVICE_NAME_AD_TYPE;

    // The MAC comes from the chip's identifiers and not from the name, so renaming leaves it
    // unchanged. The low 24 bits of the device number go in low byte first: 0x00123456 gives 0x56,
    // 0x34, 0x12.
    uint32_t udn = ll_uid64_device_number();
    uint32_t company = ll_uid64_company_id();
    tovi_hal_version.ble_mac[0] = (uint8_t)(udn & 0xFFu);
    tovi_hal_version.ble_mac[1] = (uint8_t)((udn >> 8) & 0xFFu);
    tovi_hal_version.ble_mac[2] = (uint8_t)((udn >> 16) & 0xFFu);
    tovi_hal_version.ble_mac[3] = ll_uid64_device_id();
    tovi_hal_version.ble_mac[4] = (uint8_t)(company & 0xFFu);
    tovi_hal_version.ble_mac[5] = (uint8_t)((company >> 8) & 0xFFu);
}

// The OTP name field (not terminated when 8 characters long), as a terminated string.
static const char* otp_name(const char raw[TOVI_HAL_VERSION_NAME_LENGTH], char out[TOVI_HAL_VERSION_NAME_LENGTH + 1]) {
    // Copies a fixed length, since a string copy would run past a field of 8 characters without a
    // terminator.
    memcpy(out, raw, TOVI_HAL_VERSION_NAME_LENGTH);
    out[TOVI_HAL_VERSION_NAME_LENGTH] = '\0';
    return out;
}

// The fields every OTP layout has, under the same names.
template <typename Otp> static void version_copy_common(const Otp& otp, ToviHalVersion& version) {
    version.timestamp = otp.header_timestamp;
    version.board_version = otp.board_version;
    version.board_target = otp.board_target;
    version.board_body = otp.board_body;
    version.board_connect = otp.board_connect;
}

// The factory data of an OTP area of layout `layout` into `version`; its name, or null.
template <typename Read>
static const char* decode(ToviHalVersionOtpVersion layout, Read read, ToviHalVersion& version,
                          char name_buffer[TOVI_HAL_VERSION_NAME_LENGTH + 1]) {
    const char* name = NULL;
    switch(layout) {
    case ToviHalVersionOtpVersion0: {
        ToviHalVersionOTPv0 otp;
        read(0, &otp, sizeof(otp));
        version_copy_common(otp, version);
        name = otp_name(otp.name, name_buffer);
        break;
    }
    case ToviHalVersionOtpVersion1: {
        ToviHalVersionOTPv1 otp;
        read(0, &otp, sizeof(otp));
        version_copy_common(otp, version);
        version.board_color = otp.board_color;
        version.board_region = otp.board_region;
        name = otp_name(otp.name, name_buffer);
        break;
    }
    case ToviHalVersionOtpVersion2: {
        ToviHalVersionOTPv2 otp;
        read(0, &otp, sizeof(otp));
        version_copy_common(otp, version);
        version.board_display = otp.board_display;
        // An unprogrammed colour byte: no colour, region or name yet.
        if(otp.board_color != 0xFF) {
            version.board_color = otp.board_color;
            version.board_region = otp.board_region;
            name = otp_name(otp.name, name_buffer);
        }
        break;
    }
    default:
        break;
    }
    return name;
}

void tovi_hal_version_init(void) {
    char name_buffer[TOVI_HAL_VERSION_NAME_LENGTH + 1];
    const char* name = decode(tovi_hal_version_get_otp_version(), kDeviceOtp, tovi_hal_version, name_buffer);
    tovi_hal_version_set_name(name);
    tovi_hal_rtc_set_register(ToviHalRtcRegisterVersion,
                              ll_memory_device_address(tovi_hal_version_get_firmware_version(), sizeof(Version)));
    TOVI_LOG_I(TAG, "Init OK");
}

uint8_t tovi_hal_version_otp_hw_target(const uint8_t* otp, size_t size) {
    // Bytes past the saved copy read as an erased area.
    const auto saved = [otp, size](uint32_t offset, void* out, size_t n) {
        for(size_t i = 0; i < n; i++) static_cast<uint8_t*>(out)[i] = offset + i < size ? otp[offset + i] : 0xFF;
    };
    ToviHalVersion version = {};
    char name_buffer[TOVI_HAL_VERSION_NAME_LENGTH + 1];
    decode(otp_version(saved), saved, version, name_buffer);
    return version.board_target;
}

uint8_t tovi_hal_version_get_hw_version(void) {
    return tovi_hal_version.board_version;
}

uint8_t tovi_hal_version_get_hw_target(void) {
    return tovi_hal_version.board_target;
}

uint8_t tovi_hal_version_get_hw_body(void) {
    return tovi_hal_version.board_body;
}

uint8_t tovi_hal_version_get_hw_connect(void) {
    return tovi_hal_version.board_connect;
}

ToviHalVersionColor tovi_hal_version_get_hw_color(void) {
    return (ToviHalVersionColor)tovi_hal_version.board_color;
}

ToviHalVersionRegion tovi_hal_version_get_hw_region(void) {
    return (ToviHalVersionRegion)tovi_hal_version.board_region;
}

uint8_t tovi_hal_version_get_hw_display(void) {
    return tovi_hal_version.board_display;
}

uint32_t tovi_hal_version_get_hw_timestamp(void) {
    return tovi_hal_version.timestamp;
}

// Switches on the raw byte, so zero and a value without an enumerator both give "Unknown".
const char* tovi_hal_version_get_hw_region_name(void) {
    switch(tovi_hal_version.board_region) {
    case ToviHalVersionRegionEuRu: return "EuRu";
    case ToviHalVersionRegionUsCaAu: return "UsCaAu";
    case ToviHalVersionRegionJp: return "Jp";
    case ToviHalVersionRegionWorld: return "World";
    default: return "Unknown";
    }
}

const char* tovi_hal_version_get_hw_display_name(void) {
    switch(tovi_hal_version.board_display) {
    case ToviHalVersionDisplayErc: return "Erc";
    case ToviHalVersionDisplayMgg: return "Mgg";
    default: return "Unknown";
    }
}

const char* tovi_hal_version_get_name_ptr(void) {
    return tovi_hal_version.name[0] ? tovi_hal_version.name : NULL;
}

// Index 0 holds the advertising type, so readable text starts at index 1.
const char* tovi_hal_version_get_device_name_ptr(void) {
    return tovi_hal_version.device_name;
}

const uint8_t* tovi_hal_version_get_ble_mac(void) {
    return tovi_hal_version.ble_mac;
}

const Version* tovi_hal_version_get_firmware_version(void) {
    return version_get();
}
