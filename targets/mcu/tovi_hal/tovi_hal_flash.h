// The internal flash and its option bytes. Every erase and program runs under the CPU2
// handshake (the radio core shares the flash) while CPU2 is alive.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOVI_HAL_FLASH_OB_RAW_SIZE_BYTES 0x80
#define TOVI_HAL_FLASH_OB_SIZE_WORDS (TOVI_HAL_FLASH_OB_RAW_SIZE_BYTES / sizeof(uint32_t))
#define TOVI_HAL_FLASH_OB_TOTAL_VALUES (TOVI_HAL_FLASH_OB_SIZE_WORDS / 2)

typedef union {
    uint8_t bytes[TOVI_HAL_FLASH_OB_RAW_SIZE_BYTES];
    union {
        struct {
            uint32_t base;
            uint32_t complementary_value;
        } values;
        uint64_t dword;
    } obs[TOVI_HAL_FLASH_OB_TOTAL_VALUES];
} ToviHalFlashRawOptionByteData;

#ifdef __cplusplus
static_assert(sizeof(ToviHalFlashRawOptionByteData) == TOVI_HAL_FLASH_OB_RAW_SIZE_BYTES,
              "the option-byte image is 128 bytes");
#endif

typedef enum {
    ToviHalFlashObInvalid = 0,
    ToviHalFlashObRegisterUserRead = 1,
    ToviHalFlashObRegisterPCROP1AStart = 2,
    ToviHalFlashObRegisterPCROP1AEnd = 3,
    ToviHalFlashObRegisterWRPA = 4,
    ToviHalFlashObRegisterWRPB = 5,
    ToviHalFlashObRegisterPCROP1BStart = 6,
    ToviHalFlashObRegisterPCROP1BEnd = 7,
    ToviHalFlashObRegisterIPCCMail = 8,
    ToviHalFlashObRegisterSecureFlash = 9,
    ToviHalFlashObRegisterC2Opts = 10,
} ToviHalFlashObRegister;

typedef struct {
    ToviHalFlashObRegister ob_reg;
    volatile uint32_t* ob_register_address;
} ToviHalFlashObMapping;

extern const ToviHalFlashObMapping tovi_hal_flash_ob_reg_map[TOVI_HAL_FLASH_OB_TOTAL_VALUES];

// Bit i set: option word i has a register in the map above (words 0-6 and 13); the others are
// read-only. For code that judges packages without the hardware.
#define TOVI_HAL_FLASH_OB_WRITABLE_WORDS 0x207Fu

void tovi_hal_flash_init(void);
size_t tovi_hal_flash_get_base(void);
size_t tovi_hal_flash_get_page_size(void);
size_t tovi_hal_flash_get_free_end_address(void);
int16_t tovi_hal_flash_get_page_number(size_t address);
// Erase and programming return false when the controller refuses the operation (write
// protection, PCROP, the radio core's area, any other error flag) or CPU2 holds the flash
// back for more than 3 s; the controller is then locked again and the flags cleared.
bool tovi_hal_flash_erase(uint8_t page);
bool tovi_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length);
const ToviHalFlashRawOptionByteData* tovi_hal_flash_ob_get_raw_ptr(void);
// The option word in effect: its register (loaded at the last option-byte load) where it
// has one, else the stored image.
uint32_t tovi_hal_flash_ob_get_loaded_word(size_t word_idx);
// False for a read-only word, and when the option bytes cannot be unlocked (read-out
// protection level 2) or their programming is refused.
bool tovi_hal_flash_ob_set_word(size_t word_idx, uint32_t value);
// Resets the device as it loads the option bytes; returns (false) only when it could not.
bool tovi_hal_flash_ob_apply(void);
// Programming the option bytes erases their area and rewrites it a double-word at a time: a
// power cut inside leaves words without their complement, which load as the chip's mismatch
// values (read-out protection level 1, the whole flash PCROP, no usable IPCC mailbox). Each
// programming first keeps what it writes in RTC backup registers. This writes it again when
// the stored option bytes are half-written and the record is whole: it then does not return
// (the device resets as it loads them), or returns false when the controller refused. True
// when there is nothing to complete (a record of a finished programming is dropped), and
// when there is nothing kept to complete it with.
bool tovi_hal_flash_ob_complete_interrupted(void);

#ifdef __cplusplus
}
#endif
