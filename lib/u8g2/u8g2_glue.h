// The graphics library's display, transport and pin callbacks for the board's ST756x LCD
// (132x65 controller RAM, 128x64 visible) on the shared SPI bus.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "gfx/gfx.h"

#ifdef __cplusplus
extern "C" {
#endif

// The display description the display callback records.
extern const GfxDisplayInfo u8x8_st756x_128x64_display_info;
// The full 128x64 buffer in page layout (8 pages of 16 tiles).
extern uint8_t u8g2_m_16_8_f[1024];

// Display record for the canvas: this panel with the SPI transport and the board's pins.
void u8g2_display_setup_st756x_vantrel(GfxDisplay* display);
// Display record plus the static full buffer and its line writer, with the given transport.
void u8g2_Setup_st756x_vantrel(Gfx* u8g2, const GfxRotation* rotation, GfxMsgCb byte_cb, GfxMsgCb gpio_and_delay_cb);

uint8_t u8x8_d_st756x_vantrel(GfxDisplay* u8x8, uint8_t msg, uint8_t arg_int, void* arg_ptr);
uint8_t u8x8_d_st756x_common(GfxDisplay* u8x8, uint8_t msg, uint8_t arg_int, void* arg_ptr);
void u8x8_d_st756x_init(GfxDisplay* u8x8, uint8_t contrast, uint8_t regulation_ratio, bool bias);
// Electronic volume relative to the panel's base contrast; takes the bus for its transfer.
void u8x8_d_st756x_set_contrast(GfxDisplay* u8x8, int8_t contrast_offset);

uint8_t u8x8_hw_spi_stm32(GfxDisplay* u8x8, uint8_t msg, uint8_t arg_int, void* arg_ptr);
uint8_t u8g2_gpio_and_delay_stm32(GfxDisplay* u8x8, uint8_t msg, uint8_t arg_int, void* arg_ptr);

#ifdef __cplusplus
}
#endif
