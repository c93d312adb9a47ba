/*
 * Runs scenarios for named records and publish/subscribe hubs as lambdas under run_runtime, then
 * judges the returned run as either a normal finish or a crash report with a given message. Thread
 * bodies capture nothing, so what a client thread sees reaches the test body through static
 * locals. The hub scenarios share one subscriber that appends to the list `calls`, which has to be
 * cleared before a second publish is compared.
 */
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/thread.h"
#include "test_util.h"

using test::run_runtime;

TEST(Record, OpenerWaitsUntilTheServiceCreatesIt) {
    auto run = run_runtime([] {
        static int storage_object;
        static void* seen[2];
        static uint32_t resumed_at;
        ToviThread* client = tovi_thread_alloc_ex("Client", 1024, [](void*) -> int32_t {
            seen[0] = tovi_record_open("storage");
            resumed_at = tovi_get_tick();
            return 0;
        }, nullptr);
        tovi_thread_set_priority(client, ToviThreadPriorityHigh);
        tovi_thread_start(client);
        tovi_delay_tick(20);
        // The client is still blocked in its open after 20 ticks, so its slot has not been
        // written.
        EXPECT_EQ(seen[0], nullptr);
        tovi_record_create("storage", &storage_object);
        tovi_thread_join(client);
        // The create at tick 20 wakes the client within the same tick.
        EXPECT_EQ(resumed_at, 20u);
        seen[1] = tovi_record_open("storage");
        EXPECT_EQ(seen[0], &storage_object);
        EXPECT_EQ(seen[1], &storage_object);
        tovi_record_close("storage");
    });
    EXPECT_RUN_OK(run);
}

TEST(Record, PlaceholderFromOpenAndCloseAcceptsALaterCreate) {
    auto run = run_runtime([] {
        static int gui;
        ToviThread* client = tovi_thread_alloc_ex("Client", 1024, [](void*) -> int32_t {
            EXPECT_EQ(tovi_record_open("gui"), &gui);
            tovi_record_close("gui");
            return 0;
        }, nullptr);
        tovi_thread_start(client);
        // One tick lets the client reach its open first, so the create meets a name that already
        // has a waiter.
        tovi_delay_tick(1);
        tovi_record_create("gui", &gui);
        tovi_thread_join(client);
    });
    EXPECT_RUN_OK(run);
}

TEST(Record, Misuse) {
    static int object;
    expect_crash(run_runtime([] {
        tovi_record_create("input_events", &object);
        // The same name is refused even when the object is the same.
        tovi_record_create("input_events", &object);
    }), "tovi_check failed");
    expect_crash(run_runtime([] { tovi_record_create("x", nullptr); }), "tovi_check failed");
    expect_crash(run_runtime([] { tovi_record_close("never"); }), "tovi_check failed");
    expect_crash(run_runtime([] { tovi_record_open(nullptr); }), "tovi_check failed");
}

namespace {
std::vector<std::string> calls;
// The message must point to an int and the context to a C string: "A" with 7 is stored as "A=7".
void subscriber(const void* message, void* context) {
    calls.push_back(std::string(static_cast<const char*>(context)) + "=" + std::to_string(*static_cast<const int*>(message)));
}
} // namespace

TEST(PubSub, NewestSubscriberIsCalledFirst) {
    auto run = run_runtime([] {
        ToviPubSub* hub = tovi_pubsub_alloc();
        int nothing = 0;
        tovi_pubsub_publish(hub, &nothing);
        EXPECT_TRUE(calls.empty());
        tovi_pubsub_subscribe(hub, subscriber, (void*)"A");
        ToviPubSubSubscription* b = tovi_pubsub_subscribe(hub, subscriber, (void*)"B");
        tovi_pubsub_subscribe(hub, subscriber, (void*)"C");
        int message = 7;
        tovi_pubsub_publish(hub, &message);
        EXPECT_EQ(calls, (std::vector<std::string>{"C=7", "B=7", "A=7"}));
        // B sits between the other two, so both neighbours must stay subscribed and keep their
        // order.
        tovi_pubsub_unsubscribe(hub, b);
        calls.clear();
        tovi_pubsub_publish(hub, &message);
        EXPECT_EQ(calls, (std::vector<std::string>{"C=7", "A=7"}));
    });
    EXPECT_RUN_OK(run);
}

TEST(PubSub, UnsubscribingTwiceIsACheckFailure) {
    auto run = run_runtime([] {
        ToviPubSub* hub = tovi_pubsub_alloc();
        ToviPubSubSubscription* s = tovi_pubsub_subscribe(hub, subscriber, (void*)"A");
        tovi_pubsub_unsubscribe(hub, s);
        tovi_pubsub_unsubscribe(hub, s);
    });
    expect_crash(run, "tovi_check failed");
    // A null handle fails an assert, with a different message from the check that stops a second
    // unsubscribe.
    expect_crash(run_runtime([] { tovi_pubsub_unsubscribe(tovi_pubsub_alloc(), nullptr); }), "tovi_assert failed");
}
