// The flash controller: status, control, access-control and option registers, the key
// registers, and 32-bit bus writes into the flash array. On the device these are register
// accesses; in the simulation they act on the flash model.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LL_FLASH_BASE 0x08000000u
#define LL_FLASH_SIZE (1024u * 1024u)
#define LL_FLASH_PAGE_SIZE 4096u
#define LL_FLASH_PAGE_COUNT 256u
#define LL_FLASH_ROW_SIZE 512u
// The option-byte image: 16 pairs of value and complement.
#define LL_FLASH_OB_IMAGE_BASE 0x1FFF8000u
#define LL_FLASH_OB_IMAGE_SIZE 128u

// Register block of the controller.
#define LL_FLASH_REG_BASE 0x58004000u
#define LL_FLASH_REG(offset) ((volatile uint32_t*)(uintptr_t)(LL_FLASH_REG_BASE + (offset)))
#define LL_FLASH_OPTR LL_FLASH_REG(0x20u)
#define LL_FLASH_PCROP1ASR LL_FLASH_REG(0x24u)
#define LL_FLASH_PCROP1AER LL_FLASH_REG(0x28u)
#define LL_FLASH_WRP1AR LL_FLASH_REG(0x2Cu)
#define LL_FLASH_WRP1BR LL_FLASH_REG(0x30u)
#define LL_FLASH_PCROP1BSR LL_FLASH_REG(0x34u)
#define LL_FLASH_PCROP1BER LL_FLASH_REG(0x38u)
#define LL_FLASH_IPCCBR LL_FLASH_REG(0x3Cu)
#define LL_FLASH_SFR LL_FLASH_REG(0x80u)
#define LL_FLASH_SRRVR LL_FLASH_REG(0x84u)

// Keys.
#define LL_FLASH_KEY1 0x45670123u
#define LL_FLASH_KEY2 0xCDEF89ABu
#define LL_FLASH_OPTKEY1 0x08192A3Bu
#define LL_FLASH_OPTKEY2 0x4C5D6E7Fu

// Status register.
#define LL_FLASH_SR_EOP (1u << 0)
#define LL_FLASH_SR_OPERR (1u << 1)
#define LL_FLASH_SR_PROGERR (1u << 3)
#define LL_FLASH_SR_WRPERR (1u << 4)
#define LL_FLASH_SR_PGAERR (1u << 5)
#define LL_FLASH_SR_SIZERR (1u << 6)
#define LL_FLASH_SR_PGSERR (1u << 7)
#define LL_FLASH_SR_MISSERR (1u << 8)
#define LL_FLASH_SR_FASTERR (1u << 9)
#define LL_FLASH_SR_RDERR (1u << 14)
#define LL_FLASH_SR_OPTVERR (1u << 15)
#define LL_FLASH_SR_BSY (1u << 16)
#define LL_FLASH_SR_CFGBSY (1u << 18)
#define LL_FLASH_SR_PESD (1u << 19)
#define LL_FLASH_SR_ERRORS 0xC3FAu
#define LL_FLASH_SR_CLEARABLE (LL_FLASH_SR_EOP | LL_FLASH_SR_ERRORS)

// Control register.
#define LL_FLASH_CR_PG (1u << 0)
#define LL_FLASH_CR_PER (1u << 1)
#define LL_FLASH_CR_MER (1u << 2)
#define LL_FLASH_CR_PNB_POS 3u
#define LL_FLASH_CR_PNB (0xFFu << LL_FLASH_CR_PNB_POS)
#define LL_FLASH_CR_STRT (1u << 16)
#define LL_FLASH_CR_OPTSTRT (1u << 17)
#define LL_FLASH_CR_FSTPG (1u << 18)
#define LL_FLASH_CR_EOPIE (1u << 24)
#define LL_FLASH_CR_ERRIE (1u << 25)
#define LL_FLASH_CR_RDERRIE (1u << 26)
#define LL_FLASH_CR_OBL_LAUNCH (1u << 27)
#define LL_FLASH_CR_OPTLOCK (1u << 30)
#define LL_FLASH_CR_LOCK (1u << 31)

// Access control register: the caches.
#define LL_FLASH_ACR_ICEN (1u << 9)
#define LL_FLASH_ACR_DCEN (1u << 10)
#define LL_FLASH_ACR_ICRST (1u << 11)
#define LL_FLASH_ACR_DCRST (1u << 12)

// Secure flash register: the first page of the radio core's secure area.
#define LL_FLASH_SFR_SFSA 0xFFu

uint32_t ll_flash_read_sr(void);
// Write 1 to clear (error and end-of-operation flags).
void ll_flash_clear_sr(uint32_t flags);
uint32_t ll_flash_read_cr(void);
void ll_flash_write_cr(uint32_t value);
uint32_t ll_flash_read_acr(void);
void ll_flash_write_acr(uint32_t value);
void ll_flash_write_keyr(uint32_t key);
void ll_flash_write_optkeyr(uint32_t key);
uint32_t ll_flash_read_sfr(void);
uint32_t ll_flash_read_option_register(volatile uint32_t* reg);
void ll_flash_write_option_register(volatile uint32_t* reg, uint32_t value);
// A 32-bit bus write into the flash array (programming when PG or FSTPG is set).
void ll_flash_write_word(uint32_t address, uint32_t value);
// The option-byte image (read-only memory).
const uint8_t* ll_flash_ob_image(void);

// The radio core's secure SRAM boundaries, in 1 KB units from each bank's start.
uint32_t ll_flash_get_sbrsa(void);
uint32_t ll_flash_get_snbrsa(void);

#ifdef __cplusplus
}
#endif
