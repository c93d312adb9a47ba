// USART1 and LPUART1: clock gating, frame and baud-rate registers, and a transmitter that
// shifts each byte out in 10 bit times (8N1) of virtual time. What is sent goes to a console.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace usart_model {

constexpr int kPorts = 2; // 0 USART1, 1 LPUART1
constexpr uint32_t kKernelClockHz = 64'000'000;

struct Port {
    bool bus_clock = false;
    bool pclk_selected = false;
    bool pins_alternate = false;
    uint32_t pin_af = 0;
    bool configured = false;
    bool fifo = false;
    bool enabled = false;
    bool te = false;
    bool re = false;
    uint32_t prescaler_index = 0;
    uint32_t brr = 0;
    bool error_irq = true;
};

const Port& port(int index);
// Bits per second the port sends at now (0 if not set up).
uint32_t baud(int index);
// Where both ports write (standard output by default); null drops the bytes.
void set_console(std::FILE* file);
// Records what each port sent (for tests).
void set_capture(bool enabled);
std::string captured(int index);
void clear_captured();
uint64_t bytes_sent(int index);
// Sees every byte sent, as it starts shifting out (for the simulator's own bookkeeping).
void set_observer(std::function<void(int index, uint8_t byte)> observer);

// Register-level access (the ll backend forwards here).
void bus_clock(int index, bool enabled);
void select_pclk(int index);
void pins(int index, bool alternate, uint32_t af);
void configure_8n1(int index);
void fifo_enable(int index);
void set_enabled(int index, bool enabled);
bool te_ack(int index);
bool re_ack(int index);
void direction(int index, bool tx, bool enabled);
void set_prescaler(int index, uint32_t value);
void set_brr(int index, uint32_t value);
uint32_t get_brr(int index);
void error_irq_disable(int index);
void reset(int index);
bool tx_room(int index);
void write(int index, uint8_t byte);
bool tx_complete(int index);

} // namespace usart_model
