// LPTIM1 for tickless idle: clocked from the LSE, kept running in sleep. (The SysTick half of
// ll_lptim.h is with the core registers; the EXTI pending words with the EXTI.)
#include "ll/ll_lptim.h"
#include "ll_regs.h"

extern "C" {

void ll_lptim_enable_clock(void) {
    reg::field(rcc::CCIPR, rcc::CCIPR_LPTIM1SEL_POS, 2, rcc::CCIPR_LPTIM1SEL_LSE);
    reg::set(rcc::APB1SMENR1, rcc::APB1R1_LPTIM1);
    // The bus set-up holds every APB peripheral in reset: clock on, then out of reset.
    rcc::peripheral_enable(rcc::APB1ENR1, rcc::APB1R1_LPTIM1);
}

void ll_lptim_start_single(uint32_t compare, uint32_t autoreload) {
    // The interrupt enables are writable only while the timer is disabled; compare and
    // auto-reload only while it is enabled, each write confirmed (CMPOK, ARROK) from the
    // timer's clock domain before the next.
    reg::write(lptim::IER, lptim::IER_CMPMIE);
    reg::set(lptim::CR, lptim::CR_ENABLE);
    reg::wait(lptim::CR, lptim::CR_ENABLE, lptim::CR_ENABLE);
    reg::write(lptim::ICR, lptim::ICR_CMPOKCF | lptim::ICR_ARROKCF);
    reg::write(lptim::CMP, compare & 0xFFFFu);
    reg::wait(lptim::ISR, lptim::ISR_CMPOK, lptim::ISR_CMPOK);
    reg::write(lptim::ARR, autoreload & 0xFFFFu);
    reg::wait(lptim::ISR, lptim::ISR_ARROK, lptim::ISR_ARROK);
    reg::write(lptim::ICR, lptim::ICR_CMPOKCF | lptim::ICR_ARROKCF);
    reg::set(lptim::CR, lptim::CR_SNGSTRT);
}

uint32_t ll_lptim_read_counter(void) {
    // The counter runs in another clock domain: only two equal reads in a row are valid.
    uint32_t a = reg::read(lptim::CNT), b;
    while((b = reg::read(lptim::CNT)) != a) a = b;
    return b & 0xFFFFu;
}

bool ll_lptim_expired(void) {
    constexpr uint32_t both = lptim::ISR_ARRM | lptim::ISR_CMPM;
    return (reg::read(lptim::ISR) & both) == both;
}

void ll_lptim_reset(void) {
    rcc::peripheral_reset(rcc::APB1RSTR1, rcc::APB1R1_LPTIM1);
}

} // extern "C"
