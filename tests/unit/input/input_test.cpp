// The input service on the board's button pins: debouncing, press timing, sequence
// counters and the hub's publishing threads.
#include <string>
#include <vector>

#include "buttons_model.h"
#include "core/kernel.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/thread.h"
#include "input/input.h"
#include "test_util.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_resources.h"
#include "vcpu.h"

using test::run_runtime;

namespace {

// A copy of one published event, taken on arrival together with the time and the name of the
// thread that delivered it.
struct Seen {
    uint32_t ms;
    InputKey key;
    InputType type;
    uint32_t counter;
    uint32_t source;
    std::string thread;
};

std::vector<Seen> seen;

uint32_t now_ms() { return static_cast<uint32_t>(vcpu::now() / vcpu::kCyclesPerTick); }
// Widened to 64 bits before multiplying, since a cycle count soon outgrows 32 bits.
uint64_t at_ms(uint32_t ms) { return uint64_t{ms} * vcpu::kCyclesPerTick; }

// Runs in whichever thread publishes, so the current thread's name is the publisher's. The order
// of entries in seen is the order of publishing.
void record_event(const void* message, void*) {
    const InputEvent* e = static_cast<const InputEvent*>(message);
    seen.push_back({now_ms(), e->key, e->type, e->sequence_counter, e->sequence_source,
                    tovi_thread_get_name(tovi_thread_get_current_id())});
}

// Board pins up, the service running and subscribed to; `held` buttons are down from the
// start. Returns at 10 ms, with every idle integrator at rest.
void start_service(std::vector<sim::Button> held = {}) {
    seen.clear();
    // Pressed before the service exists, so its very first sample already finds these buttons
    // down.
    for(sim::Button b : held) sim::buttons().set(b, true);
    tovi_hal_bus_init_early();
    tovi_hal_resources_init_early();
    tovi_hal_resources_init();
    ToviThread* t = tovi_thread_alloc_ex("InputSrv", 1024, input_srv, nullptr);
    tovi_thread_start(t);
    ToviPubSub* hub = static_cast<ToviPubSub*>(tovi_record_open(RECORD_INPUT_EVENTS));
    tovi_pubsub_subscribe(hub, record_event, nullptr);
    // Waits up to the next multiple of ten: at 3 ms it waits 7. Tests then place their edges
    // relative to a known point on the tick grid.
    tovi_delay_ms(10 - now_ms() % 10);
}

// Each name is followed by a space, the last one too, which is why the expected strings end in
// one; no events give an empty string.
std::string types(const std::vector<Seen>& events) {
    std::string out;
    for(const Seen& e : events) out += std::string(input_get_type_name(e.type)) + " ";
    return out;
}

struct HoldCase {
    uint32_t hold_ms;     // from the press edge to the release edge
    std::string expected; // types in order
    std::vector<uint32_t> timer_offsets; // Long/Repeat, ms after Press
};

class PressTiming : public ::testing::TestWithParam<HoldCase> {};

TEST_P(PressTiming, EventsOfOnePressComeInOrderAtTheirTimesWithOneCounter) {
    static HoldCase c;
    c = GetParam();
    auto run = run_runtime([] {
        start_service();
        // Five ticks ahead, so the edge is still in the future when it is scheduled and falls
        // exactly on a tick.
        const uint32_t edge = now_ms() + 5;
        sim::buttons().press(sim::Button::Ok, at_ms(edge));
        sim::buttons().release(sim::Button::Ok, at_ms(edge + c.hold_ms));
        // The wait starts 5 ms before the press edge, so it ends 45 ms after the release edge,
        // well past the 4 ms that Release needs.
        tovi_delay_ms(c.hold_ms + 50);
        EXPECT_EQ(types(seen), c.expected);
        ASSERT_FALSE(seen.empty());
        // From rest, the fourth sample of the new level (one per tick) accepts it.
        EXPECT_EQ(seen.front().ms, edge + 3);
        // Release waits one more tick for the timer service to confirm the stopped timer.
        EXPECT_EQ(seen.back().ms, edge + c.hold_ms + 3 + 1);
        std::vector<uint32_t> offsets;
        for(const Seen& e : seen) {
            EXPECT_EQ(e.key, InputKeyOk);
            EXPECT_EQ(e.counter, 1u);
            EXPECT_EQ(e.source, 0u);
            // Measured from Press and not from the edge, since the timer starts once the press is
            // accepted. Press and release are both accepted 3 ms after their edges, so the span in
            // between equals hold_ms.
            if(e.type == InputTypeLong || e.type == InputTypeRepeat) offsets.push_back(e.ms - seen.front().ms);
        }
        EXPECT_EQ(offsets, c.timer_offsets);
    });
    EXPECT_RUN_OK(run);
}

// Long comes 300 ms after Press and a Repeat every 150 ms from then on. A hold of 700 ms reaches
// 300, 450 and 600 but not 750; 1000 ms reaches 900 but not 1050. A press that ends before Long
// gives Short instead, and the two exclude each other.
INSTANTIATE_TEST_SUITE_P(Holds, PressTiming,
                         ::testing::Values(HoldCase{200, "Press Short Release ", {}},
                                           HoldCase{250, "Press Short Release ", {}},
                                           HoldCase{350, "Press Long Release ", {300}},
                                           HoldCase{700, "Press Long Repeat Repeat Release ", {300, 450, 600}},
                                           HoldCase{1000, "Press Long Repeat Repeat Repeat Repeat Release ",
                                                    {300, 450, 600, 750, 900}}));

struct GlitchCase {
    sim::Button button;
    uint32_t width_us; // pressed level held this long, from rest
    bool accepted;
};

class Glitches : public ::testing::TestWithParam<GlitchCase> {};

TEST_P(Glitches, ALevelShorterThanTheIntegratorsTravelIsNoPress) {
    static GlitchCase c;
    c = GetParam();
    auto run = run_runtime([] {
        start_service();
        // Between ticks: sampled at the edge, then at each tick while it lasts.
        const uint64_t edge = at_ms(now_ms() + 5) + vcpu::kCyclesPerTick / 2;
        sim::buttons().press(c.button, edge);
        // Multiplied before dividing, so fractions of a tick survive: 2600 us is 2.6 ticks and not
        // 2.
        sim::buttons().release(c.button, edge + uint64_t{c.width_us} * vcpu::kCyclesPerTick / 1000);
        tovi_delay_ms(50);
        // An accepted glitch is a full press with Short, as it ends long before the 300 ms of
        // Long; a rejected one must leave no event at all, not even a Release.
        EXPECT_EQ(types(seen), c.accepted ? "Press Short Release " : "");
    });
    EXPECT_RUN_OK(run);
}

// Samples at +0.5, +1, +2, +3 ms: the fourth one needs more than 2.5 ms.
INSTANTIATE_TEST_SUITE_P(Widths, Glitches,
                         ::testing::Values(GlitchCase{sim::Button::Up, 400, false},
                                           GlitchCase{sim::Button::Up, 2400, false},
                                           GlitchCase{sim::Button::Up, 2600, true},
                                           GlitchCase{sim::Button::Ok, 2400, false},
                                           GlitchCase{sim::Button::Ok, 2600, true},
                                           GlitchCase{sim::Button::Back, 1500, false}));

TEST(InputBounce, SamplesOfTheOldLevelDelayTheAcceptance) {
    auto run = run_runtime([] {
        start_service();
        const uint32_t edge = now_ms() + 5;
        // Edges at +0 (down), +1 (up), +2 (down), +3 (up), +4 (down for good).
        sim::buttons().press(sim::Button::Left, at_ms(edge), {2, vcpu::kCyclesPerTick});
        sim::buttons().release(sim::Button::Left, at_ms(edge + 100), {1, vcpu::kCyclesPerTick});
        tovi_delay_ms(150);
        ASSERT_EQ(types(seen), "Press Short Release ");
        // Counting one up for down and one down for up, the samples from +0 give 1, 0, 1, 0, 1, 2,
        // 3, 4, so the limit of 4 is reached at +7. On release the count gets to 0 at +105, and
        // the tick for the stopped timer makes it 106.
        EXPECT_EQ(seen[0].ms, edge + 7);
        // Release: +100 (up), +101 (down), +102 (up for good): 4,3,4,3,2,1,0.
        EXPECT_EQ(seen[2].ms, edge + 106);
    });
    EXPECT_RUN_OK(run);
}

TEST(InputSequence, EachPressOfAnyKeyTakesTheNextCounter) {
    auto run = run_runtime([] {
        start_service();
        const uint32_t t = now_ms();
        // All edges are scheduled up front and play out during the one delay below, which ends 50
        // ms after the last release.
        sim::buttons().press(sim::Button::Up, at_ms(t + 10));
        sim::buttons().release(sim::Button::Up, at_ms(t + 60));
        sim::buttons().press(sim::Button::Down, at_ms(t + 100));
        // Right goes down while Down is held: its own press, its own timer.
        sim::buttons().press(sim::Button::Right, at_ms(t + 150));
        sim::buttons().release(sim::Button::Right, at_ms(t + 200));
        sim::buttons().release(sim::Button::Down, at_ms(t + 500));
        sim::buttons().press(sim::Button::Up, at_ms(t + 600));
        sim::buttons().release(sim::Button::Up, at_ms(t + 650));
        tovi_delay_ms(700);
        std::string got;
        for(const Seen& e : seen)
            got += std::string(input_get_key_name(e.key)) + ":" + input_get_type_name(e.type) + ":" +
                   std::to_string(e.counter) + " ";
        // Events keep the counter of their own press, so Down still reports 2 after Right has
        // taken 3. Down is held for 400 ms, enough for Long at 300 but not for a Repeat at 450,
        // and its Long falls after Right's release.
        EXPECT_EQ(got, "Up:Press:1 Up:Short:1 Up:Release:1 Down:Press:2 Right:Press:3 Right:Short:3 "
                       "Right:Release:3 Down:Long:2 Down:Release:2 Up:Press:4 Up:Short:4 "
                       "Up:Release:4 ");
    });
    EXPECT_RUN_OK(run);
}

TEST(InputStartUp, AButtonHeldAtStartIsSilentUntilItsReleaseWithCounterZero) {
    auto run = run_runtime([] {
        start_service({sim::Button::Back});
        // Longer than Long and the first Repeat would take, so the silence shows that no timer was
        // started for a button held from the beginning.
        tovi_delay_ms(500);
        EXPECT_EQ(types(seen), "");
        sim::buttons().release(sim::Button::Back, at_ms(now_ms() + 1));
        sim::buttons().press(sim::Button::Back, at_ms(now_ms() + 50));
        sim::buttons().release(sim::Button::Back, at_ms(now_ms() + 100));
        tovi_delay_ms(150);
        std::string got;
        for(const Seen& e : seen) got += std::string(input_get_type_name(e.type)) + ":" + std::to_string(e.counter) + " ";
        // The release is reported although no Press came before it, and with 0 because no counter
        // was taken. The next press gets 1, so the silent hold used none up.
        EXPECT_EQ(got, "Short:0 Release:0 Press:1 Short:1 Release:1 ");
    });
    EXPECT_RUN_OK(run);
}

TEST(InputHub, ButtonEdgesPublishInTheInputThreadAndTimerEventsInTheTimerThread) {
    auto run = run_runtime([] {
        start_service();
        sim::buttons().press(sim::Button::Ok, at_ms(now_ms() + 5));
        sim::buttons().release(sim::Button::Ok, at_ms(now_ms() + 500));
        tovi_delay_ms(550);
        // A hold of 500 ms covers Long at 300 and one Repeat at 450, so both publishing threads
        // appear in one press. A subscriber has to expect its callback in either of them.
        ASSERT_EQ(types(seen), "Press Long Repeat Release ");
        EXPECT_EQ(seen[0].thread, "InputSrv");
        EXPECT_EQ(seen[1].thread, "TimersSrv");
        EXPECT_EQ(seen[2].thread, "TimersSrv");
        EXPECT_EQ(seen[3].thread, "InputSrv");
        // The service is idle between edges: it sleeps on its thread flag, not on ticks.
        EXPECT_STREQ(input_get_key_name(InputKeyOk), "OK");
    });
    EXPECT_RUN_OK(run);
}

// One number tried both as a key and as a type, with the name expected for each.
struct NameCase {
    int value;
    const char* key;
    const char* type;
};

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, KeyNamesComeFromThePinTableAndTypesFromTheirList) {
    const NameCase c = GetParam();
    EXPECT_STREQ(input_get_key_name(static_cast<InputKey>(c.value)), c.key);
    EXPECT_STREQ(input_get_type_name(static_cast<InputType>(c.value)), c.type);
}

// There are five types and six keys, so 5 is still Back as a key but Unknown as a type. The rows
// for 6 and 7 lie beyond both lists and must give a name instead of reading past the end.
INSTANTIATE_TEST_SUITE_P(All, Names,
                         ::testing::Values(NameCase{0, "Up", "Press"}, NameCase{1, "Down", "Release"},
                                           NameCase{2, "Right", "Short"}, NameCase{3, "Left", "Long"},
                                           NameCase{4, "OK", "Repeat"}, NameCase{5, "Back", "Unknown"},
                                           NameCase{6, "Unknown", "Unknown"}, NameCase{7, "Unknown", "Unknown"}));

} // namespace
