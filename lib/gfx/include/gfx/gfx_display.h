#pragma once
// Display, transport and pin callback model. A display driver is three callbacks plus a
// command/argument/data (CAD) layer between them:
//
//   gfx_display_* -> display callback -> gfx_cad_* -> CAD callback -> byte callback
//                                     \-> gfx_gpio_* / gfx_delay_* -> pin-and-delay callback
//
// Each callback gets the display record, a message number, a small integer and a pointer,
// and returns 1 for a message it handled, 0 otherwise. The message numbers are fixed
// values so that drivers and tests can name them in logs.

#include <cstddef>
#include <cstdint>

struct GfxDisplay;

using GfxMsgCb = uint8_t (*)(GfxDisplay* display, uint8_t msg, uint8_t arg_int, void* arg_ptr);

enum GfxMsg : uint8_t {
    // Display callback
    GfxMsgDisplaySetupMemory = 9,   // record the display description
    GfxMsgDisplayInit = 10,         // pins, transport, reset, controller set-up
    GfxMsgDisplaySetPowerSave = 11, // arg_int: 0 display on, otherwise off
    GfxMsgDisplayDrawTile = 15,     // arg_ptr: GfxTile*, arg_int: repeat count

    // CAD callback (the byte callback shares Init, Send, StartTransfer and EndTransfer)
    GfxMsgCadInit = 20,
    GfxMsgCadSendCmd = 21,          // arg_int: the command byte
    GfxMsgCadSendArg = 22,          // arg_int: the argument byte
    GfxMsgCadSendData = 23,         // arg_ptr: bytes, arg_int: count
    GfxMsgCadStartTransfer = 24,
    GfxMsgCadEndTransfer = 25,

    // Byte callback
    GfxMsgByteInit = 20,
    GfxMsgByteSend = 23,            // arg_ptr: bytes, arg_int: count
    GfxMsgByteStartTransfer = 24,
    GfxMsgByteEndTransfer = 25,
    GfxMsgByteSetDc = 32,           // arg_int: 0 command, 1 data

    // Pin-and-delay callback
    GfxMsgGpioAndDelayInit = 40,
    GfxMsgDelayMilli = 41,          // arg_int milliseconds
    GfxMsgDelay10Micro = 42,        // arg_int units of 10 us
    GfxMsgDelay100Nano = 43,        // arg_int units of 100 ns
    GfxMsgDelayNano = 44,           // arg_int nanoseconds
    GfxMsgGpioReset = 75,           // arg_int: level of the reset line
};

// Timings and geometry of a display; the driver provides one constant record.
struct GfxDisplayInfo {
    uint8_t chip_enable_level;
    uint8_t chip_disable_level;
    uint8_t post_chip_enable_wait_ns;
    uint8_t pre_chip_disable_wait_ns;
    uint8_t reset_pulse_width_ms;
    uint8_t post_reset_wait_ms;
    uint8_t sda_setup_time_ns;
    uint8_t sck_pulse_width_ns;
    uint32_t sck_clock_hz;
    uint8_t spi_mode;
    uint8_t i2c_bus_clock_100kHz;
    uint8_t data_setup_time_ns;
    uint8_t write_pulse_width_ns;
    uint8_t tile_width;   // in tiles of 8 columns
    uint8_t tile_height;  // in pages of 8 rows
    uint8_t default_x_offset;
    uint8_t flipmode_x_offset;
    uint16_t pixel_width;
    uint16_t pixel_height;
};

// One draw-tile request: cnt tiles of 8 bytes (8 columns of one page, bit 0 the top row)
// for tile column x_pos on page y_pos.
struct GfxTile {
    uint8_t* tile_ptr;
    uint8_t cnt;
    uint8_t x_pos;
    uint8_t y_pos;
};

struct GfxDisplay {
    const GfxDisplayInfo* display_info;  // set by the driver on SetupMemory
    GfxMsgCb display_cb;
    GfxMsgCb cad_cb;
    GfxMsgCb byte_cb;
    GfxMsgCb gpio_and_delay_cb;
    uint8_t x_offset;       // column offset added by the driver on draw tile
    uint8_t dc_state;       // last D/C level sent in this transfer, 0xFF unknown
    void* user_context;     // free for the driver and its transport
};

// Fills the record, then sends SetupMemory to the display callback.
void gfx_display_setup(GfxDisplay* display, GfxMsgCb display_cb, GfxMsgCb cad_cb,
                       GfxMsgCb byte_cb, GfxMsgCb gpio_and_delay_cb);
void gfx_display_init(GfxDisplay* display);                        // DisplayInit
void gfx_display_set_power_save(GfxDisplay* display, uint8_t on);  // DisplaySetPowerSave
// DisplayDrawTile with one tile record and repeat count 1.
void gfx_display_draw_tile(GfxDisplay* display, uint8_t x, uint8_t y, uint8_t cnt,
                           uint8_t* tile_ptr);

// Helpers for display callbacks.
void gfx_display_helper_setup_memory(GfxDisplay* display, const GfxDisplayInfo* info);
// Pin and transport init, then the reset pulse: reset high, 1 ms, low for
// reset_pulse_width_ms, high, post_reset_wait_ms.
void gfx_display_helper_init(GfxDisplay* display);

// CAD layer calls (through the CAD callback).
void gfx_cad_start_transfer(GfxDisplay* display);
void gfx_cad_end_transfer(GfxDisplay* display);
void gfx_cad_send_cmd(GfxDisplay* display, uint8_t cmd);
void gfx_cad_send_arg(GfxDisplay* display, uint8_t arg);
// Longer data is split into sends of at most 255 bytes.
void gfx_cad_send_data(GfxDisplay* display, size_t count, const uint8_t* data);

// The CAD layer of SPI controllers with a D/C line: commands and arguments with D/C low,
// data with D/C high; D/C is sent only when it changes within a transfer.
uint8_t gfx_cad_001(GfxDisplay* display, uint8_t msg, uint8_t arg_int, void* arg_ptr);

// Byte callback calls.
void gfx_byte_send(GfxDisplay* display, uint8_t count, const uint8_t* data);
void gfx_byte_set_dc(GfxDisplay* display, uint8_t level);

// Pin-and-delay callback calls.
void gfx_gpio_set_reset(GfxDisplay* display, uint8_t level);
void gfx_delay_ms(GfxDisplay* display, uint8_t ms);
void gfx_delay_10us(GfxDisplay* display, uint8_t units);
void gfx_delay_100ns(GfxDisplay* display, uint8_t units);
void gfx_delay_ns(GfxDisplay* display, uint8_t ns);

// A callback that handles nothing (returns 0), for unused slots.
uint8_t gfx_msg_cb_none(GfxDisplay* display, uint8_t msg, uint8_t arg_int, void* arg_ptr);
