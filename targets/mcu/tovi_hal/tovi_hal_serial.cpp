// The serial port driver. Reception (interrupt or DMA driven) is not used by this system and
// is left out; the per-port state keeps only whether the port is enabled.
#include "tovi_hal_serial.h"

#include "core/check.h"
#include "ll/ll_usart.h"

typedef struct {
    LlSerialPort periph;
    uint32_t alt_fn;
    const char* gpio[ToviHalSerialDirectionMax]; // board pin names
} ToviHalSerialConfig;

// Indexed by handle id, so the rows must stay in the order of the ids.
static const ToviHalSerialConfig tovi_hal_serial_config[ToviHalSerialIdMax] = {
    {LlSerialUsart1, 7, {"PB6", "PB7"}},
    {LlSerialLpuart1, 8, {"PC1", "PC0"}},
};

typedef struct {
    bool enabled;
} ToviHalSerial;

static ToviHalSerial tovi_hal_serial[ToviHalSerialIdMax];

// Indexed by the prescaler code, the same number that is written to the port.
// tovi_hal_serial_set_br divides the clock by this entry, so the order must match the hardware
// codes.
static const uint16_t tovi_hal_serial_prescalers[12] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

static const ToviHalSerialConfig* config_of(const ToviHalSerialHandle* handle) {
    tovi_check(handle);
    if(handle->id >= ToviHalSerialIdMax) tovi_crash(NULL);
    return &tovi_hal_serial_config[handle->id];
}

// (clk * 256 + baud / 2) / baud without a 64-bit division: the remainder of clk / baud is
// below baud (at most 4 MHz), so its 256-fold fits 32 bits; the result wraps as the cast did.
static uint32_t lpuart_brr(uint32_t clk, uint32_t baud) {
    return (clk / baud) * 256u + ((clk % baud) * 256u + baud / 2u) / baud;
}

void tovi_hal_serial_init(const ToviHalSerialHandle* handle, uint32_t baud) {
    const ToviHalSerialConfig* config = config_of(handle);
    LlSerialPort port = config->periph;
    ll_usart_bus_clock_enable(port);
    ll_usart_kernel_clock_select_pclk(port);
    ll_usart_pins_alternate(port, config->alt_fn);
    // 8N1, TX and RX, no flow control, 16x oversampling (USART), prescaler 1, at `baud`.
    ll_usart_configure_8n1(port);
    ll_usart_set_prescaler(port, 0);
    if(baud) {
        uint32_t clk = ll_usart_kernel_clock_hz(port);
        uint32_t brr = handle->id == ToviHalSerialIdUsart
                           ? (clk + baud / 2u) / baud
                           : lpuart_brr(clk, baud);
        ll_usart_set_brr(port, brr);
    }
    ll_usart_fifo_enable(port);
    ll_usart_config_async(port);
    ll_usart_enable(port);
    while(!ll_usart_te_ack(port) || !ll_usart_re_ack(port)) {
    }
    tovi_hal_serial_set_br(handle, baud);
    ll_usart_error_irq_disable(port);
    tovi_hal_serial[handle->id].enabled = true;
}

// The port is disabled and reset while its bus clock still runs, because its registers need that
// clock.
void tovi_hal_serial_deinit(const ToviHalSerialHandle* handle) {
    const ToviHalSerialConfig* config = config_of(handle);
    LlSerialPort port = config->periph;
    // No reception is active here, so there is none to stop.
    ll_usart_disable(port);
    ll_usart_reset(port);
    ll_usart_bus_clock_disable(port);
    ll_usart_pins_analog(port);
    tovi_hal_serial[handle->id].enabled = false;
}

bool tovi_hal_serial_is_baud_rate_supported(const ToviHalSerialHandle* handle, uint32_t baud) {
    tovi_check(handle);
    return baud >= TOVI_HAL_SERIAL_BAUD_MIN && baud <= TOVI_HAL_SERIAL_BAUD_MAX;
}

// Finds the smallest prescaler that makes the divider fit its register: 16 bits for the USART, 20
// bits less the factor 256 for the LPUART. The shifted value r tells how often the range is
// exceeded, and the chosen prescaler is larger than r. Example: 64 MHz at 300 baud gives div
// 213333, so r is 3 for the USART, index 2, prescaler 4, and the divider shrinks to 53333.
uint32_t tovi_hal_serial_prescaler_index(ToviHalSerialId id, uint32_t div) {
    uint32_t r = id == ToviHalSerialIdUsart ? div >> 16 : div >> 12;
    if(r == 0) return 0;
    if(r == 1) return 1;
    if(r <= 3) return 2;
    if(r <= 5) return 3;
    if(r <= 7) return 4;
    if(r <= 9) return 5;
    if(r <= 11) return 6;
    if(r <= 15) return 7;
    if(r <= 31) return 8;
    if(r <= 63) return 9;
    if(r < 128) return 10;
    return 11;
}

void tovi_hal_serial_set_br(const ToviHalSerialHandle* handle, uint32_t baud) {
    const ToviHalSerialConfig* config = config_of(handle);
    LlSerialPort port = config->periph;
    uint32_t clk = ll_usart_kernel_clock_hz(port);
    uint32_t div = baud ? clk / baud : 0;
    uint32_t index = tovi_hal_serial_prescaler_index(handle->id, div);
    if(!ll_usart_is_enabled(port)) return;
    while(!ll_usart_tx_complete(port)) {
    }
    ll_usart_disable(port);
    ll_usart_set_prescaler(port, index);
    if(baud != 0) {
        uint32_t prescaled = clk / tovi_hal_serial_prescalers[index];
        if(handle->id == ToviHalSerialIdUsart) {
            ll_usart_set_brr(port, ((prescaled + baud / 2u) / baud) & 0xFFFFu);
        } else {
            ll_usart_set_brr(port, lpuart_brr(prescaled, baud) & 0xFFFFFu);
        }
    }
    ll_usart_enable(port);
}

// Blocks while the transmitter has no room and returns once the last byte is queued, not sent.
// Call tovi_hal_serial_tx_wait_complete before relying on the line being idle. On a disabled port
// the data is dropped silently.
void tovi_hal_serial_tx(const ToviHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    const ToviHalSerialConfig* config = config_of(handle);
    LlSerialPort port = config->periph;
    if(!ll_usart_is_enabled(port)) return;
    for(size_t i = 0; i < size; i++) {
        while(!ll_usart_tx_room(port)) {
        }
        ll_usart_write(port, buffer[i]);
    }
}

void tovi_hal_serial_tx_wait_complete(const ToviHalSerialHandle* handle) {
    const ToviHalSerialConfig* config = config_of(handle);
    if(!ll_usart_is_enabled(config->periph)) return;
    while(!ll_usart_tx_complete(config->periph)) {
    }
}

// Only switches the port off and keeps its configuration, so tovi_hal_serial_resume needs no new
// initialisation. Bytes still being sent are not waited for.
void tovi_hal_serial_suspend(const ToviHalSerialHandle* handle) {
    const ToviHalSerialConfig* config = config_of(handle);
    ll_usart_disable(config->periph);
    tovi_hal_serial[handle->id].enabled = false;
}

void tovi_hal_serial_resume(const ToviHalSerialHandle* handle) {
    const ToviHalSerialConfig* config = config_of(handle);
    // The flag is also false before initialisation, so resume is meant for a port that was set up
    // and then suspended.
    if(!tovi_hal_serial[handle->id].enabled) {
        ll_usart_enable(config->periph);
        tovi_hal_serial[handle->id].enabled = true;
    }
}

void tovi_hal_serial_enable_direction(const ToviHalSerialHandle* handle, ToviHalSerialDirection direction) {
    const ToviHalSerialConfig* config = config_of(handle);
    tovi_check(direction < ToviHalSerialDirectionMax);
    ll_usart_direction_enable(config->periph, direction == ToviHalSerialDirectionTx ? LlSerialDirectionTx
                                                                                   : LlSerialDirectionRx);
}

void tovi_hal_serial_disable_direction(const ToviHalSerialHandle* handle, ToviHalSerialDirection direction) {
    const ToviHalSerialConfig* config = config_of(handle);
    tovi_check(direction < ToviHalSerialDirectionMax);
    ll_usart_direction_disable(config->periph, direction == ToviHalSerialDirectionTx ? LlSerialDirectionTx
                                                                                    : LlSerialDirectionRx);
}

bool tovi_hal_serial_is_enabled(const ToviHalSerialHandle* handle) {
    // Called only for its checks, so that a null handle or a bad id stops here before the array is
    // indexed. The result is the recorded state, not a reading of the hardware.
    config_of(handle);
    return tovi_hal_serial[handle->id].enabled;
}
