// The flash controller, backed by the flash model.
#include "flash.h"
#include "ll/ll_flash.h"
#include "ll_sim.h"

extern "C" {

uint32_t ll_flash_read_sr(void) {
    return sim::flash::read_sr();
}

void ll_flash_clear_sr(uint32_t flags) {
    sim::flash::clear_sr(flags);
}

uint32_t ll_flash_read_cr(void) {
    return sim::flash::read_cr();
}

void ll_flash_write_cr(uint32_t value) {
    sim::flash::write_cr(value);
}

uint32_t ll_flash_read_acr(void) {
    return sim::flash::read_acr();
}

void ll_flash_write_acr(uint32_t value) {
    sim::flash::write_acr(value);
}

// Passes on one key per call, so an unlock sequence is made of successive calls in the right
// order.
void ll_flash_write_keyr(uint32_t key) {
    sim::flash::write_keyr(key);
}

void ll_flash_write_optkeyr(uint32_t key) {
    sim::flash::write_optkeyr(key);
}

uint32_t ll_flash_read_sfr(void) {
    return sim::flash::read_sfr();
}

// The pointer only names the register: its low 32 bits go to the model as a device address and it
// is never dereferenced here, so it need not be mapped in the host process.
uint32_t ll_flash_read_option_register(volatile uint32_t* reg) {
    return sim::flash::read_option_register(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg)));
}

// Takes the register's address in the same way as the read; the value goes to the model, not
// through the pointer.
void ll_flash_write_option_register(volatile uint32_t* reg, uint32_t value) {
    sim::flash::write_option_register(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reg)), value);
}

void ll_flash_write_word(uint32_t address, uint32_t value) {
    sim::flash::write_word(address, value);
}

const uint8_t* ll_flash_ob_image(void) {
    return sim::flash::ob_image();
}

uint32_t ll_flash_get_sbrsa(void) {
    return sim::flash::sbrsa_kb();
}

uint32_t ll_flash_get_snbrsa(void) {
    return sim::flash::snbrsa_kb();
}

} // extern "C"

namespace ll_sim {

// Has C++ linkage and sits outside the register interface, for the host side of the simulation.
// Both limits are passed in one call.
void set_secure_sram(uint32_t sbrsa_kb, uint32_t snbrsa_kb) {
    sim::flash::set_secure_sram(sbrsa_kb, snbrsa_kb);
}

} // namespace ll_sim
