#include "tovi_hal_serial_control.h"

#include "ll/ll_usart.h"
#include "core/log.h"

#define CONSOLE_BAUD 230400u

static void console_tx(const uint8_t* data, size_t size, void* context) {
    (void)context;
    ll_usart_tx(LlSerialUsart1, data, size);
}

void tovi_hal_serial_control_init(void) {
    ll_usart_init(LlSerialUsart1, CONSOLE_BAUD);
    ToviLogHandler handler = {console_tx, NULL};
    tovi_log_add_handler(handler);
}
