// The SPI bus "D" with its handles, byte-wise and DMA transfers, against device models on
// the simulated bus.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/memmgr.h"
#include "core/thread.h"
#include "core/kernel.h"
#include "dma_model.h"
#include "ll/ll_cortex.h"
#include "ll/ll_spi.h"
#include "spi_model.h"
#include "stm32wb55_startup.h"
#include "test_util.h"
#include "tovi.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_clock.h"
#include "tovi_hal_dma.h"
#include "tovi_hal_resources.h"
#include "tovi_hal_spi.h"
#include "tovi_hal_spi_config.h"
#include "vcpu.h"

using test::run_runtime;

namespace {

// A device that answers each byte with its complement and remembers what it saw.
class RecordingDevice : public sim::SpiDevice {
public:
    // received and times grow together, one entry per exchanged byte, so times[i] is the core
    // cycle at which received[i] arrived.
    std::vector<uint8_t> received;
    std::vector<uint64_t> times;
    // These count calls of select, so a chip select that moves in the middle of an acquire shows
    // up here even if the final level is right.
    int selects = 0, deselects = 0;
    bool selected = false;
    void select(bool s) override {
        selected = s;
        (s ? selects : deselects)++;
    }
    // The complement makes each reply depend on the byte just sent, so a test can work out what it
    // must receive, and a loopback or shifted reply is noticed. Sending 0x40, for example, returns
    // 0xBF.
    uint8_t exchange(uint8_t mosi) override {
        received.push_back(mosi);
        times.push_back(vcpu::now());
        return static_cast<uint8_t>(~mosi);
    }
};

// Kept at file scope because the test bodies are lambdas without captures. board_up creates a new
// pair for each run.
RecordingDevice* display;
RecordingDevice* card;

// Runs the early initialisers first, then the SPI configuration and its DMA part, and attaches the
// devices last. Passing false leaves out tovi_hal_clock_init, for the test that runs before the
// scheduler has started.
void board_up(bool with_kernel_parts = true) {
    tovi_hal_clock_init_early();
    tovi_hal_bus_init_early();
    tovi_hal_dma_init_early();
    tovi_hal_resources_init_early();
    tovi_hal_spi_config_init_early();
    if(with_kernel_parts) tovi_hal_clock_init();
    tovi_hal_spi_config_init();
    tovi_hal_spi_dma_init();
    display = new RecordingDevice;
    card = new RecordingDevice;
    // A device is bound to its chip select pin, so the bytes go to whichever device has its pin
    // low, whatever handle the transfer names.
    sim::spi2().attach(display, {sim::Port::C, 11});
    sim::spi2().attach(card, {sim::Port::C, 12});
}

// Takes the buffer from the firmware heap, to be given back with tovi_free. The blocks that the
// DMA moves in these tests lie in such buffers; the byte-wise calls also work on stack arrays.
uint8_t* device_buffer(size_t size) {
    return static_cast<uint8_t*>(tovi_malloc(size));
}

struct PresetCase {
    const char* name;
    const ToviHalSpiBusHandle* handle;
    // Tells which device the handle selects: true for card, false for display. The other one must
    // see no byte.
    bool card;
    uint64_t sck_hz;
};

class SpiPresets : public ::testing::TestWithParam<PresetCase> {};

TEST_P(SpiPresets, BytesReachTheSelectedDeviceAtThePresetClock) {
    // Static so that the body, which captures nothing, can read it. The parameter is copied in
    // here, before the run starts.
    static PresetCase c;
    c = GetParam();
    auto run = run_runtime([] {
        board_up();
        tovi_hal_spi_acquire(c.handle);
        // The clock rate is a property of the handle and is already in force once acquire returns,
        // before the first transfer.
        EXPECT_EQ(sim::spi2().clock_hz(), c.sck_hz);
        const uint8_t tx[16] = {0x40, 0, 0, 0, 0, 0x95, 1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0x55};
        uint8_t rx[16] = {};
        uint64_t t0 = vcpu::now();
        EXPECT_TRUE(tovi_hal_spi_bus_trx(c.handle, tx, rx, sizeof tx, 0));
        // Eight clock periods a byte, back to back.
        uint64_t byte_cycles = 8 * vcpu::kCoreHz / c.sck_hz;
        // At 4 MHz a byte takes 8 * 64 / 4 = 128 core cycles, so 16 bytes take 2048. The
        // comparison is exact: even a single idle cycle between two bytes or around the transfer
        // would fail it.
        EXPECT_EQ(vcpu::now() - t0, sizeof tx * byte_cycles);
        RecordingDevice* target = c.card ? card : display;
        RecordingDevice* other = c.card ? display : card;
        EXPECT_EQ(target->received, std::vector<uint8_t>(tx, tx + sizeof tx));
        EXPECT_TRUE(other->received.empty());
        for(size_t i = 0; i < sizeof tx; i++) EXPECT_EQ(rx[i], static_cast<uint8_t>(~tx[i]));
        // Checks the spacing byte by byte, since a right total could still hide one long gap made
        // up for by a short one.
        for(size_t i = 1; i < target->times.size(); i++) EXPECT_EQ(target->times[i] - target->times[i - 1], byte_cycles);

        t0 = vcpu::now();
        // A transmit leaves the replies unread, which on this SPI raises the overrun flag. The
        // call has to clear that flag without adding to the transfer time.
        EXPECT_TRUE(tovi_hal_spi_bus_tx(c.handle, tx, sizeof tx, 0));
        EXPECT_EQ(vcpu::now() - t0, sizeof tx * byte_cycles);
        EXPECT_EQ(target->received.size(), 2 * sizeof tx);
        EXPECT_FALSE(ll_spi_is_overrun(LlSpi2)); // cleared after the unread replies
        tovi_hal_spi_release(c.handle);
    });
    EXPECT_RUN_OK(run);
}

// Both SD handles drive the same chip select and differ in clock rate. The lambda turns name into
// the test's suffix, so names must be unique and contain nothing a GoogleTest name forbids, such
// as spaces.
INSTANTIATE_TEST_SUITE_P(Handles, SpiPresets,
                         ::testing::Values(PresetCase{"Display", &tovi_hal_spi_bus_handle_display, false, 4'000'000},
                                           PresetCase{"SdSlow", &tovi_hal_spi_bus_handle_sd_slow, true, 2'000'000},
                                           PresetCase{"SdFast", &tovi_hal_spi_bus_handle_sd_fast, true, 32'000'000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Spi, ChipSelectIsLowFromAcquireToReleaseAndTheClockFollowsTheBus) {
    auto run = run_runtime([] {
        board_up();
        EXPECT_FALSE(card->selected);
        // While nobody holds the bus, its peripheral clock is gated; acquire opens it and release
        // closes it again.
        EXPECT_FALSE(tovi_hal_bus_is_enabled(ToviHalBusSPI2));
        tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_sd_slow);
        EXPECT_TRUE(card->selected);
        EXPECT_FALSE(display->selected);
        EXPECT_TRUE(tovi_hal_bus_is_enabled(ToviHalBusSPI2));
        EXPECT_EQ(tovi_hal_spi_bus_d.current_handle, &tovi_hal_spi_bus_handle_sd_slow);
        // A driver may raise CS in between (the SD card needs clocks with CS high).
        tovi_hal_gpio_write(&gpio_sdcard_cs, true);
        // Ten bytes of 0xFF give 80 clocks with the data line high, above the 74 that an SD card
        // needs after power-up.
        uint8_t ff[10];
        std::memset(ff, 0xFF, sizeof ff);
        tovi_hal_spi_bus_tx(&tovi_hal_spi_bus_handle_sd_slow, ff, sizeof ff, 0);
        // The clocks did run, but with chip select high the card takes no part in them.
        EXPECT_TRUE(card->received.empty());
        tovi_hal_gpio_write(&gpio_sdcard_cs, false);
        tovi_hal_spi_release(&tovi_hal_spi_bus_handle_sd_slow);
        EXPECT_FALSE(card->selected);
        // Two of each: acquire and the manual low make the selects, the manual high and release
        // make the deselects.
        EXPECT_EQ(card->selects, 2);
        EXPECT_EQ(card->deselects, 2);
        EXPECT_FALSE(tovi_hal_bus_is_enabled(ToviHalBusSPI2));
        EXPECT_EQ(tovi_hal_spi_bus_d.current_handle, nullptr);
        // Acquire and release many times: the gating stays balanced.
        for(int i = 0; i < 3; i++) {
            // The loop compares nothing itself; a failure in one of the rounds has to surface as a
            // crash, which EXPECT_RUN_OK reports.
            tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_display);
            tovi_hal_spi_release(&tovi_hal_spi_bus_handle_display);
        }
    });
    EXPECT_RUN_OK(run);
    // The log line is looked for in the output of the finished run, outside the body, because
    // run.output is available just there.
    EXPECT_TRUE(contains(run.output, "[I][ToviHalSpiConfig] \x1b[0mInit OK"));
}

TEST(Spi, TheBusLockMakesASecondDeviceWaitForTheFirst) {
    auto run = run_runtime([] {
        board_up();
        // Static so that both threads see them without captures. Zero in acquired_at means that
        // the second thread has not got the bus yet.
        static uint64_t released_at = 0, acquired_at = 0;
        static uint8_t byte = 0x42;
        tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_display);
        ToviThread* other = tovi_thread_alloc_ex(
            "SdUser", 2048,
            [](void*) -> int32_t {
                tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_sd_fast);
                acquired_at = vcpu::now();
                // By the time the second owner holds the bus, the first device's chip select must
                // be high again, or both devices would answer at once.
                EXPECT_FALSE(display->selected);
                tovi_hal_spi_bus_tx(&tovi_hal_spi_bus_handle_sd_fast, &byte, 1, 0);
                tovi_hal_spi_release(&tovi_hal_spi_bus_handle_sd_fast);
                return 0;
            },
            nullptr);
        tovi_thread_set_priority(other, static_cast<ToviThreadPriority>(20)); // would preempt us if it could
        tovi_thread_start(other);
        // Sleeping hands the processor to the other thread, which runs into the lock and blocks
        // there. Its acquired_at must still be zero afterwards.
        tovi_delay_ms(5);
        EXPECT_EQ(acquired_at, 0u);
        tovi_hal_spi_bus_tx(&tovi_hal_spi_bus_handle_display, &byte, 1, 0);
        // Taken before the release: the waiter has the higher priority and may run inside that
        // call, so a later stamp could come out greater than acquired_at.
        released_at = vcpu::now();
        tovi_hal_spi_release(&tovi_hal_spi_bus_handle_display);
        // The join makes sure that the other thread has finished its transfer before its results
        // are read and its memory is freed.
        tovi_thread_join(other);
        EXPECT_GE(acquired_at, released_at);
        EXPECT_EQ(display->received.size(), 1u);
        EXPECT_EQ(card->received.size(), 1u);
        tovi_thread_free(other);
    });
    EXPECT_RUN_OK(run);
}

struct DmaCase {
    const char* name;
    // tx and rx say which buffers are passed; a false one becomes a null pointer.
    bool tx;
    bool rx;
};

class SpiDma : public ::testing::TestWithParam<DmaCase> {};

// Runs one 512-byte block for each combination of buffers and then checks that the driver has put
// the interrupts and request enables back.
TEST_P(SpiDma, BlockMovesByDmaAndCompletesByItsInterrupt) {
    static DmaCase c;
    c = GetParam();
    auto run = run_runtime([] {
        board_up();
        constexpr size_t kBlock = 512;
        uint8_t* tx = device_buffer(kBlock);
        uint8_t* rx = device_buffer(kBlock);
        // Since 7 is odd, i * 7 modulo 256 passes through all 256 byte values before it repeats,
        // so each value is sent twice in the block.
        for(size_t i = 0; i < kBlock; i++) tx[i] = static_cast<uint8_t>(i * 7);
        tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_sd_fast);
        // items_moved is a running total, so the test works with the difference from this starting
        // value.
        uint64_t moved = sim::dma().items_moved;
        uint64_t t0 = vcpu::now();
        EXPECT_TRUE(tovi_hal_spi_bus_trx_dma(&tovi_hal_spi_bus_handle_sd_fast, c.tx ? tx : nullptr,
                                             c.rx ? rx : nullptr, kBlock, 100));
        EXPECT_GE(vcpu::now() - t0, kBlock * 16u); // 32 MHz: 16 core cycles a byte
        // The transmit channel runs in each case because it makes the clock; receiving adds a
        // second channel. That is 1024 items with rx and 512 without.
        EXPECT_EQ(sim::dma().items_moved - moved, (c.rx ? 2u : 1u) * kBlock);
        // An ASSERT, because the loop below indexes received up to kBlock and must not run on a
        // shorter vector.
        ASSERT_EQ(card->received.size(), kBlock);
        for(size_t i = 0; i < kBlock; i++) {
            // Without a transmit buffer the line carries 0xFF, to which the device answers 0x00.
            uint8_t sent = c.tx ? tx[i] : 0xFF;
            EXPECT_EQ(card->received[i], sent) << i;
            if(c.rx) EXPECT_EQ(rx[i], static_cast<uint8_t>(~sent)) << i;
        }
        // Torn down: no handler left, requests off, the bus still works byte-wise.
        EXPECT_FALSE(ll_nvic_is_enabled(60));
        EXPECT_FALSE(ll_nvic_is_enabled(61));
        EXPECT_FALSE(ll_spi_is_enabled_dma_tx(LlSpi2));
        EXPECT_FALSE(ll_spi_is_enabled_dma_rx(LlSpi2));
        // tx[0] is 0, so the reply must be 0xFF. Starting from 0 makes a transfer that stores
        // nothing visible.
        uint8_t reply = 0;
        tovi_hal_spi_bus_trx(&tovi_hal_spi_bus_handle_sd_fast, tx, &reply, 1, 0);
        EXPECT_EQ(reply, static_cast<uint8_t>(~tx[0]));
        tovi_hal_spi_release(&tovi_hal_spi_bus_handle_sd_fast);
        tovi_free(tx);
        tovi_free(rx);
    });
    EXPECT_RUN_OK(run);
}

INSTANTIATE_TEST_SUITE_P(Directions, SpiDma,
                         ::testing::Values(DmaCase{"Exchange", true, true}, DmaCase{"TransmitOnly", true, false},
                                           DmaCase{"ReceiveOnlyClocksOutFF", false, true},
                                           DmaCase{"NeitherClocksOutFF", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The model runs a DMA block in one event when nothing else falls due on the way. With an
// unrelated event on every cycle it must take the bytes one event at a time: the device
// sees the same bytes at the same times, and the transfer ends at the same time.
TEST_P(SpiDma, ABlockRunsTheSameWithOtherEventsOnEveryCycle) {
    static DmaCase c;
    c = GetParam();
    auto run = run_runtime([] {
        board_up();
        constexpr size_t kBlock = 512;
        uint8_t* tx = device_buffer(kBlock);
        for(size_t i = 0; i < kBlock; i++) tx[i] = static_cast<uint8_t>(i * 13 + 1);
        // What one transfer looked like: seen is what the card got, at the cycle of each byte
        // counted from the start, back what landed in rx, took the duration and moved the DMA
        // items.
        struct Run {
            std::vector<uint8_t> seen, back;
            std::vector<uint64_t> at;
            uint64_t took = 0, moved = 0;
        };
        // Switches the chain of extra events on and off. It is static because the event function
        // captures nothing.
        static bool busy_timeline;
        auto transfer = [&](bool crowded) {
            Run r;
            uint8_t* rx = device_buffer(kBlock);
            card->received.clear();
            card->times.clear();
            tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_sd_fast);
            const uint64_t t0 = vcpu::now(), moved = sim::dma().items_moved;
            busy_timeline = crowded;
            // Static because the function schedules itself and one event is still pending when the
            // transfer has ended; it has to outlive this call.
            static std::function<void()> tick_over;
            tick_over = [] {
                // Each event books the next one a cycle later, so the timeline has no free stretch
                // until the flag goes false. The event then pending runs once more and ends the
                // chain.
                if(busy_timeline) vcpu::schedule_in(1, tick_over);
            };
            if(crowded) vcpu::schedule_in(1, tick_over);
            EXPECT_TRUE(tovi_hal_spi_bus_trx_dma(&tovi_hal_spi_bus_handle_sd_fast, c.tx ? tx : nullptr,
                                                 c.rx ? rx : nullptr, kBlock, 100));
            r.took = vcpu::now() - t0;
            busy_timeline = false;
            r.moved = sim::dma().items_moved - moved;
            tovi_hal_spi_release(&tovi_hal_spi_bus_handle_sd_fast);
            r.seen = card->received;
            // The two transfers start at different absolute times, so the stamps are made relative
            // before they can be compared.
            for(uint64_t t : card->times) r.at.push_back(t - t0);
            // Left empty when nothing is received, since rx would then hold whatever the heap left
            // there.
            if(c.rx) r.back.assign(rx, rx + kBlock);
            tovi_free(rx);
            return r;
        };
        // Both start at the same phase of the tick, which also falls due on the way.
        vcpu::spin(vcpu::kCyclesPerTick - vcpu::now() % vcpu::kCyclesPerTick + 1000);
        const Run quiet = transfer(false);
        // The first transfer has moved the clock on, so the phase is set again: to the next tick
        // boundary and 1000 cycles past it. From 200 cycles into a tick of T cycles, this waits T
        // - 200 + 1000.
        vcpu::spin(vcpu::kCyclesPerTick - vcpu::now() % vcpu::kCyclesPerTick + 1000);
        const Run crowded = transfer(true);
        // Guards against two equally empty runs, which would pass the comparisons below.
        ASSERT_EQ(quiet.seen.size(), kBlock);
        EXPECT_EQ(quiet.seen, crowded.seen);
        EXPECT_EQ(quiet.at, crowded.at);
        EXPECT_EQ(quiet.back, crowded.back);
        EXPECT_EQ(quiet.took, crowded.took);
        EXPECT_EQ(quiet.moved, crowded.moved);
        tovi_free(tx);
    });
    EXPECT_RUN_OK(run);
}

TEST(SpiDma, RequestEnablesThatWereOnStayOn) {
    auto run = run_runtime([] {
        board_up();
        uint8_t* rx = device_buffer(64);
        tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_sd_fast);
        // Switched on by the caller beforehand. The transfer must put each enable back as it found
        // it, so receive stays on while transmit, which was off, ends up off.
        ll_spi_enable_dma_rx(LlSpi2);
        EXPECT_TRUE(tovi_hal_spi_bus_trx_dma(&tovi_hal_spi_bus_handle_sd_fast, nullptr, rx, 64, 100));
        EXPECT_TRUE(ll_spi_is_enabled_dma_rx(LlSpi2));
        EXPECT_FALSE(ll_spi_is_enabled_dma_tx(LlSpi2));
        tovi_hal_spi_release(&tovi_hal_spi_bus_handle_sd_fast);
        tovi_free(rx);
    });
    EXPECT_RUN_OK(run);
}

TEST(SpiDma, CompletionThatNeverComesTimesOutAndLeavesTheBusUsable) {
    auto run = run_runtime([] {
        board_up();
        uint8_t* rx = device_buffer(32);
        tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_sd_fast);
        // Without the request multiplexer's clock no request reaches a channel.
        tovi_hal_bus_disable(ToviHalBusDMAMUX1);
        // The tick difference is unsigned, so it stays right even if the counter wraps around
        // between the two readings.
        uint32_t start = tovi_get_tick();
        EXPECT_FALSE(tovi_hal_spi_bus_trx_dma(&tovi_hal_spi_bus_handle_sd_fast, nullptr, rx, 32, 50));
        EXPECT_GE(tovi_get_tick() - start, 50u);
        tovi_hal_bus_enable(ToviHalBusDMAMUX1);
        // The same call again, now with requests getting through: it can work only if the timeout
        // gave back the channels, interrupts and request enables of the failed attempt.
        EXPECT_TRUE(tovi_hal_spi_bus_trx_dma(&tovi_hal_spi_bus_handle_sd_fast, nullptr, rx, 32, 50));
        // Exactly 32 bytes in total, so the failed attempt clocked out none.
        EXPECT_EQ(card->received.size(), 32u);
        tovi_hal_spi_release(&tovi_hal_spi_bus_handle_sd_fast);
        tovi_free(rx);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[E][ToviHalSpi] \x1b[0mDMA timeout"));
}

// Uses run_in_child and does the start-up by hand, because run_runtime would run the body in a
// thread with the scheduler going. The DMA entry point still has to deliver the data and return
// true.
TEST(SpiDma, BeforeTheSchedulerTheBytewisePathIsUsed) {
    auto run = test::run_in_child([] {
        vcpu::reset();
        SystemInit();
        tovi_init();
        board_up(false);
        uint8_t* rx = device_buffer(8);
        uint8_t tx[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_display);
        EXPECT_TRUE(tovi_hal_spi_bus_trx_dma(&tovi_hal_spi_bus_handle_display, tx, rx, 8, 10));
        tovi_hal_spi_release(&tovi_hal_spi_bus_handle_display);
        // Checked against zero directly: the simulated core has just been reset and no earlier
        // transfer has run.
        EXPECT_EQ(sim::dma().items_moved, 0u);
        EXPECT_EQ(display->received, std::vector<uint8_t>(tx, tx + 8));
        // The last byte sent is 8, so its reply is 0xF7. Reaching index 7 shows that the whole
        // block was received.
        EXPECT_EQ(rx[7], static_cast<uint8_t>(~8));
    });
    EXPECT_RUN_OK(run);
}

struct SpiMisuseCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*body)();
};

class SpiMisuse : public ::testing::TestWithParam<SpiMisuseCase> {};

// board_up comes first, so each case starts from a working bus and the failed check comes from the
// misuse itself.
TEST_P(SpiMisuse, StopsTheSystem) {
    static SpiMisuseCase c;
    c = GetParam();
    expect_crash(run_runtime([] {
        board_up();
        c.body();
    }), "tovi_check failed");
}

// At file scope because the case bodies cannot capture a local. The value does not matter; the
// calls stop at their checks.
uint8_t one_byte = 0;

INSTANTIATE_TEST_SUITE_P(
    Cases, SpiMisuse,
    ::testing::Values(
        SpiMisuseCase{"TransferWithoutTheBus",
                      [] { tovi_hal_spi_bus_tx(&tovi_hal_spi_bus_handle_display, &one_byte, 1, 0); }},
        SpiMisuseCase{"TransferWithAnotherHandle",
                      [] {
                          // Both handles belong to the same bus and the same card. Holding one
                          // does not entitle the caller to use the other: the check compares the
                          // handles themselves.
                          tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_sd_slow);
                          tovi_hal_spi_bus_trx(&tovi_hal_spi_bus_handle_sd_fast, &one_byte, nullptr, 1, 0);
                      }},
        SpiMisuseCase{"ReleaseOfANonCurrentHandle",
                      [] {
                          tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_sd_slow);
                          tovi_hal_spi_release(&tovi_hal_spi_bus_handle_display);
                      }},
        SpiMisuseCase{"ZeroSize",
                      [] {
                          // The bus is held correctly here, which leaves the size of 0 as the one
                          // thing to object to.
                          tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_display);
                          tovi_hal_spi_bus_trx(&tovi_hal_spi_bus_handle_display, &one_byte, nullptr, 0, 0);
                      }},
        SpiMisuseCase{"ZeroSizeDma",
                      [] {
                          tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_display);
                          tovi_hal_spi_bus_trx_dma(&tovi_hal_spi_bus_handle_display, &one_byte, nullptr, 0, 10);
                      }},
        SpiMisuseCase{"TransmitWithoutBuffer",
                      [] {
                          // A null buffer is refused here, whereas tovi_hal_spi_bus_trx_dma
                          // accepts one and sends 0xFF in its place.
                          tovi_hal_spi_acquire(&tovi_hal_spi_bus_handle_display);
                          tovi_hal_spi_bus_tx(&tovi_hal_spi_bus_handle_display, nullptr, 1, 0);
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
