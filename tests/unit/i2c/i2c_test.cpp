/*
 * Exercises I2C transfers on the power bus against a modelled controller and a modelled memory
 * chip, with time measured in core cycles. with_bus builds the runtime, initialises the bus,
 * attaches a new Memory and then calls the test body. A body acquires the power handle, makes its
 * transfers and releases it; without holding the handle a transfer is fatal. Results are read from
 * two sides: Memory logs the bytes and times the device saw, and the controller's stats list the
 * programmed chunks, starts and stops. The misuse test skips with_bus, since it expects its runs
 * to crash.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../core/test_util.h"
#include "../power/power_bus_setup.h"
#include "i2c_model.h"
#include "ll/ll_gpio.h"
#include "otp_model.h"
#include "tovi_hal_version.h"
#include "tovi_hal_i2c.h"
#include "tovi_hal_power.h"
#include "vcpu.h"

using test::run_runtime;

namespace {

constexpr uint8_t kMemAddress = 0xA0; // 8-bit form
constexpr uint32_t kTimeoutMs = 50;

// A 512-byte memory with a one-byte address pointer that records each transaction.
class Memory : public i2c_model::Device {
public:
    // One entry per start condition, with the bytes of that direction in bus order. For a write,
    // the first byte is the memory address.
    struct Transaction {
        bool read;
        std::vector<uint8_t> bytes;
    };
    std::vector<Transaction> log;
    // Written with parentheses because braces would ask for a list holding the element 512; this
    // gives 512 zeroed cells.
    std::vector<uint8_t> cells = std::vector<uint8_t>(512);
    bool stretch_forever = false;

    // Opens the log entry that write and read append to through log.back(), so a start has to come
    // before any byte.
    bool start(bool read) override {
        log.push_back({read, {}});
        return true;
    }
    // Cycle count at the arrival of each written byte, the address byte included. Reads add
    // nothing, so the gaps between entries measure the write timing alone.
    std::vector<uint64_t> times;
    // The first byte after a start sets the pointer and later ones are stored from there on, so
    // 0x10, 1, 2, 3 fills cells 0x10 to 0x12. The pointer itself is wider than a byte: a write
    // from address 0 runs on past cell 255, and the index wraps at 512.
    bool write(uint8_t byte) override {
        times.push_back(vcpu::now());
        log.back().bytes.push_back(byte);
        if(log.back().bytes.size() == 1)
            pointer = byte;
        else
            cells[pointer++ % cells.size()] = byte;
        return true;
    }
    // Continues from where the pointer was left, also across transactions. That is why a read of a
    // chosen cell is preceded by a write of its address.
    uint8_t read() override {
        uint8_t b = cells[pointer++ % cells.size()];
        log.back().bytes.push_back(b);
        return b;
    }
    void stop() override {}
    // The largest value stands for a clock that is held without end, which leaves the transfer's
    // timeout as the way out.
    uint64_t stretch_cycles() override { return stretch_forever ? UINT64_MAX : 0; }

private:
    uint32_t pointer = 0;
};

// Replaced on each with_bus run, so a body starts with an empty log and zeroed cells.
Memory* memory;
i2c_model::Controller& bus() {
    return i2c_model::controller(0);
}

// The runtime with the power bus set up and a memory on it.
void with_bus(void (*body)()) {
    // The lambda given to run_runtime captures nothing, so the body to call is handed over through
    // this static.
    static void (*current)() = nullptr;
    current = body;
    auto run = run_runtime([] {
        power_bus_setup();
        tovi_hal_i2c_init();
        memory = new Memory;
        // The model is addressed by the 7-bit form, 0xA0 >> 1 = 0x50, while the transfer functions
        // take the 8-bit one.
        bus().attach(kMemAddress >> 1, memory);
        current();
    });
    EXPECT_RUN_OK(run);
}

// Whole microseconds, rounded down, so a lower bound checked with this is met in full and an upper
// bound may be passed by less than one microsecond.
uint64_t us_since(uint64_t start) {
    return (vcpu::now() - start) / (vcpu::kCoreHz / 1'000'000);
}

} // namespace

TEST(I2cModel, BitTimeFollowsTheTimingRegister) {
    struct Case {
        uint32_t timing;
        uint64_t cycles_per_bit;
    };
    // 100 kHz and 400 kHz at a 64 MHz kernel clock.
    for(Case c : {Case{0x10707DBC, 640}, Case{0x00602173, 160}}) {
        // A controller of its own, outside the runtime. The expected values are clock over rate:
        // 64,000,000 / 100,000 = 640 and 64,000,000 / 400,000 = 160.
        i2c_model::Controller controller;
        controller.init(c.timing, true, 0, 0, true);
        EXPECT_EQ(controller.bit_cycles(), c.cycles_per_bit) << std::hex << c.timing;
    }
}

// Boards up to version 10 run the power bus at 100 kHz, later ones at 400 kHz.
TEST(I2c, PowerBusRateFollowsTheBoardVersion) {
    struct Case {
        uint8_t board_version;
        uint32_t timing;
        // Cycles between two bytes: eight data bits and the acknowledge, so 9 * 640 = 5760 at the
        // slow rate and 9 * 160 = 1440 at the fast one. Versions 10 and 11 sit on either side of
        // the switch.
        uint64_t byte_cycles;
    };
    static const Case cases[] = {
        {1, TOVI_HAL_I2C_CONFIG_POWER_I2C_TIMINGS_100, 9 * 640},
        {10, TOVI_HAL_I2C_CONFIG_POWER_I2C_TIMINGS_100, 9 * 640},
        {11, TOVI_HAL_I2C_CONFIG_POWER_I2C_TIMINGS_400, 9 * 160},
        {12, TOVI_HAL_I2C_CONFIG_POWER_I2C_TIMINGS_400, 9 * 160},
    };
    static const Case* c;
    for(const Case& each : cases) {
        c = &each;
        SCOPED_TRACE(static_cast<int>(each.board_version));
        with_bus([] {
            // with_bus has already initialised the bus by now, so the test also shows that the
            // rate is picked when the handle is acquired. The version must therefore be loaded and
            // read before that.
            otp_model::FactoryV2 factory;
            factory.board_version = c->board_version;
            otp_model::load(otp_model::factory_v2(factory));
            tovi_hal_version_init();
            const uint8_t data[3] = {0, 1, 2};
            tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
            EXPECT_EQ(bus().timing(), c->timing);
            ASSERT_TRUE(tovi_hal_i2c_tx(&tovi_hal_i2c_handle_power, kMemAddress, data, sizeof(data), kTimeoutMs));
            tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
            ASSERT_EQ(memory->times.size(), 3u);
            // The gap between the second and third byte is used because it lies wholly inside the
            // data, away from the start condition and the device address.
            EXPECT_EQ(memory->times[2] - memory->times[1], c->byte_cycles);
        });
    }
}

TEST(I2c, InitLogsAndActivationGatesClockAndPins) {
    auto run = run_runtime([] {
        power_bus_setup();
        tovi_hal_i2c_init();
        tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
        EXPECT_TRUE(i2c_model::controller(0).clocked());
        EXPECT_EQ(ll_gpio_get_mode(LlGpioPortA, 9), LlGpioModeAlternate);
        EXPECT_EQ(ll_gpio_get_mode(LlGpioPortA, 10), LlGpioModeAlternate);
        // Holding the bus also keeps the system from sleeping, not just its clock and pins active.
        EXPECT_FALSE(tovi_hal_power_sleep_available());
        tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
        EXPECT_FALSE(i2c_model::controller(0).clocked());
        EXPECT_FALSE(i2c_model::controller(0).enabled());
        EXPECT_EQ(ll_gpio_get_mode(LlGpioPortA, 9), LlGpioModeAnalog);
        EXPECT_EQ(ll_gpio_get_mode(LlGpioPortA, 10), LlGpioModeAnalog);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][ToviHalI2c] \x1b[0mInit OK")) << run.output;
}

// 300 bytes each way: one chunk of 255 with reload, one of 45, one start and one stop,
// 9 bit times per byte at 100 kHz.
TEST(I2c, LongTransfersRunInChunksOf255) {
    with_bus([] {
        std::vector<uint8_t> data(300);
        data[0] = 0; // memory address
        // Multiplying by the odd number 7 modulo 256 gives 256 different values in a row, so a
        // byte lost or repeated at the chunk border cannot go unnoticed.
        for(size_t i = 1; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
        tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
        uint64_t start = vcpu::now();
        ASSERT_TRUE(tovi_hal_i2c_tx(&tovi_hal_i2c_handle_power, kMemAddress, data.data(), data.size(), kTimeoutMs));
        // Start, address, 300 bytes and stop, 10 us a bit; each byte 9 bit times on the bus.
        uint64_t bits = 1 + 9 + 300 * 9 + 1;
        // The sum is 2711 bit times, or 27,110 us, which also has to fit into the 50 ms timeout.
        EXPECT_GE(us_since(start), bits * 10);
        // Loading the second chunk may stretch one gap, so the shortest gap is compared: no byte
        // may come faster than 9 bit times, and at least one must take exactly that.
        uint64_t shortest = UINT64_MAX;
        for(size_t i = 1; i < memory->times.size(); i++)
            shortest = std::min(shortest, memory->times[i] - memory->times[i - 1]);
        EXPECT_EQ(shortest, 9u * 640u);

        auto& stats = bus().stats();
        ASSERT_EQ(stats.programs.size(), 2u);
        EXPECT_EQ(stats.programs[0].nbytes, 255u);
        EXPECT_EQ(stats.programs[0].end, i2c_model::EndMode::Reload);
        EXPECT_EQ(stats.programs[0].request, i2c_model::Request::StartWrite);
        EXPECT_EQ(stats.programs[1].nbytes, 45u);
        EXPECT_EQ(stats.programs[1].end, i2c_model::EndMode::AutoEnd);
        EXPECT_EQ(stats.programs[1].request, i2c_model::Request::NoStartStop);
        EXPECT_EQ(stats.starts, 1u);
        EXPECT_EQ(stats.stops, 1u);
        EXPECT_EQ(stats.misuse, 0u);
        // A single entry proves that the reload continued the same write; a second start would
        // have opened another one.
        ASSERT_EQ(memory->log.size(), 1u);
        EXPECT_EQ(memory->log[0].bytes, data);

        // stats is a reference into the controller, so this resets its counters and the read below
        // is counted from zero.
        stats = {};
        std::vector<uint8_t> back(300);
        ASSERT_TRUE(tovi_hal_i2c_read_mem(&tovi_hal_i2c_handle_power, kMemAddress, 0, back.data(), back.size(),
                                          kTimeoutMs));
        // The first byte sent was the address, so data[1] to data[299] landed in cells 0 to 298.
        // The 300th byte read comes from cell 299, which was not written, and is left out.
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 299), std::vector<uint8_t>(data.begin() + 1, data.end()));
        // Program 0 is the write of the address byte; the 300 bytes read follow as 255 and 45.
        ASSERT_EQ(stats.programs.size(), 3u);
        EXPECT_EQ(stats.programs[1].nbytes, 255u);
        EXPECT_EQ(stats.programs[1].request, i2c_model::Request::StartRead);
        EXPECT_EQ(stats.programs[2].nbytes, 45u);
        EXPECT_EQ(stats.programs[2].end, i2c_model::EndMode::AutoEnd);
        // trx: the write ends with a stop and the read begins with a new start.
        EXPECT_EQ(stats.starts, 2u);
        EXPECT_EQ(stats.restarts, 0u);
        EXPECT_EQ(stats.stops, 2u);
        EXPECT_EQ(stats.misuse, 0u);
        tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
    });
}

TEST(I2c, WriteMemIsOneTransactionPausedAfterTheAddress) {
    with_bus([] {
        const uint8_t data[] = {1, 2, 3};
        tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
        ASSERT_TRUE(tovi_hal_i2c_write_mem(&tovi_hal_i2c_handle_power, kMemAddress, 0x10, data, sizeof(data),
                                           kTimeoutMs));
        auto& stats = bus().stats();
        ASSERT_EQ(stats.programs.size(), 2u);
        EXPECT_EQ(stats.programs[0].nbytes, 1u);
        // Reload holds the bus after the address byte, so the data can follow from a second buffer
        // without a new start. The device sees one write of four bytes.
        EXPECT_EQ(stats.programs[0].end, i2c_model::EndMode::Reload);
        EXPECT_EQ(stats.programs[1].request, i2c_model::Request::NoStartStop);
        EXPECT_EQ(stats.starts, 1u);
        EXPECT_EQ(stats.stops, 1u);
        ASSERT_EQ(memory->log.size(), 1u);
        EXPECT_EQ(memory->log[0].bytes, (std::vector<uint8_t>{0x10, 1, 2, 3}));

        // Register helpers over the same memory.
        uint8_t value = 0;
        ASSERT_TRUE(tovi_hal_i2c_write_reg_8(&tovi_hal_i2c_handle_power, kMemAddress, 0x20, 0x5A, kTimeoutMs));
        ASSERT_TRUE(tovi_hal_i2c_read_reg_8(&tovi_hal_i2c_handle_power, kMemAddress, 0x20, &value, kTimeoutMs));
        EXPECT_EQ(value, 0x5A);
        tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
    });
}

TEST(I2c, RepeatedStartWithoutStop) {
    with_bus([] {
        const uint8_t reg = 0x10;
        uint8_t value[3] = {};
        // Preset directly in the model, so the value read back depends on the pointer set by the
        // write and not on an earlier transfer.
        memory->cells[0x10] = 9;
        tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
        ASSERT_TRUE(tovi_hal_i2c_tx_ext(&tovi_hal_i2c_handle_power, kMemAddress, false, &reg, 1, ToviHalI2cBeginStart,
                                        ToviHalI2cEndAwaitRestart, kTimeoutMs));
        ASSERT_TRUE(tovi_hal_i2c_rx_ext(&tovi_hal_i2c_handle_power, kMemAddress, false, value, 3,
                                        ToviHalI2cBeginRestart, ToviHalI2cEndStop, kTimeoutMs));
        EXPECT_EQ(value[0], 9);
        // One start, one restart and one stop for both halves, whereas tovi_hal_i2c_read_mem above
        // makes two starts and two stops.
        EXPECT_EQ(bus().stats().starts, 1u);
        EXPECT_EQ(bus().stats().restarts, 1u);
        EXPECT_EQ(bus().stats().stops, 1u);
        tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
    });
}

// A device that refuses fails at once; one that holds the clock or a stuck bus fail when
// the transfer's deadline passes; the bus works again afterwards.
TEST(I2c, FailuresEndAtTheLatestAtTheTimeout) {
    struct Case {
        const char* name;
        uint8_t address;
        // Called with true before the failing transfers and with false before the release, so the
        // last transfer meets a working bus. The absent device needs no switch, as its address
        // alone makes it fail.
        void (*fault)(bool on);
        // An absent device is noticed after the start and nine address bits, about 10 * 10 us =
        // 100 us. The other two last the full 50 ms, with 1 ms of room for ending the transfer.
        uint64_t min_us;
        uint64_t max_us;
    };
    static const Case cases[] = {
        {"absent device", 0x42, [](bool) {}, 100, 200},
        {"stretching device", kMemAddress, [](bool on) { memory->stretch_forever = on; }, 50'000, 51'000},
        {"stuck bus", kMemAddress, [](bool on) { bus().set_bus_stuck(on); }, 50'000, 51'000},
    };
    static const Case* c;
    for(const Case& each : cases) {
        c = &each;
        SCOPED_TRACE(each.name);
        with_bus([] {
            const uint8_t data[2] = {0, 1};
            uint8_t rx[2];
            tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
            c->fault(true);
            uint64_t start = vcpu::now();
            EXPECT_FALSE(tovi_hal_i2c_tx(&tovi_hal_i2c_handle_power, c->address, data, 2, kTimeoutMs));
            EXPECT_GE(us_since(start), c->min_us);
            EXPECT_LE(us_since(start), c->max_us);
            // When the write fails, no read is attempted.
            bus().stats() = {};
            // The fault is still on, so the write half fails again and no program may begin a
            // read.
            EXPECT_FALSE(tovi_hal_i2c_trx(&tovi_hal_i2c_handle_power, c->address, data, 1, rx, 2, kTimeoutMs));
            for(const auto& p : bus().stats().programs) EXPECT_NE(p.request, i2c_model::Request::StartRead);
            c->fault(false);
            tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
            // A fresh activation resets the controller.
            tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
            EXPECT_TRUE(tovi_hal_i2c_tx(&tovi_hal_i2c_handle_power, kMemAddress, data, 2, kTimeoutMs));
            tovi_hal_i2c_release(&tovi_hal_i2c_handle_power);
        });
    }
}

TEST(I2c, MisuseIsFatal) {
    struct Case {
        const char* name;
        void (*body)();
    };
    static const Case cases[] = {
        {"acquire while a handle is current",
         [] {
             // A handle made up for this case occupies the bus, so the acquire has to fail on the
             // bus being taken and not on its own handle.
             static const ToviHalI2cBusHandle other = {&tovi_hal_i2c_bus_power, nullptr};
             tovi_hal_i2c_bus_power.current_handle = &other;
             tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
         }},
        {"release without holding", [] { tovi_hal_i2c_release(&tovi_hal_i2c_handle_power); }},
        {"transfer without holding",
         [] {
             uint8_t b = 0;
             tovi_hal_i2c_tx(&tovi_hal_i2c_handle_power, kMemAddress, &b, 1, kTimeoutMs);
         }},
        {"zero timeout",
         [] {
             uint8_t b = 0;
             // Acquired first, so that the zero timeout is the one thing wrong; the next case does
             // the same for its zero length.
             tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
             tovi_hal_i2c_tx(&tovi_hal_i2c_handle_power, kMemAddress, &b, 1, 0);
         }},
        {"write_mem of nothing",
         [] {
             uint8_t b = 0;
             tovi_hal_i2c_acquire(&tovi_hal_i2c_handle_power);
             tovi_hal_i2c_write_mem(&tovi_hal_i2c_handle_power, kMemAddress, 0, &b, 0, kTimeoutMs);
         }},
        {"write_mem on a null handle",
         [] {
             uint8_t b = 0;
             tovi_hal_i2c_write_mem(nullptr, kMemAddress, 0, &b, 1, kTimeoutMs);
         }},
    };
    static const Case* c;
    for(const Case& each : cases) {
        c = &each;
        SCOPED_TRACE(each.name);
        // Each case needs its own runtime because the failed check ends it, and the crash has to
        // carry the check's message.
        expect_crash(run_runtime([] {
            power_bus_setup();
            c->body();
        }), "tovi_check failed");
    }
}
