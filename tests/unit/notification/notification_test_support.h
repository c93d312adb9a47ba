// The notification service on the simulated device with what it talks to: the LED driver
// on the power bus, the motor pin, the speaker, an input hub, a "gui" record, and the real
// storage service over the test SD backend (a writable tree in host memory). Everything
// runs in the child process of test::run_runtime.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pubsub.h"
#include "lp5562_model.h"
#include "notification_app.h"
#include "runtime_harness.h"
#include "storage_test_support.h"

namespace notification_test {

constexpr uint64_t kCyclesPerMs = vcpu::kCoreHz / 1000;
constexpr const char* kSettingsFile = "/.int/.notification.settings";

// The 24 bytes of a settings file.
std::vector<uint8_t> settings_bytes(const NotificationSettings& settings);
NotificationSettings default_settings();

// The hardware the service needs, as the start-up would leave it (LED driver, speaker,
// motor pin), and the bus model's chip.
void start_hardware();
// Starts the hardware, the doubles, "StorageSrv" and "NotificationSrv"; returns the record.
NotificationApp* start_service();
ToviPubSub* input_hub();
void press(InputKey key, InputType type = InputTypePress);

// Runs `sequence` on the service and waits until it is handled.
void show(NotificationApp* app, const NotificationSequence* sequence,
          NotificationAppMessageType type = NotificationLayerMessage);
// Waits `ms` of virtual time.
void wait_ms(uint32_t ms);
// Milliseconds of virtual time since `cycle`.
double ms_since(uint64_t cycle);

// What a channel showed, as "value@ms" from `since` on (time relative to it).
struct Step {
    uint8_t pwm;
    double at_ms;
};
std::vector<Step> steps(lp5562_model::Channel channel, uint64_t since);
uint8_t pwm(lp5562_model::Channel channel);

} // namespace notification_test
