/*
 * Routes display, CAD, byte and pin requests to the four callbacks stored in a display record.
 * gfx_display_setup fills the record first, and gfx_display_init then lets the driver bring up its
 * pins and controller. A driver's display callback calls the gfx_cad_* functions, and gfx_cad_001
 * turns those into byte callback messages, keeping the last D/C level in dc_state so that it is
 * not sent twice. Results of the callbacks are dropped by the void wrappers, so a caller is not
 * told when a message went unhandled.
 */
#include "gfx/gfx_display.h"

namespace {

// Differs from both levels that gfx_cad_001 sends (0 and 1), so the first byte after a reset of
// dc_state is preceded by a D/C message.
constexpr uint8_t DcUnknown = 0xFF;

// Description used until the driver provides its own, so that a driver that ignores
// SetupMemory still leaves a usable, empty display.
constexpr GfxDisplayInfo NullDisplayInfo = {};

// A null slot gives 0, the same answer as a callback that does not know the message, so callers
// cannot tell the two apart.
uint8_t call(GfxMsgCb cb, GfxDisplay* display, uint8_t msg, uint8_t arg_int, void* arg_ptr) {
    return cb ? cb(display, msg, arg_int, arg_ptr) : 0;
}

} // namespace

uint8_t gfx_msg_cb_none(GfxDisplay*, uint8_t, uint8_t, void*) { return 0; }

// The record is complete before SetupMemory goes out, because the driver may replace display_info
// and x_offset while handling it. Setting fields after that call would overwrite the driver's
// values.
void gfx_display_setup(GfxDisplay* display, GfxMsgCb display_cb, GfxMsgCb cad_cb,
                       GfxMsgCb byte_cb, GfxMsgCb gpio_and_delay_cb) {
    if(!display) return;
    *display = GfxDisplay{};
    display->display_info = &NullDisplayInfo;
    display->display_cb = display_cb;
    display->cad_cb = cad_cb;
    display->byte_cb = byte_cb;
    display->gpio_and_delay_cb = gpio_and_delay_cb;
    display->dc_state = DcUnknown;
    call(display->display_cb, display, GfxMsgDisplaySetupMemory, 0, nullptr);
}

void gfx_display_init(GfxDisplay* display) {
    if(display) call(display->display_cb, display, GfxMsgDisplayInit, 0, nullptr);
}

void gfx_display_set_power_save(GfxDisplay* display, uint8_t on) {
    if(display) call(display->display_cb, display, GfxMsgDisplaySetPowerSave, on, nullptr);
}

void gfx_display_draw_tile(GfxDisplay* display, uint8_t x, uint8_t y, uint8_t cnt,
                           uint8_t* tile_ptr) {
    if(!display) return;
    // The tile record lives on this stack frame, so the callback has to finish with the pointer
    // before it returns.
    GfxTile tile{tile_ptr, cnt, x, y};
    call(display->display_cb, display, GfxMsgDisplayDrawTile, 1, &tile);
}

void gfx_display_helper_setup_memory(GfxDisplay* display, const GfxDisplayInfo* info) {
    if(!display || !info) return;
    // The pointer is kept, not the contents, so the info record must outlive the display.
    display->display_info = info;
    display->x_offset = info->default_x_offset;
}

void gfx_display_helper_init(GfxDisplay* display) {
    if(!display) return;
    // Pins come first because the reset line and the delays below go through this same callback;
    // the transport is ready before the controller leaves reset.
    call(display->gpio_and_delay_cb, display, GfxMsgGpioAndDelayInit, 0, nullptr);
    call(display->cad_cb, display, GfxMsgCadInit, 0, nullptr);
    gfx_gpio_set_reset(display, 1);
    gfx_delay_ms(display, 1);
    gfx_gpio_set_reset(display, 0);
    gfx_delay_ms(display, display->display_info->reset_pulse_width_ms);
    gfx_gpio_set_reset(display, 1);
    gfx_delay_ms(display, display->display_info->post_reset_wait_ms);
}

void gfx_cad_start_transfer(GfxDisplay* display) {
    call(display->cad_cb, display, GfxMsgCadStartTransfer, 0, nullptr);
}

void gfx_cad_end_transfer(GfxDisplay* display) {
    call(display->cad_cb, display, GfxMsgCadEndTransfer, 0, nullptr);
}

void gfx_cad_send_cmd(GfxDisplay* display, uint8_t cmd) {
    call(display->cad_cb, display, GfxMsgCadSendCmd, cmd, nullptr);
}

void gfx_cad_send_arg(GfxDisplay* display, uint8_t arg) {
    call(display->cad_cb, display, GfxMsgCadSendArg, arg, nullptr);
}

void gfx_cad_send_data(GfxDisplay* display, size_t count, const uint8_t* data) {
    while(count > 0) {
        // The count travels in the 8-bit arg_int, hence the split: 600 bytes go out as 255, 255
        // and 90. A count of 0 sends no message.
        const uint8_t n = count > 255 ? 255 : static_cast<uint8_t>(count);
        call(display->cad_cb, display, GfxMsgCadSendData, n, const_cast<uint8_t*>(data));
        data += n;
        count -= n;
    }
}

void gfx_byte_send(GfxDisplay* display, uint8_t count, const uint8_t* data) {
    call(display->byte_cb, display, GfxMsgByteSend, count, const_cast<uint8_t*>(data));
}

void gfx_byte_set_dc(GfxDisplay* display, uint8_t level) {
    call(display->byte_cb, display, GfxMsgByteSetDc, level, nullptr);
}

uint8_t gfx_cad_001(GfxDisplay* display, uint8_t msg, uint8_t arg_int, void* arg_ptr) {
    auto set_dc = [display](uint8_t level) {
        if(display->dc_state != level) {
            gfx_byte_set_dc(display, level);
            display->dc_state = level;
        }
    };
    switch(msg) {
    case GfxMsgCadInit:
        // Forgetting the level here and at each transfer start makes the first command or data of
        // a transfer send D/C again, whatever the line was left at.
        display->dc_state = DcUnknown;
        return call(display->byte_cb, display, GfxMsgByteInit, arg_int, arg_ptr);
    case GfxMsgCadStartTransfer:
        display->dc_state = DcUnknown;
        return call(display->byte_cb, display, GfxMsgByteStartTransfer, arg_int, arg_ptr);
    case GfxMsgCadEndTransfer:
        return call(display->byte_cb, display, GfxMsgByteEndTransfer, arg_int, arg_ptr);
    case GfxMsgCadSendCmd:
    case GfxMsgCadSendArg:
        set_dc(0);
        // The address of the parameter is passed, so the byte callback must use the byte before
        // returning. The result is 1 whatever the byte callback answered.
        gfx_byte_send(display, 1, &arg_int);
        return 1;
    case GfxMsgCadSendData:
        set_dc(1);
        gfx_byte_send(display, arg_int, static_cast<const uint8_t*>(arg_ptr));
        return 1;
    default:
        return 0;
    }
}

void gfx_gpio_set_reset(GfxDisplay* display, uint8_t level) {
    call(display->gpio_and_delay_cb, display, GfxMsgGpioReset, level, nullptr);
}

void gfx_delay_ms(GfxDisplay* display, uint8_t ms) {
    call(display->gpio_and_delay_cb, display, GfxMsgDelayMilli, ms, nullptr);
}

void gfx_delay_10us(GfxDisplay* display, uint8_t units) {
    call(display->gpio_and_delay_cb, display, GfxMsgDelay10Micro, units, nullptr);
}

void gfx_delay_100ns(GfxDisplay* display, uint8_t units) {
    call(display->gpio_and_delay_cb, display, GfxMsgDelay100Nano, units, nullptr);
}

void gfx_delay_ns(GfxDisplay* display, uint8_t ns) {
    call(display->gpio_and_delay_cb, display, GfxMsgDelayNano, ns, nullptr);
}
