// The one-time-programmable area (1 KiB at 0x1FFF7000) and the 64-bit unique device id.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LL_OTP_BASE 0x1FFF7000u
#define LL_OTP_SIZE 1024u

// Copies `size` bytes from `offset` of the OTP area (reads past its end give 0xFF).
void ll_otp_read(uint32_t offset, void* out, size_t size);

// UID64: the 32-bit unique device number, the device id byte and the 24-bit company id.
uint32_t ll_uid64_device_number(void);
uint8_t ll_uid64_device_id(void);
uint32_t ll_uid64_company_id(void);

#ifdef __cplusplus
}
#endif
