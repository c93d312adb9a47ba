/*
 * Drives an ST756x LCD by answering the graphics library's messages in three callbacks: panel
 * commands, bytes over SPI, and pins with delays. The panel callback wraps its commands in start
 * and end transfer calls, and the SPI callback takes and frees the bus on the matching byte
 * messages. A callback returns 1 for a message it handled and 0 for one it does not know. The
 * setup functions register these callbacks, and one of them also attaches the static frame buffer.
 */
#include "u8g2_glue.h"

#include "core/kernel.h"
#include "tovi_hal_gpio.h"
#include "tovi_hal_resources.h"
#include "tovi_hal_spi.h"
#include "tovi_hal_spi_config.h"
#include "tovi_hal_version.h"

namespace {

// Controller RAM is 4 columns wider than the 128 visible pixels; tile drawing clips against this
// width.
constexpr uint8_t St756xColumns = 132;
// Contrast and ratio belong together: init sends 0x1C with ratio 6 to an Mgg panel and 0x20 with
// ratio 5 to others.
constexpr uint8_t ContrastMgg = 0x1C;
constexpr uint8_t ContrastOther = 0x20;
constexpr uint8_t RatioMgg = 6;
constexpr uint8_t RatioOther = 5;

bool st756x_panel_is_mgg() {
    return tovi_hal_version_get_hw_display() == ToviHalVersionDisplayMgg;
}

uint8_t st756x_base_contrast() {
    return st756x_panel_is_mgg() ? ContrastMgg : ContrastOther;
}

} // namespace

extern "C" {

// 16 by 8 tiles of 8 pixels make 128 by 64. The flip-mode offset of 4 equals the 132 RAM columns
// less the 128 visible ones.
const GfxDisplayInfo u8x8_st756x_128x64_display_info = {
    /* chip_enable_level = */ 0,
    /* chip_disable_level = */ 1,
    /* post_chip_enable_wait_ns = */ 150,
    /* pre_chip_disable_wait_ns = */ 50,
    /* reset_pulse_width_ms = */ 1,
    /* post_reset_wait_ms = */ 1,
    /* sda_setup_time_ns = */ 50,
    /* sck_pulse_width_ns = */ 120,
    /* sck_clock_hz = */ 4000000,
    /* spi_mode = */ 0,
    /* i2c_bus_clock_100kHz = */ 4,
    /* data_setup_time_ns = */ 40,
    /* write_pulse_width_ns = */ 80,
    /* tile_width = */ 16,
    /* tile_height = */ 8,
    /* default_x_offset = */ 0,
    /* flipmode_x_offset = */ 4,
    /* pixel_width = */ 128,
    /* pixel_height = */ 64,
};

// One bit per pixel: 128 * 64 / 8 = 1024 bytes. Each Gfx set up by u8g2_Setup_st756x_vantrel draws
// into this same buffer.
uint8_t u8g2_m_16_8_f[1024];

// The reset command comes first because it would undo settings sent before it. The power circuits
// are started last, once bias, ratio and volume are in place. The panel is not switched on here;
// that takes a power save message with argument 0.
void u8x8_d_st756x_init(GfxDisplay* u8x8, uint8_t contrast, uint8_t regulation_ratio, bool bias) {
    gfx_cad_start_transfer(u8x8);
    gfx_cad_send_cmd(u8x8, 0xE2);                             // reset
    gfx_cad_send_cmd(u8x8, (uint8_t)(0xA2 | (bias ? 1 : 0))); // LCD bias
    gfx_cad_send_cmd(u8x8, 0xA0);                             // segments normal
    gfx_cad_send_cmd(u8x8, 0xC8);                             // common scan reversed
    gfx_cad_send_cmd(u8x8, 0x40);                             // start line 0
    // The command has room for three ratio bits: ratio 6 sends 0x26, ratio 5 sends 0x25.
    gfx_cad_send_cmd(u8x8, (uint8_t)(0x20 | (regulation_ratio & 0x07)));
    // A two-byte command: the controller takes the next byte as the volume, so nothing may come
    // between them.
    gfx_cad_send_cmd(u8x8, 0x81); // electronic volume
    gfx_cad_send_arg(u8x8, contrast & 0x3F);
    gfx_cad_send_cmd(u8x8, 0x2F); // booster, regulator, follower
    gfx_cad_end_transfer(u8x8);
}

// Offset 0 gives the same volume as init. Six bits are sent, so the sum must stay within 0..63:
// offsets -32..31 for base 0x20, and -28..35 for base 0x1C.
void u8x8_d_st756x_set_contrast(GfxDisplay* u8x8, int8_t contrast_offset) {
    const uint8_t value = (uint8_t)(st756x_base_contrast() + contrast_offset);
    gfx_cad_start_transfer(u8x8);
    gfx_cad_send_cmd(u8x8, 0x81);
    gfx_cad_send_arg(u8x8, value & 0x3F);
    gfx_cad_end_transfer(u8x8);
}

uint8_t u8x8_d_st756x_common(GfxDisplay* u8x8, uint8_t msg, uint8_t arg_int, void* arg_ptr) {
    switch(msg) {
    case GfxMsgDisplaySetPowerSave:
        gfx_cad_start_transfer(u8x8);
        if(arg_int == 0) {
            // RAM display is restored before the panel goes on, so that it does not light up with
            // all points set.
            gfx_cad_send_cmd(u8x8, 0xA4); // show RAM
            gfx_cad_send_cmd(u8x8, 0xAF); // display on
        } else {
            // Display off together with all points on is the controller's sleep state, so both
            // commands are needed.
            gfx_cad_send_cmd(u8x8, 0xAE); // display off
            gfx_cad_send_cmd(u8x8, 0xA5); // all points on
        }
        gfx_cad_end_transfer(u8x8);
        return 1;
    case GfxMsgDisplayDrawTile: {
        const GfxTile* tile = (const GfxTile*)arg_ptr;
        gfx_cad_start_transfer(u8x8);
        const uint32_t column = (uint32_t)tile->x_pos * 8 + u8x8->x_offset;
        // The column address goes out in two halves, high nibble first. Tile 5 with offset 0 is
        // column 40 (0x28), sent as 0x12 and then 0x08. The page is OR-ed into 0xB0, so y_pos must
        // fit in four bits.
        gfx_cad_send_cmd(u8x8, (uint8_t)(0x10 | ((column >> 4) & 0x0F)));
        gfx_cad_send_cmd(u8x8, (uint8_t)(column & 0x0F));
        gfx_cad_send_cmd(u8x8, (uint8_t)(0xB0 | tile->y_pos));
        // Each tile is 8 bytes, one per column. One tile at column 128 would end at 136, so its
        // length is cut to 4.
        uint32_t len = (uint32_t)tile->cnt * 8;
        // Never past the controller's last column (nor from beyond it).
        if(column >= St756xColumns) {
            len = 0;
        } else if(column + len > St756xColumns) {
            len = St756xColumns - column;
        }
        // Sends the same run of tiles arg_int times. The controller advances its column after each
        // data byte, so the copies land side by side.
        for(uint8_t i = 0; i < arg_int; i++) gfx_cad_send_data(u8x8, len, tile->tile_ptr);
        gfx_cad_end_transfer(u8x8);
        return 1;
    }
    default:
        return 0;
    }
}

// The common handler goes first and its 0 means "not mine", which leaves only memory setup and
// init to this panel's own code.
uint8_t u8x8_d_st756x_vantrel(GfxDisplay* u8x8, uint8_t msg, uint8_t arg_int, void* arg_ptr) {
    if(u8x8_d_st756x_common(u8x8, msg, arg_int, arg_ptr)) return 1;
    switch(msg) {
    case GfxMsgDisplaySetupMemory:
        gfx_display_helper_setup_memory(u8x8, &u8x8_st756x_128x64_display_info);
        return 1;
    case GfxMsgDisplayInit:
        gfx_display_helper_init(u8x8);
        if(st756x_panel_is_mgg()) {
            u8x8_d_st756x_init(u8x8, ContrastMgg, RatioMgg, false);
        } else {
            u8x8_d_st756x_init(u8x8, ContrastOther, RatioOther, false);
        }
        return 1;
    default:
        return 0;
    }
}

// Start takes the shared bus and end gives it back, so a transfer left without its end message
// keeps other users off the bus.
uint8_t u8x8_hw_spi_stm32(GfxDisplay* u8x8, uint8_t msg, uint8_t arg_int, void* arg_ptr) {
    (void)u8x8;
    switch(msg) {
    case GfxMsgByteInit:
        return 1;
    case GfxMsgByteSend:
        // The byte count comes in an 8-bit argument, so one message carries at most 255 bytes.
        tovi_hal_spi_bus_tx(&tovi_hal_spi_bus_handle_display, (const uint8_t*)arg_ptr, arg_int, 10000);
        return 1;
    case GfxMsgByteStartTransfer:
        tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_display);
        return 1;
    case GfxMsgByteEndTransfer:
        tovi_hal_spi_release(&tovi_hal_spi_bus_handle_display);
        return 1;
    case GfxMsgByteSetDc:
        // The pin's level tells the controller how to read the following bytes: high for data, low
        // for commands.
        tovi_hal_gpio_write(&gpio_display_di, arg_int != 0);
        return 1;
    default:
        return 0;
    }
}

uint8_t u8g2_gpio_and_delay_stm32(GfxDisplay* u8x8, uint8_t msg, uint8_t arg_int, void* arg_ptr) {
    (void)u8x8;
    (void)arg_ptr;
    switch(msg) {
    case GfxMsgGpioAndDelayInit:
        return 1;
    case GfxMsgDelayMilli:
        tovi_delay_ms(arg_int);
        return 1;
    case GfxMsgDelay10Micro:
        tovi_delay_us(10);
        return 1;
    case GfxMsgDelay100Nano:
        // Marked volatile so that the compiler does not drop an instruction with no visible
        // effect.
        __asm__ volatile("nop");
        return 1;
    case GfxMsgGpioReset:
        tovi_hal_gpio_write(&gpio_display_rst_n, arg_int != 0);
        return 1;
    default:
        return 0;
    }
}

void u8g2_display_setup_st756x_vantrel(GfxDisplay* display) {
    gfx_display_setup(display, u8x8_d_st756x_vantrel, gfx_cad_001, u8x8_hw_spi_stm32, u8g2_gpio_and_delay_stm32);
}

void u8g2_Setup_st756x_vantrel(Gfx* u8g2, const GfxRotation* rotation, GfxMsgCb byte_cb, GfxMsgCb gpio_and_delay_cb) {
    gfx_display_setup(&u8g2->display, u8x8_d_st756x_vantrel, gfx_cad_001, byte_cb, gpio_and_delay_cb);
    gfx_setup_buffer(u8g2, u8g2_m_16_8_f, sizeof(u8g2_m_16_8_f), rotation);
}

} // extern "C"
