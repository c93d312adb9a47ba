// The serial ports: what the image sends goes to the host's console.
#include <cstdio>

#include "ll/ll_usart.h"
#include "ll_sim.h"

namespace {
std::FILE* console = stdout;
}

namespace ll_sim {

void set_console(std::FILE* file) {
    console = file;
}

} // namespace ll_sim

extern "C" {

void ll_usart_init(LlSerialPort, uint32_t) {
}

void ll_usart_tx(LlSerialPort, const uint8_t* data, size_t size) {
    std::fwrite(data, 1, size, console);
    std::fflush(console);
}

} // extern "C"
