// The flash controller's registers, the option-byte image and 32-bit stores into the array.
#include "ll/ll_flash.h"
#include "ll_regs.h"

namespace {
uintptr_t address_of(volatile uint32_t* r) {
    return reinterpret_cast<uintptr_t>(r);
}
} // namespace

extern "C" {

uint32_t ll_flash_read_sr(void) {
    return reg::read(flash::SR);
}

void ll_flash_clear_sr(uint32_t flags) {
    // Write 1 to clear; the busy and suspend bits are read-only.
    reg::write(flash::SR, flags & LL_FLASH_SR_CLEARABLE);
}

uint32_t ll_flash_read_cr(void) {
    return reg::read(flash::CR);
}

void ll_flash_write_cr(uint32_t value) {
    reg::write(flash::CR, value);
}

uint32_t ll_flash_read_acr(void) {
    return reg::read(flash::ACR);
}

void ll_flash_write_acr(uint32_t value) {
    reg::write(flash::ACR, value);
}

void ll_flash_write_keyr(uint32_t key) {
    reg::write(flash::KEYR, key);
}

void ll_flash_write_optkeyr(uint32_t key) {
    reg::write(flash::OPTKEYR, key);
}

uint32_t ll_flash_read_sfr(void) {
    return reg::read(flash::SFR);
}

uint32_t ll_flash_read_option_register(volatile uint32_t* r) {
    return reg::read(address_of(r));
}

void ll_flash_write_option_register(volatile uint32_t* r, uint32_t value) {
    reg::write(address_of(r), value);
}

void ll_flash_write_word(uint32_t address, uint32_t value) {
    // With PG or FSTPG set, a word store into the array is the programming access itself.
    reg::write(address, value);
}

const uint8_t* ll_flash_ob_image(void) {
    return reinterpret_cast<const uint8_t*>(LL_REG_PTR(LL_FLASH_OB_IMAGE_BASE));
}

uint32_t ll_flash_get_sbrsa(void) {
    return reg::get(flash::SRRVR, flash::SRRVR_SBRSA_POS, flash::SRRVR_SRAM_WIDTH);
}

uint32_t ll_flash_get_snbrsa(void) {
    return reg::get(flash::SRRVR, flash::SRRVR_SNBRSA_POS, flash::SRRVR_SRAM_WIDTH);
}

} // extern "C"
