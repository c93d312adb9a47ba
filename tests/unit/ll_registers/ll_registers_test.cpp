// The register backend against a fake register block: each case drives one ll call and
// compares the registers it leaves with values worked out by hand from the reference manual
// (bus addresses, offsets, bit positions, field encodings, write-1-to-clear writes).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>

#include "ll/ll_c2.h"
#include "ll/ll_cortex.h" // ll_rcc_reset_to_defaults
#include "ll/ll_dma.h"
#include "ll/ll_exti.h"
#include "ll/ll_flash.h"
#include "ll/ll_gpio.h"
#include "ll/ll_hsem.h"
#include "ll/ll_i2c.h"
#include "ll/ll_ipcc.h"
#include "ll/ll_lptim.h"
#include "ll/ll_otp.h"
#include "ll/ll_power.h"
#include "ll/ll_rcc.h"
#include "ll/ll_rtc.h"
#include "ll/ll_spi.h"
#include "ll/ll_syscfg.h"
#include "ll/ll_tim.h"
#include "ll/ll_usart.h"

// The backend reaches every register address through this (LL_REG_HOST_MAP).
uintptr_t ll_reg_host_map(uintptr_t address);

namespace {

// Zero-filled 4 KiB pages, made on first touch; plain memory (no hardware side effects).
std::map<uintptr_t, std::array<uint8_t, 4096>>& pages() {
    // Map nodes stay where they are when other pages are added, so a reference from r() remains
    // valid until pages().clear() drops the storage.
    static std::map<uintptr_t, std::array<uint8_t, 4096>> store;
    return store;
}

// Gives a 32-bit view of one fake register, for seeding as well as checking. The address must be
// 4-byte aligned; a register not yet touched reads 0, and the lookup itself creates its page.
uint32_t& r(uintptr_t address) {
    return *reinterpret_cast<uint32_t*>(ll_reg_host_map(address));
}

class LlRegisters : public ::testing::Test {
protected:
    // Every test starts from all-zero registers, not from the chip's reset values, so a case that
    // depends on reset contents or status flags has to seed them itself.
    void SetUp() override { pages().clear(); }
};

} // namespace

// Splits an address into page and offset: 0x580008D4 becomes page 0x58000000, offset 0x8D4.
// operator[] value-initialises a new page to zeros. The returned pointer is good for accesses
// inside that one page, since neighbouring pages are not adjacent in host memory.
uintptr_t ll_reg_host_map(uintptr_t address) {
    auto& page = pages()[address & ~uintptr_t(0xFFF)];
    return reinterpret_cast<uintptr_t>(page.data() + (address & 0xFFF));
}

TEST_F(LlRegisters, ClockControllerBackToResetDefaults) {
    r(0x58000000) = 0x0F0F0F0Eu; // CR: MSI off, PLLs, HSE, CSS, HSI, MSIPLLEN on
    r(0x58000008) = 0x0000008Fu; // CFGR: SW = PLL, SWS reads MSI already
    // Plain memory does not copy SW into SWS as the hardware does, so the status field is set
    // beforehand to what a finished switch to MSI would show.
    r(0x58000008) &= ~0xCu;
    r(0x5800000C) = 0x12345673u;
    r(0x58000010) = 0x76543210u;
    r(0x58000018) = 0xFFFu;       // CIER
    r(0x58000094) = 0x0800000Fu;  // CSR: LSI1/LSI2 on, BORRSTF
    r(0x58000098) = 0x3u;         // CRRCR: HSI48 on
    ll_rcc_reset_to_defaults();
    // Bit 0 (MSI on) is set, then bits 2, 8, 16, 19, 24 and 26 are masked out along with bit 18:
    // the expected word is 0x0A020E0B. The ready bits stay, as no hardware is there to drop them.
    EXPECT_EQ(r(0x58000000), (0x0F0F0F0Eu | 1u) & 0xFAF6FEFBu & ~(1u << 18));
    EXPECT_EQ(r(0x58000008), 0x00070000u);
    EXPECT_EQ(r(0x5800000C), 0x22041000u);
    EXPECT_EQ(r(0x58000010), 0x22041000u);
    EXPECT_EQ(r(0x58000018), 0u);
    EXPECT_EQ(r(0x58000094), 0x0800000Au); // LSI1ON and LSI2ON off, the rest kept
    // The enable bit goes; the ready bit next to it remains because nothing in the fake block
    // reacts to the change.
    EXPECT_EQ(r(0x58000098), 0x2u);
}

TEST_F(LlRegisters, PllFieldsAreDividerMinusOne) {
    r(0x5800000C) = 0x22041000u;
    r(0x58000010) = 0x22041000u;
    ll_rcc_pll_config(LlRccPllSourceHse, 2, 8, 2); // 32 MHz / 2 x 8 / 2
    ll_rcc_pll_enable_r();
    // Divider 2 is stored as 1 in bits 4-6 and again from bit 29, while the multiplier 8 is stored
    // unchanged from bit 8. The low bits 3 select HSE and bit 28 enables output R; the P and Q
    // fields keep their seeded values.
    EXPECT_EQ(r(0x5800000C), 0x32040813u);
    ll_rcc_pllsai1_config(6, 2, 2);
    ll_rcc_pllsai1_enable_q();
    ll_rcc_pllsai1_enable_r();
    // Multiplier 6 gives 0x600. Q and R hold 1 for a divider of 2, at bits 25 and 29, with their
    // enables at bits 24 and 28. The P field is left as seeded.
    EXPECT_EQ(r(0x58000010), 0x33040600u);
}

TEST_F(LlRegisters, PrescalersAndKernelClocks) {
    r(0x58000008) = 0x00070000u; // flags: prescalers in effect
    r(0x58000108) = 0x00030000u;
    ll_rcc_set_ahb_divider(2);
    ll_rcc_set_apb1_divider(16);
    ll_rcc_set_apb2_divider(4);
    // The fields hold codes, not dividers: AHB 2 is code 8, APB1 16 is code 7, APB2 4 is code 5.
    // Together with the kept flags this makes 0x00072F80.
    EXPECT_EQ(r(0x58000008), 0x00070000u | (8u << 4) | (7u << 8) | (5u << 11));
    ll_rcc_set_c2_ahb_divider(2);
    ll_rcc_set_ahb4_divider(1);
    EXPECT_EQ(r(0x58000108), 0x00030080u);
    ll_rcc_set_c2_ahb_divider(0); // no division, as 1 (there is no code for 0)
    EXPECT_EQ(r(0x58000108), 0x00030000u);

    // MSI at its reset range (4 MHz) drives the buses after reset.
    r(0x58000000) = 0x00000063u;
    r(0x58000008) = 0x00070000u;
    EXPECT_EQ(ll_usart_kernel_clock_hz(LlSerialUsart1), 4000000u);
    // PLL from HSE at 64 MHz; APB1 halved.
    r(0x5800000C) = 0x32040813u;
    // SW and SWS both read 3 (PLL), and APB1 code 4 halves its clock. The PLL word gives 32 / 2 x
    // 8 / 2 = 64 MHz; USART1 hangs on the undivided APB2, LPUART1 on APB1, hence 64 and 32 MHz
    // below.
    r(0x58000008) = 0x0007000Fu | (4u << 8);
    EXPECT_EQ(ll_usart_kernel_clock_hz(LlSerialUsart1), 64000000u);
    EXPECT_EQ(ll_usart_kernel_clock_hz(LlSerialLpuart1), 32000000u);
}

TEST_F(LlRegisters, BusRegistersOfEachGroup) {
    struct Case {
        LlRccBus bus;
        uintptr_t reset, enable;
    };
    for(Case c : {Case{LlRccBusAhb1, 0x58000028, 0x58000048}, Case{LlRccBusAhb2, 0x5800002C, 0x5800004C},
                  Case{LlRccBusAhb3, 0x58000030, 0x58000050}, Case{LlRccBusApb1R1, 0x58000038, 0x58000058},
                  Case{LlRccBusApb1R2, 0x5800003C, 0x5800005C}, Case{LlRccBusApb2, 0x58000040, 0x58000060},
                  Case{LlRccBusApb3, 0x58000044, 0}}) {
        // SetUp runs once per test, not once per loop pass, so each bus group is given zeroed
        // registers here.
        pages().clear();
        ll_rcc_reset_assert(c.bus, 0x81u);
        ll_rcc_clock_enable(c.bus, 0x11u);
        // Releasing bit 0 out of 0x81 must leave bit 7 asserted: 0x80 shows that a release touches
        // just the bits it is given.
        ll_rcc_reset_release(c.bus, 0x01u);
        EXPECT_EQ(r(c.reset), 0x80u) << c.bus;
        EXPECT_EQ(ll_rcc_reset_read(c.bus), 0x80u) << c.bus;
        if(c.enable) {
            EXPECT_EQ(r(c.enable), 0x11u) << c.bus;
        } else {
            // The radio's group has no clock-enable register: the next one stays untouched.
            EXPECT_EQ(r(0x58000064), 0u);
        }
    }
}

TEST_F(LlRegisters, BackupDomainAndRtc) {
    ll_pwr_backup_access_enable();
    EXPECT_EQ(r(0x58000400), 1u << 8);
    ll_rcc_lse_set_drive(3);
    ll_rcc_lse_enable();
    ll_rcc_rtc_clock_select(LlRtcClockLse);
    ll_rcc_rtc_enable();
    // The sum of four calls: LSE on (bit 0), drive 3 (0x18), RTC source LSE (0x100) and RTC enable
    // (0x8000). Each call has to keep the bits of the ones before it.
    EXPECT_EQ(r(0x58000090), 0x00008119u);
    EXPECT_EQ(ll_rcc_rtc_clock(), LlRtcClockLse);
    ll_rcc_rtc_bus_clock_enable();
    EXPECT_EQ(r(0x58000058), 1u << 10);

    // Backup registers start at 0x40002850, four bytes apart, so index 19 lands at 0x4000289C and
    // index 20 would hit 0x400028A0.
    ll_rtc_backup_write(19, 0xCAFE0013u);
    EXPECT_EQ(r(0x4000289C), 0xCAFE0013u);
    ll_rtc_backup_write(20, 1); // past the last register: nothing
    EXPECT_EQ(r(0x400028A0), 0u);

    ll_rtc_write_protection_key(0xCA);
    EXPECT_EQ(r(0x40002824), 0xCAu);
    r(0x4000280C) = 0x00000027u; // ISR: RSF and some read-only flags
    ll_rtc_init_mode_enter();
    EXPECT_EQ(r(0x4000280C) & 0x80u, 0x80u);
    ll_rtc_set_prescalers(127, 255);
    // The prescaler fields are one less than the dividers: 128 x 256 = 32768, which turns the
    // 32768 Hz LSE into 1 Hz.
    EXPECT_EQ(r(0x40002810), 0x007F00FFu);
    ll_rtc_init_mode_exit();
    EXPECT_EQ(r(0x4000280C) & 0xA0u, 0x20u); // INIT off, RSF written as 1 (kept)
    ll_rtc_clear_rsf();
    EXPECT_EQ(r(0x4000280C) & 0x20u, 0u);

    ll_rtc_set_output_selection(0);
    ll_rtc_set_output_polarity(true);
    ll_rtc_set_output_type(false);
    EXPECT_EQ(r(0x40002808), 1u << 20);
    EXPECT_EQ(r(0x4000284C), 0u);
}

// RTC_ISR's event flags (RSF, alarms, wake-up, time stamps, tamper, ITSF) clear on a written
// 0: every write carries a 1 in each of them but the one it means to clear.
TEST_F(LlRegisters, RtcIsrWritesKeepTheEventFlags) {
    // The mask covers bits 5, 8 to 15 and 17. Bit 16 lies between them but is not an event flag,
    // so it is left out.
    constexpr uint32_t kEventFlags = 0x0002FF20u, kRsf = 1u << 5;
    const struct {
        void (*call)();
        uint32_t cleared;
    } cases[] = {{ll_rtc_init_mode_enter, 0}, {ll_rtc_init_mode_exit, 0}, {ll_rtc_clear_rsf, kRsf}};
    for(const auto& c : cases) {
        // Starting from 0 makes a plain read-modify-write show up: it would write the zeros back,
        // and on hardware that clears an event that arrived between the read and the write. The
        // ones expected below can come from the call alone, 0x2FF20 for the init calls and 0x2FF00
        // for the RSF clear.
        r(0x4000280C) = 0;
        c.call();
        EXPECT_EQ(r(0x4000280C) & kEventFlags, kEventFlags & ~c.cleared) << std::hex << r(0x4000280C);
    }
}

TEST_F(LlRegisters, ClockSecurityFlags) {
    EXPECT_FALSE(ll_rcc_lse_css_fired());
    r(0x58000090) = 1u << 6; // LSECSSD survives a reset in the backup domain
    EXPECT_TRUE(ll_rcc_lse_css_fired());
    r(0x5800001C) = 1u << 8;
    EXPECT_TRUE(ll_rcc_hse_css_fired());
    ll_rcc_hse_css_clear();
    EXPECT_EQ(r(0x58000020), 1u << 8);
    ll_rcc_lse_css_clear();
    // The earlier bit 8 is gone, so the clear register receives a plain store of one bit and not
    // an OR with its old contents.
    EXPECT_EQ(r(0x58000020), 1u << 9);
}

TEST_F(LlRegisters, ExtiLinesAndSystemConfiguration) {
    ll_exti_enable_it(18);
    ll_exti_enable_rising_trigger(18);
    ll_exti_enable_it(48);
    ll_exti_enable_falling_trigger(41);
    ll_exti_enable_event(33);
    // Lines from 32 up live in a second bank at bit line - 32: 48 is bit 16, 41 is bit 9 and 33 is
    // bit 1.
    EXPECT_EQ(r(0x58000880), 1u << 18);
    EXPECT_EQ(r(0x58000800), 1u << 18);
    EXPECT_EQ(r(0x58000890), 1u << 16);
    EXPECT_EQ(r(0x58000824), 1u << 9);
    EXPECT_EQ(r(0x58000894), 1u << 1);
    ll_exti_disable_it(18);
    EXPECT_EQ(r(0x58000880), 0u);

    // Pending flags clear by writing exactly the line's bit.
    r(0x5800082C) = 0x00000600u;
    EXPECT_TRUE(ll_exti_is_pending(41));
    EXPECT_EQ(ll_exti_pending_word(1), 0x600u);
    ll_exti_clear_pending(41);
    EXPECT_EQ(r(0x5800082C), 1u << 9);

    r(0x40010004) = 0x7C000001u; // SYSCFG_CFGR1 after reset: five FPU sources on
    ll_syscfg_fpu_interrupts_disable();
    // Bits 26 to 30 go off, and the unrelated bit 0 has to survive.
    EXPECT_EQ(r(0x40010004), 0x00000001u);

    ll_exti_set_source(13, LlGpioPortC);
    ll_exti_set_source(3, LlGpioPortH);
    EXPECT_EQ(r(0x40010014), 2u << 4);
    EXPECT_EQ(r(0x40010008), 7u << 12);
    EXPECT_EQ(ll_exti_get_source(13), LlGpioPortC);
}

TEST_F(LlRegisters, CpuTwoBootAndWakeupEvent) {
    ll_c2_enable_ipcc_wakeup_event();
    ll_c2_boot();
    EXPECT_EQ(r(0x580008D4), 1u << 9);
    EXPECT_EQ(r(0x58000820), 1u << 9);
    EXPECT_EQ(r(0x5800040C), 1u << 15);
}

TEST_F(LlRegisters, GpioPinFieldsAndStandbyPulls) {
    // USART1 on PB6/PB7, function 7; LPUART1 on PC1/PC0, function 8.
    ll_usart_pins_alternate(LlSerialUsart1, 7);
    // Pins 6 and 7 have two-bit fields from bit 12, so mode 2 in both is 0xA. The function
    // registers use four bits per pin, which puts the two sevens in the top byte of AFRL.
    EXPECT_EQ(r(0x48000400), 0xAu << 12);  // MODER: alternate
    EXPECT_EQ(r(0x48000408), 0xFu << 12);  // OSPEEDR: very high
    EXPECT_EQ(r(0x4800040C), 0x5u << 12);  // PUPDR: pull-up
    EXPECT_EQ(r(0x48000420), 0x77000000u); // AFRL
    ll_usart_pins_alternate(LlSerialLpuart1, 8);
    EXPECT_EQ(r(0x48000820), 0x88u);
    ll_gpio_set_alternate(LlGpioPortB, 15, 5);
    // Pins 8 to 15 use the high function register: (15 - 8) x 4 = bit 28.
    EXPECT_EQ(r(0x48000424), 5u << 28); // AFRH
    ll_usart_pins_analog(LlSerialUsart1);
    EXPECT_EQ(r(0x48000400), 0xFu << 12);
    EXPECT_EQ(r(0x4800040C), 0u);

    ll_gpio_set_outputs(LlGpioPortH, 1u << 3);
    EXPECT_EQ(r(0x48001C18), 1u << 3);
    ll_gpio_reset_outputs(LlGpioPortA, 1u << 8);
    EXPECT_EQ(r(0x48000028), 1u << 8);
    ll_gpio_set_output_open_drain(LlGpioPortA, 3, true);
    EXPECT_EQ(r(0x48000004), 1u << 3);

    ll_pwr_gpio_pull_config_enable();
    ll_pwr_gpio_set_pull_down(LlGpioPortH, 1u << 3, true);
    ll_pwr_gpio_set_pull_up(LlGpioPortB, 1u << 0, true);
    ll_pwr_gpio_set_pull_down(LlGpioPortA, 1u << 8, true);
    // This bit makes the pull settings below take effect in standby. The pull registers come in
    // pairs of 8 bytes per port from 0x58000420, pull-up first, so port H (index 7) has its
    // pull-down at 0x5800045C.
    EXPECT_EQ(r(0x58000408), 1u << 10);
    EXPECT_EQ(r(0x5800045C), 1u << 3);
    EXPECT_EQ(r(0x58000428), 1u << 0);
    EXPECT_EQ(r(0x58000424), 1u << 8);
}

TEST_F(LlRegisters, DmaChannelAndItsMultiplexerChannel) {
    LlDmaConfig tx{};
    tx.periph_address = 0x4000380C;
    tx.memory_address = 0x20001000;
    tx.direction = LlDmaDirectionMemoryToPeriph;
    tx.memory_increment = true;
    tx.periph_size = 1;
    tx.memory_size = 1;
    tx.count = 512;
    tx.priority = LlDmaPriorityMedium;
    tx.request = LL_DMAMUX_REQ_SPI2_TX;
    ll_dma_configure(LlDma2, 7, &tx);
    // Channel blocks are 20 bytes apart from offset 8, so channel 7 sits at 8 + 6 x 20 = 0x80. The
    // bits are direction, memory increment and medium priority; byte sizes encode as 0, and enable
    // bit 0 stays off, so configuring does not start the transfer.
    EXPECT_EQ(r(0x40020480), (1u << 4) | (1u << 7) | (1u << 12)); // CCR7
    EXPECT_EQ(r(0x40020484), 512u);
    EXPECT_EQ(r(0x40020488), 0x4000380Cu);
    EXPECT_EQ(r(0x4002048C), 0x20001000u);
    // The multiplexer numbers the seven channels of the first controller before those of the
    // second: 7 + 7 - 1 = 13, at offset 13 x 4 = 0x34.
    EXPECT_EQ(r(0x40020834), 9u); // DMAMUX1 channel 13
    LlDmaConfig rx = tx;
    rx.request = LL_DMAMUX_REQ_SPI1_RX;
    ll_dma_configure(LlDma1, 1, &rx);
    EXPECT_EQ(r(0x40020800), 6u);

    ll_dma_enable_it_tc(LlDma2, 6);
    EXPECT_EQ(r(0x4002046C), 1u << 1);
    r(0x40020400) = 2u << 20;
    EXPECT_TRUE(ll_dma_is_active_flag_tc(LlDma2, 6));
    ll_dma_clear_flag_tc(LlDma2, 6);
    // Each channel has four flag bits, channel 6 from bit 20. The clear carries the global bit as
    // well as transfer complete.
    EXPECT_EQ(r(0x40020404), 3u << 20);
    ll_dma_deinit(LlDma2, 7);
    EXPECT_EQ(r(0x40020480), 0u);
    EXPECT_EQ(r(0x40020834), 0u);
    EXPECT_EQ(r(0x40020404), 0xFu << 24);
}

TEST_F(LlRegisters, SpiConfigurationAndByteAccess) {
    LlSpiConfig c{};
    c.direction = LlSpiDirectionFullDuplex;
    c.role = LlSpiRoleMaster;
    c.data_bits = 8;
    c.nss = LlSpiNssSoft;
    c.clock_divider = 32;
    r(0x40003804) = 0x0700u;
    ll_spi_configure(LlSpi2, &c);
    // Master is bit 2, and divider 32 = 2^(4+1) is code 4. Software chip select needs bit 9
    // together with bit 8, which holds the internal select high; without it a master would report
    // a mode fault. The enable bit 6 stays off.
    EXPECT_EQ(r(0x40003800), (1u << 2) | (4u << 3) | (1u << 8) | (1u << 9));
    EXPECT_EQ(r(0x40003804), 0x0700u);
    ll_spi_set_rx_threshold_8bit(LlSpi2, true);
    EXPECT_EQ(r(0x40003804), 0x1700u);
    // An 8-bit frame is one byte access: a word store would queue two frames.
    r(0x4000380C) = 0xFFFFFFFFu;
    ll_spi_write8(LlSpi2, 0x12);
    EXPECT_EQ(r(0x4000380C), 0xFFFFFF12u);
    EXPECT_EQ(ll_spi_data_address(LlSpi2), 0x4000380Cu);
    EXPECT_EQ(ll_spi_data_address(LlSpi1), 0x4001300Cu);
    r(0x40013008) = (3u << 11) | (1u << 9) | 2u;
    EXPECT_EQ(ll_spi_tx_fifo_level(LlSpi1), 3u);
    EXPECT_EQ(ll_spi_rx_fifo_level(LlSpi1), 1u);
    EXPECT_TRUE(ll_spi_is_txe(LlSpi1));
}

TEST_F(LlRegisters, I2cInitAndTransferWords) {
    ll_i2c_kernel_clock_select_pclk(LlI2c3);
    LlI2cInit init{0x10707DBCu, true, 0, 0, true};
    r(0x40005400) = 1u << 12 | 1u;
    ll_i2c_init(LlI2c1, &init);
    EXPECT_EQ(r(0x40005400), 1u); // filters on, enabled
    EXPECT_EQ(r(0x40005410), 0x10707DBCu);
    ll_i2c_handle_transfer(LlI2c1, 0xAA, LlI2cAddressing7Bit, 2, LlI2cEndModeAutoEnd, LlI2cRequestStartWrite);
    // Two bytes (bits 16-23), auto-end (bit 25), start (bit 13) and the address as passed, 0xAA.
    EXPECT_EQ(r(0x40005404), 0x020220AAu);
    ll_i2c_handle_transfer(LlI2c1, 0x155, LlI2cAddressing10Bit, 1, LlI2cEndModeSoftEnd,
                           LlI2cRequestRestart10BitRead);
    // One byte plus bits 10 to 13: read, 10-bit address, header-only read and start. Auto-end from
    // the previous transfer must be gone, so the fields are replaced rather than ORed.
    EXPECT_EQ(r(0x40005404), 0x00013D55u);
    ll_i2c_handle_transfer(LlI2c1, 0xD6, LlI2cAddressing7Bit, 255, LlI2cEndModeReload, LlI2cRequestStartRead);
    EXPECT_EQ(r(0x40005404), 0x01FF24D6u);
    ll_i2c_clear_flag_stop(LlI2c1);
    EXPECT_EQ(r(0x4000541C), 1u << 5);
    r(0x40005C18) = 1u << 15;
    EXPECT_TRUE(ll_i2c_is_active_flag_busy(LlI2c3));
}

TEST_F(LlRegisters, SerialPortFrameAndRates) {
    // Seeds both word-length bits and the oversampling bit, so the 8N1 setup has to clear them and
    // not just add its own.
    r(0x40013800) = (1u << 12) | (1u << 15) | (1u << 28);
    ll_usart_configure_8n1(LlSerialUsart1);
    ll_usart_fifo_enable(LlSerialUsart1);
    ll_usart_enable(LlSerialUsart1);
    EXPECT_EQ(r(0x40013800), (1u << 29) | (1u << 3) | (1u << 2) | 1u);
    ll_usart_set_brr(LlSerialUsart1, 278);
    ll_usart_set_brr(LlSerialLpuart1, 0x123456);
    EXPECT_EQ(r(0x4001380C), 278u);
    // The LPUART rate field is 20 bits wide, so the top digit of 0x123456 is cut off.
    EXPECT_EQ(r(0x4000800C), 0x23456u);
    ll_usart_set_prescaler(LlSerialLpuart1, 11);
    EXPECT_EQ(r(0x4000802C), 11u);
    ll_usart_write(LlSerialUsart1, 'A');
    EXPECT_EQ(r(0x40013828), 0x41u);
    ll_usart_bus_clock_enable(LlSerialUsart1);
    ll_usart_bus_clock_enable(LlSerialLpuart1);
    EXPECT_EQ(r(0x58000060), 1u << 14);
    EXPECT_EQ(r(0x5800005C), 1u << 0);
    r(0x58000088) = 0x00000C03u;
    ll_usart_kernel_clock_select_pclk(LlSerialUsart1);
    EXPECT_EQ(r(0x58000088), 0x00000C00u);
}

TEST_F(LlRegisters, HardwareSemaphoresAsCpuOne) {
    // On hardware, reading this register is itself the lock attempt, and the value read names the
    // owner. Memory can't take a lock, so the answer is seeded: owner code 4 counts as success, 8
    // as refusal.
    r(0x58001488) = 0x80000400u; // RLR2 reads: locked by CPU1, process 0
    EXPECT_TRUE(ll_hsem_1step_lock(2));
    r(0x58001488) = 0x80000800u; // held by CPU2
    EXPECT_FALSE(ll_hsem_1step_lock(2));
    ll_hsem_release(7, 0);
    // A release writes the owner code without the lock bit 31; semaphore 7 is at 7 x 4 = 0x1C.
    EXPECT_EQ(r(0x5800141C), 0x400u);
    r(0x58001418) = 0x80000800u;
    EXPECT_TRUE(ll_hsem_is_locked(6));
}

TEST_F(LlRegisters, MailboxChannelsOnBothHalves) {
    ll_ipcc_set(LL_IPCC_CHANNEL(1) | LL_IPCC_CHANNEL(3));
    // Setting uses the upper half, so channels 1 and 3 become bits 16 and 18. Clearing uses the
    // lower half, and its plain store replaces this word.
    EXPECT_EQ(r(0x58000C08), 0x50000u);
    ll_ipcc_clear(LL_IPCC_CHANNEL(2));
    EXPECT_EQ(r(0x58000C08), 0x2u);
    ll_ipcc_mask_tx(LL_IPCC_CHANNEL(2), true);
    ll_ipcc_mask_rx(LL_IPCC_CHANNEL(1), true);
    EXPECT_EQ(r(0x58000C04), (1u << 17) | 1u);
    EXPECT_TRUE(ll_ipcc_tx_masked(LL_IPCC_CHANNEL(2)));
    EXPECT_FALSE(ll_ipcc_rx_masked(LL_IPCC_CHANNEL(2)));
    ll_ipcc_enable_rx_interrupt();
    ll_ipcc_enable_tx_interrupt();
    EXPECT_EQ(r(0x58000C00), 0x10001u);
    r(0x58000C1C) = 0x4u;
    EXPECT_EQ(ll_ipcc_c2_flags(), 0x4u);
}

TEST_F(LlRegisters, FlashRegistersAndSecureSram) {
    ll_flash_clear_sr(0xFFFFFFFFu);
    EXPECT_EQ(r(0x58004010), 0xC3FBu); // only the clearable flags
    ll_flash_write_keyr(LL_FLASH_KEY1);
    EXPECT_EQ(r(0x58004008), 0x45670123u);
    ll_rcc_set_flash_latency(3);
    EXPECT_EQ(r(0x58004000), 3u);
    // Bit 23 lies between the two address fields and must not leak into either result.
    r(0x58004084) = (20u << 18) | (8u << 25) | (1u << 23);
    EXPECT_EQ(ll_flash_get_sbrsa(), 20u);
    EXPECT_EQ(ll_flash_get_snbrsa(), 8u);
    ll_flash_write_option_register(LL_FLASH_IPCCBR, 0x1234u);
    EXPECT_EQ(r(0x5800403C), 0x1234u);
    ll_flash_write_word(0x08001000, 0xA5A5A5A5u);
    EXPECT_EQ(r(0x08001000), 0xA5A5A5A5u);
}

TEST_F(LlRegisters, PowerModesAndCpuTwoFlags) {
    ll_power_set_voltage_scaling(1);
    ll_power_set_c1_low_power_mode(LlPowerModeStop2);
    ll_power_set_c2_low_power_mode(LlPowerModeShutdown);
    ll_power_smps_enable();
    // Voltage range 1 is bit 9 and Stop 2 is mode 2 in the low bits. CPU2's mode goes into its own
    // register, so the two cores' settings do not overwrite each other.
    EXPECT_EQ(r(0x58000400), (1u << 9) | 2u);
    EXPECT_EQ(r(0x58000480), 4u);
    EXPECT_EQ(r(0x5800041C), 1u << 15);
    EXPECT_EQ(ll_power_get_c2_low_power_mode(), LlPowerModeShutdown);
    r(0x58000488) = 1u << 15;
    EXPECT_TRUE(ll_power_c2_is_deep_sleep());
    EXPECT_FALSE(ll_power_c2_is_standby());
}

TEST_F(LlRegisters, TimersAndLowPowerTimer) {
    ll_tim_set_prescaler(LlTim16, 0x12345);
    ll_tim_set_autoreload(LlTim16, 999);
    ll_tim_oc1_set_mode(LlTim16, LlTimOcModePwm1);
    ll_tim_oc1_enable(LlTim16, true);
    ll_tim_set_main_output(LlTim16, true);
    // The prescaler is a 16-bit register: 0x12345 keeps its low 16 bits.
    EXPECT_EQ(r(0x40014428), 0x2345u);
    EXPECT_EQ(r(0x4001442C), 999u);
    EXPECT_EQ(r(0x40014418), 6u << 4);
    EXPECT_EQ(r(0x40014420), 1u);
    EXPECT_EQ(r(0x40014444), 1u << 15);

    ll_lptim_enable_clock();
    EXPECT_EQ(r(0x58000088), 3u << 18);
    EXPECT_EQ(r(0x58000058), 1u << 31);
    EXPECT_EQ(r(0x58000078), 1u << 31);
    // The hardware raises these when the compare and reload writes have arrived. Memory will not,
    // so they are set before the start call.
    r(0x40007C00) = (1u << 3) | (1u << 4); // CMPOK, ARROK
    ll_lptim_start_single(100, 103);
    EXPECT_EQ(r(0x40007C08), 1u);
    EXPECT_EQ(r(0x40007C14), 100u);
    EXPECT_EQ(r(0x40007C18), 103u);
    EXPECT_EQ(r(0x40007C10), 3u);
    r(0x40007C00) = 3u;
    EXPECT_TRUE(ll_lptim_expired());
}

TEST_F(LlRegisters, FactoryData) {
    r(0x1FFF7000) = 0x0102BABEu;
    r(0x1FFF73FC) = 0x44332211u;
    r(0x1FFF7580) = 0x00A1B2C3u;
    r(0x1FFF7584) = 0x0080E126u;
    uint8_t head[4], tail[6];
    ll_otp_read(0, head, sizeof head);
    // Four of the six bytes lie inside the 1024-byte area. The fake page holds zeros behind it, so
    // the 0xFF expected below must come from the range check and not from a read.
    ll_otp_read(1020, tail, sizeof tail);
    EXPECT_EQ(head[0], 0xBE);
    EXPECT_EQ(head[3], 0x01);
    EXPECT_EQ(tail[0], 0x11);
    EXPECT_EQ(tail[3], 0x44);
    EXPECT_EQ(tail[4], 0xFF); // past the OTP area
    EXPECT_EQ(ll_uid64_device_number(), 0x00A1B2C3u);
    // The second word packs two values: the low byte 0x26 is the device id, the upper 24 bits
    // 0x0080E1 the company id.
    EXPECT_EQ(ll_uid64_device_id(), 0x26);
    EXPECT_EQ(ll_uid64_company_id(), 0x0080E1u);
}
