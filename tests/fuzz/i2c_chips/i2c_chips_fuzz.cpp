// libFuzzer target for what the chips on the power bus answer: the BQ27220 fuel gauge, the
// BQ25896 charger and the LP5562 LED driver. The chip models answer as the chips do, and
// the input overwrites any of their answers (an address or byte acknowledged or not, a byte
// read), so a hostile reply can come at any step of the start-up's power and light set-up
// (the gauge's data-memory check and rewrite, the charger's reset and configuration, the
// LED driver's set-up) and of the light calls the notification service makes.
//
// Input: records of a 16-bit skip (little-endian), a count N and N bytes: after `skip` more
// answers from the chips, the next N answers are these bytes (for an acknowledgement, bit 0
// set acknowledges).
#include <cstdint>

#include "bq25896_model.h"
#include "bq27220_model.h"
#include "core/kernel.h"
#include "fuzz_input.h"
#include "i2c_model.h"
#include "lp5562_model.h"
#include "power_bus_setup.h"
#include "runtime_fuzz_main.h"
#include "tovi_hal_light.h"
#include "tovi_hal_power.h"

namespace {

// The answers of every chip on the bus, in the order they are given.
fuzz_input::Replacements answers;

class HostileChip : public i2c_model::Device {
public:
    explicit HostileChip(i2c_model::Device& chip) : chip_(chip) {}
    bool start(bool read) override { return answers.next(chip_.start(read)) & 1; }
    bool write(uint8_t byte) override { return answers.next(chip_.write(byte)) & 1; }
    uint8_t read() override { return answers.next(chip_.read()); }
    void stop() override { chip_.stop(); }
    uint64_t stretch_cycles() override { return chip_.stretch_cycles(); }

private:
    i2c_model::Device& chip_;
};

HostileChip charger(bq25896_model::charger());
HostileChip gauge(bq27220_model::gauge());
HostileChip led(lp5562_model::chip());

void setup() {
    power_bus_setup();
    i2c_model::Controller& bus = i2c_model::controller(0);
    bus.detach(bq25896_model::kAddress);
    bus.detach(bq27220_model::kAddress);
    bus.detach(lp5562_model::kAddress);
    bus.attach(bq25896_model::kAddress, &charger);
    bus.attach(bq27220_model::kAddress, &gauge);
    bus.attach(lp5562_model::kAddress, &led);
}

int one_input(const uint8_t* data, size_t size) {
    // Every input meets the same chips: as they come out of the factory, powered on.
    bq25896_model::charger().power_on();
    bq27220_model::Gauge& g = bq27220_model::gauge();
    g.erase_data_memory();
    g.load_profile(bq27220_model::kBoardProfile);
    g.power_on();
    lp5562_model::chip().reset();
    // The logs for tests would only grow.
    lp5562_model::chip().clear_log();
    i2c_model::controller(0).stats() = {};
    fuzz_input::Bytes in(data, size);
    answers.load(in);

    fuzz_runtime::HeapBalance balance;
    tovi_hal_power_init();
    tovi_hal_light_init();
    tovi_hal_light_set(LightRed, 0x80);
    tovi_hal_light_set(LightBacklight, 0xFF);
    tovi_hal_light_blink_start(LightGreen, 0xFF, 50, 100);
    tovi_hal_light_blink_set_color(LightBlue);
    tovi_hal_light_blink_stop();
    tovi_hal_light_set(static_cast<Light>(LightRed | LightGreen | LightBlue), 0);
    // Whatever the chips still do on their own (the gauge's INITCOMP, an LED engine) ends
    // before the next input.
    tovi_delay_ms(1500);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return fuzz_runtime::run(argc, argv, {setup, one_input});
}
