// The LED sequences of the SD card as the storage service sends them while it mounts a card,
// shown by the notification service on the LED driver.
#include <string>
#include <vector>

#include "core/kernel.h"
#include "notification_test_support.h"
#include "storage_sd_notify.h"
#include "test_util.h"

using lp5562_model::Channel;
using namespace notification_test;

namespace {

struct Flash {
    uint8_t pwm;
    double at_ms;
};

std::string trace(const std::vector<Step>& list) {
    std::string out;
    for(const auto& s : list) out += std::to_string(s.pwm) + "@" + std::to_string(static_cast<int>(s.at_ms)) + " ";
    return out;
}

// Three flashes of 50 ms with 50 ms between them (plus the bus time of each LED update).
void expect_three_flashes(const std::vector<Step>& got) {
    ASSERT_EQ(got.size(), 6u) << trace(got);
    for(size_t i = 0; i < 6; i++) {
        EXPECT_EQ(got[i].pwm, i % 2 == 0 ? 255 : 0) << trace(got);
        if(i > 0) EXPECT_NEAR(got[i].at_ms - got[i - 1].at_ms, 52, 4) << i << ": " << trace(got);
    }
}

} // namespace

TEST(SdCardLed, SequencesOfEachOutcome) {
    struct Case {
        const char* name;
        void (*send)();
        Channel flashing;
    };
    static const Case cases[] = {
        {"success", sd_notify_success, Channel::Green},
        {"error", sd_notify_error, Channel::Red},
        {"eject", sd_notify_eject, Channel::Blue},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static const Case* current;
        current = &c;
        auto run = test::run_runtime([] {
            storage_test::card().present = true;
            NotificationApp* app = start_service();
            uint64_t t0 = vcpu::now();
            current->send();
            static const NotificationSequence nothing = {nullptr};
            show(app, &nothing);
            expect_three_flashes(steps(current->flashing, t0));
            for(Channel other : {Channel::Red, Channel::Green, Channel::Blue}) {
                if(other != current->flashing) EXPECT_TRUE(steps(other, t0).empty()) << static_cast<int>(other);
            }
        });
        EXPECT_RUN_OK(run);
    }
}

// While the card mounts, red and blue stay on (purple) until the mount is over; then the
// green flashes follow.
TEST(SdCardLed, InsertionShowsWaitThenSuccess) {
    auto run = test::run_runtime([] {
        auto& card = storage_test::card();
        card.backend = storage_test::Backend::Ram;
        card.present = false;
        NotificationApp* app = start_service();
        uint64_t t0 = vcpu::now();
        card.present = true;
        tovi_delay_tick(3000);
        static const NotificationSequence nothing = {nullptr};
        show(app, &nothing);
        auto red = steps(Channel::Red, t0);
        auto blue = steps(Channel::Blue, t0);
        auto green = steps(Channel::Green, t0);
        ASSERT_EQ(red.size(), 2u) << trace(red);
        ASSERT_EQ(blue.size(), 2u) << trace(blue);
        EXPECT_EQ(red[0].pwm, 255);
        EXPECT_EQ(blue[0].pwm, 255);
        EXPECT_EQ(red[1].pwm, 0);
        EXPECT_EQ(blue[1].pwm, 0);
        expect_three_flashes(green);
        // The flashes come after the wait colour is gone.
        EXPECT_GE(green[0].at_ms, red[1].at_ms);
    });
    EXPECT_RUN_OK(run);
}
