/*
 * Drives an event loop through its queue, timer, tick, pending callback, thread flag and stop
 * paths, and checks order and timing. A body allocates the loop on its own thread, subscribes
 * callbacks that append to trace or times, and blocks in tovi_event_loop_run until something stops
 * the loop; the expectations after it read what the callbacks left. Queues are unsubscribed before
 * they or the loop are freed. The callbacks capture nothing, so they reach the loop and their
 * results through file-level or static variables. The misuse table at the end holds bodies that
 * must crash.
 */
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/event_loop_timer.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/memmgr.h"
#include "core/message_queue.h"
#include "core/thread.h"
#include "rtos/rtos.h"
#include "test_util.h"

using test::run_runtime;

namespace {

ToviEventLoop* loop;
// Nothing here clears trace or times, so the expected values rely on a run starting with both
// empty.
std::string trace;
std::vector<uint32_t> times;

// With a zero timeout a full queue fails the test at once instead of blocking the thread that runs
// the loop. ASSERT_EQ leaves just this helper; the caller carries on.
void put(ToviMessageQueue* q, uint32_t value = 0) {
    ASSERT_EQ(tovi_message_queue_put(q, &value, 0), ToviStatusOk);
}

// An empty queue is reported as a failure and yields 0.
uint32_t take(ToviMessageQueue* q) {
    uint32_t value = 0;
    EXPECT_EQ(tovi_message_queue_get(q, &value, 0), ToviStatusOk);
    return value;
}

// Starts a thread running `body(context)` at `priority`.
ToviThread* start_helper(ToviThreadCallback body, void* context, ToviThreadPriority priority) {
    ToviThread* t = tovi_thread_alloc_ex("Helper", 2048, body, context);
    tovi_thread_set_priority(t, priority);
    tovi_thread_start(t);
    return t;
}

// Stops the loop after `ticks` of run time, from the loop's own tick.
void stop_after(uint32_t ticks) {
    // Static because the callback captures nothing. This takes the loop's tick, so a test that
    // calls it sets none of its own meanwhile.
    static uint32_t deadline;
    deadline = tovi_get_tick() + ticks;
    tovi_event_loop_tick_set(
        loop, 1,
        [](void*) {
            // The comparison is >= so that a tick delayed by a long callback still stops the loop.
            if(tovi_get_tick() >= deadline) tovi_event_loop_stop(loop);
        },
        nullptr);
}

} // namespace

TEST(EventLoop, MessageQueuedBeforeSubscribingIsServedOnTheFirstPass) {
    auto run = run_runtime([] {
        loop = tovi_event_loop_alloc();
        static ToviMessageQueue* q;
        q = tovi_message_queue_alloc(4, sizeof(uint32_t));
        put(q, 7);
        tovi_event_loop_subscribe_message_queue(
            loop, q, ToviEventLoopEventIn,
            [](ToviEventLoopObject* object, void*) {
                EXPECT_EQ(object, q);
                trace += std::to_string(take(q));
                tovi_event_loop_stop(loop);
            },
            nullptr);
        uint32_t t0 = tovi_get_tick();
        tovi_event_loop_run(loop);
        EXPECT_EQ(trace, "7");
        // The tick count has not moved, so the waiting message was served without any sleep.
        EXPECT_EQ(tovi_get_tick(), t0);
        tovi_event_loop_unsubscribe(loop, q);
        tovi_message_queue_free(q);
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
}

TEST(EventLoop, LevelItemThatLeavesDataIsServedAgainAfterTheOthers) {
    auto run = run_runtime([] {
        loop = tovi_event_loop_alloc();
        static ToviMessageQueue* a;
        static ToviMessageQueue* b;
        a = tovi_message_queue_alloc(4, sizeof(uint32_t));
        b = tovi_message_queue_alloc(4, sizeof(uint32_t));
        put(a);
        put(a);
        put(a);
        put(b);
        // Takes one message per call, so the level stays true while more are left; the call that
        // empties the last queue ends the run.
        auto one = [](ToviEventLoopObject* object, void* name) {
            take((ToviMessageQueue*)object);
            trace += (const char*)name;
            if(!tovi_message_queue_get_count(a) && !tovi_message_queue_get_count(b)) tovi_event_loop_stop(loop);
        };
        tovi_event_loop_subscribe_message_queue(loop, a, ToviEventLoopEventIn, one, (void*)"A");
        tovi_event_loop_subscribe_message_queue(loop, b, ToviEventLoopEventIn, one, (void*)"B");
        tovi_event_loop_run(loop);
        // a holds three messages and b one. After its first call a still has data and goes behind
        // b; with b empty, a gets the last two turns.
        EXPECT_EQ(trace, "ABAA");
        tovi_event_loop_unsubscribe(loop, a);
        tovi_event_loop_unsubscribe(loop, b);
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
}

TEST(EventLoop, EdgeItemRunsOncePerNotificationWhateverTheLevel) {
    auto run = run_runtime([] {
        loop = tovi_event_loop_alloc();
        static ToviMessageQueue* q;
        q = tovi_message_queue_alloc(4, sizeof(uint32_t));
        // Data present at subscription does not count for an edge item.
        put(q);
        tovi_event_loop_subscribe_message_queue(
            loop, q, (ToviEventLoopEvent)(ToviEventLoopEventIn | ToviEventLoopEventFlagEdge),
            [](ToviEventLoopObject*, void*) { times.push_back(tovi_get_tick()); }, nullptr);
        // Two more notifications, 10 and 20 ticks into the run; nothing is ever read.
        static uint32_t t0;
        t0 = tovi_get_tick();
        tovi_event_loop_tick_set(
            loop, 10,
            [](void*) {
                // Puts at 10 and 20 ticks; the passes from there to 50 give an item that followed
                // the level time to show itself before the stop.
                if(tovi_get_tick() - t0 <= 20) put(q);
                if(tovi_get_tick() - t0 >= 50) tovi_event_loop_stop(loop);
            },
            nullptr);
        tovi_event_loop_run(loop);
        ASSERT_EQ(times.size(), 2u);
        EXPECT_EQ(times[0] - t0, 10u);
        EXPECT_EQ(times[1] - t0, 20u);
        // One message from before the subscription and two from the tick, all still there: the two
        // calls came from the notifications, not from the level.
        EXPECT_EQ(tovi_message_queue_get_count(q), 3u);
        tovi_event_loop_unsubscribe(loop, q);
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
}

TEST(EventLoop, OnceItemIsDeliveredOnceAndLeavesTheLinkFree) {
    auto run = run_runtime([] {
        loop = tovi_event_loop_alloc();
        static ToviMessageQueue* q;
        q = tovi_message_queue_alloc(4, sizeof(uint32_t));
        // Two messages, so the level would call for a second delivery if the item were still
        // subscribed after the first.
        put(q);
        put(q);
        // The map's storage stays with the loop; measure once it exists.
        tovi_event_loop_subscribe_message_queue(loop, q, ToviEventLoopEventOut, [](ToviEventLoopObject*, void*) {},
                                                nullptr);
        tovi_event_loop_unsubscribe(loop, q);
        size_t heap = memmgr_get_free_heap();
        tovi_event_loop_subscribe_message_queue(
            loop, q, (ToviEventLoopEvent)(ToviEventLoopEventIn | ToviEventLoopEventFlagOnce),
            [](ToviEventLoopObject*, void*) {
                take(q);
                trace += "once";
            },
            nullptr);
        stop_after(30);
        tovi_event_loop_run(loop);
        EXPECT_EQ(trace, "once");
        EXPECT_EQ(tovi_message_queue_get_count(q), 1u);
        // The item is gone with its link: the queue may be subscribed again, or freed.
        tovi_event_loop_subscribe_message_queue(
            loop, q, ToviEventLoopEventIn, [](ToviEventLoopObject*, void*) { take(q); trace += "+again"; }, nullptr);
        tovi_event_loop_tick_set(loop, 0, nullptr, nullptr);
        stop_after(5);
        tovi_event_loop_run(loop);
        EXPECT_EQ(trace, "once+again");
        tovi_event_loop_unsubscribe(loop, q);
        // This tick was set after the heap was measured, so it has to go before the comparison.
        tovi_event_loop_tick_set(loop, 0, nullptr, nullptr);
        EXPECT_EQ(memmgr_get_free_heap(), heap);
        tovi_message_queue_free(q);
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
}

TEST(EventLoop, UnsubscribingInsideTheOwnCallbackFreesTheItemAfterIt) {
    auto run = run_runtime([] {
        loop = tovi_event_loop_alloc();
        static ToviMessageQueue* q;
        q = tovi_message_queue_alloc(4, sizeof(uint32_t));
        put(q);
        put(q);
        tovi_event_loop_subscribe_message_queue(
            loop, q, ToviEventLoopEventIn,
            [](ToviEventLoopObject* object, void*) {
                // The item is being served at this moment, so its memory must outlast the
                // callback; the append after it belongs to the same call and still has to happen.
                tovi_event_loop_unsubscribe(loop, object);
                trace += "x";
            },
            nullptr);
        // Neither message is taken, so a surviving item would be called again and again during
        // these ten ticks.
        stop_after(10);
        tovi_event_loop_run(loop);
        // The level stayed true, but the item was gone: one call only.
        EXPECT_EQ(trace, "x");
        tovi_event_loop_tick_set(loop, 0, nullptr, nullptr);
        tovi_message_queue_free(q); // checks that no item is linked any more
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
}

TEST(EventLoop, StopFromAnotherThreadEndsRunAfterTheCallbackInProgress) {
    auto run = run_runtime([] {
        loop = tovi_event_loop_alloc();
        static ToviMessageQueue* q;
        q = tovi_message_queue_alloc(4, sizeof(uint32_t));
        put(q);
        put(q);
        tovi_event_loop_subscribe_message_queue(
            loop, q, ToviEventLoopEventIn,
            [](ToviEventLoopObject*, void*) {
                EXPECT_EQ(tovi_thread_get_signal_callback(tovi_thread_get_current()), tovi_event_loop_signal_callback);
                trace += "[";
                tovi_delay_tick(10); // the helper stops the loop meanwhile
                take(q);
                trace += "]";
            },
            nullptr);
        // Sleeping 5 ticks puts the stop in the middle of the callback's 10-tick delay.
        start_helper(
            [](void*) -> int32_t {
                tovi_delay_tick(5);
                tovi_event_loop_stop(loop);
                trace += "stop";
                return 0;
            },
            nullptr, ToviThreadPriorityHigh);
        tovi_event_loop_run(loop);
        // The stop falls between the brackets: the callback in progress finishes, but the second
        // message gets no pass and stays in the queue.
        EXPECT_EQ(trace, "[stop]");
        EXPECT_EQ(tovi_message_queue_get_count(q), 1u);
        // The loop's signal callback was in place inside the queue callback above; on return from
        // the run it must be gone again.
        EXPECT_EQ(tovi_thread_get_signal_callback(tovi_thread_get_current()), nullptr);
        tovi_event_loop_unsubscribe(loop, q);
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
}

TEST(EventLoop, ExitSignalStopsTheLoopAndOtherSignalsAreNotHandled) {
    auto run = run_runtime([] {
        loop = tovi_event_loop_alloc();
        static ToviThread* self;
        self = tovi_thread_get_current();
        start_helper(
            [](void*) -> int32_t {
                // Gives the loop time to start, because its signal callback is in place just while
                // it runs.
                tovi_delay_tick(3);
                ToviThreadSignalCallback cb = tovi_thread_get_signal_callback(self);
                void* ctx = tovi_thread_get_signal_context(self);
                // The custom signal goes first: false reports it as not handled, and the loop must
                // go on until the exit signal.
                EXPECT_FALSE(cb(ToviSignalCustom, nullptr, ctx));
                EXPECT_TRUE(cb(ToviSignalExit, nullptr, ctx));
                return 0;
            },
            nullptr, ToviThreadPriorityHigh);
        uint32_t t0 = tovi_get_tick();
        tovi_event_loop_run(loop);
        EXPECT_EQ(tovi_get_tick() - t0, 3u);
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
}

TEST(EventLoop, TickCatchesUpOnePerPassAndKeepsItsPhase) {
    auto run = run_runtime([] {
        loop = tovi_event_loop_alloc();
        static ToviMessageQueue* q;
        static uint32_t t0;
        q = tovi_message_queue_alloc(4, sizeof(uint32_t));
        put(q);
        tovi_event_loop_subscribe_message_queue(
            loop, q, ToviEventLoopEventIn,
            [](ToviEventLoopObject*, void*) {
                take(q);
                // Blocks the loop past three tick deadlines, 100, 200 and 300.
                tovi_delay_tick(350);
            },
            nullptr);
        t0 = tovi_get_tick();
        tovi_event_loop_tick_set(
            loop, 100,
            [](void*) {
                times.push_back(tovi_get_tick() - t0);
                if(times.size() == 5) tovi_event_loop_stop(loop);
            },
            nullptr);
        tovi_event_loop_run(loop);
        // The three missed calls come at 350, one per pass, then the tick is back on its grid at
        // 400 and 500. Counting the interval from the late calls would have given 450 instead.
        EXPECT_EQ(times, (std::vector<uint32_t>{350, 350, 350, 400, 500}));
        tovi_event_loop_unsubscribe(loop, q);
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
}

TEST(EventLoop, PeriodicTimerSkipsMissedPeriodsAndEqualDeadlinesKeepTheirOrder) {
    auto run = run_runtime([] {
        loop = tovi_event_loop_alloc();
        static uint32_t t0;
        t0 = tovi_get_tick();
        static ToviEventLoopTimer* periodic;
        periodic = tovi_event_loop_timer_alloc(
            loop,
            [](void*) {
                times.push_back(tovi_get_tick() - t0);
                if(times.size() == 1) tovi_delay_tick(250);
                if(times.size() == 3) {
                    // A loop may not be freed with an active timer, as the misuse table shows, so
                    // the periodic one is stopped here; the one-shot timers end by themselves.
                    tovi_event_loop_timer_stop(periodic);
                    tovi_event_loop_stop(loop);
                }
            },
            ToviEventLoopTimerTypePeriodic, nullptr);
        tovi_event_loop_timer_start(periodic, 100);
        auto mark = [](void* name) { trace += (const char*)name; };
        ToviEventLoopTimer* a = tovi_event_loop_timer_alloc(loop, mark, ToviEventLoopTimerTypeOnce, (void*)"a");
        ToviEventLoopTimer* b = tovi_event_loop_timer_alloc(loop, mark, ToviEventLoopTimerTypeOnce, (void*)"b");
        ToviEventLoopTimer* c = tovi_event_loop_timer_alloc(loop, mark, ToviEventLoopTimerTypeOnce, (void*)"c");
        tovi_event_loop_timer_start(a, 50);
        tovi_event_loop_timer_start(b, 50);
        tovi_event_loop_timer_start(c, 30);
        tovi_event_loop_run(loop);
        // c is due at 30 ticks; a and b are both due at 50 and run in the order they were started.
        EXPECT_EQ(trace, "cab");
        // The first call, at 100, blocks until 350, past the deadlines 200 and 300. Those collapse
        // into one call at 350, where the tick would have made two, and the next falls on 400,
        // still a multiple of the period.
        EXPECT_EQ(times, (std::vector<uint32_t>{100, 350, 400}));
        EXPECT_FALSE(tovi_event_loop_timer_is_running(a));
        // Free requests are carried out by the loop's free.
        tovi_event_loop_timer_free(a);
        tovi_event_loop_timer_free(b);
        tovi_event_loop_timer_free(c);
        tovi_event_loop_timer_free(periodic);
        size_t heap = memmgr_get_free_heap();
        tovi_event_loop_free(loop);
        EXPECT_GT(memmgr_get_free_heap(), heap);
    });
    EXPECT_RUN_OK(run);
}

TEST(EventLoop, EveryReasonTakenWithOneWakeUpIsServed) {
    auto run = run_runtime([] {
        loop = tovi_event_loop_alloc();
        tovi_event_loop_subscribe_thread_flags(loop, [](void*) { trace += "flags"; tovi_event_loop_stop(loop); },
                                               nullptr);
        tovi_event_loop_pend_callback(loop, [](void*) { trace += "pending,"; }, nullptr);
        tovi_thread_flags_set(tovi_thread_get_current_id(), 1);
        tovi_event_loop_run(loop);
        // The pending callback runs first although the flags were subscribed before it. The stop
        // comes from the flags callback, so both reasons must have been served within this run.
        EXPECT_EQ(trace, "pending,flags");
        tovi_event_loop_unsubscribe_thread_flags(loop);
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
}

TEST(EventLoop, ItemNotifiedWithTheStopIsServedWhenTheLoopRunsAgain) {
    auto run = run_runtime([] {
        loop = tovi_event_loop_alloc();
        static ToviMessageQueue* q;
        q = tovi_message_queue_alloc(4, sizeof(uint32_t));
        tovi_event_loop_subscribe_message_queue(
            loop, q, ToviEventLoopEventIn, [](ToviEventLoopObject*, void*) {
                trace += std::to_string(take(q));
                tovi_event_loop_stop(loop);
            },
            nullptr);
        // Both reasons arrive before the loop wakes: one wake-up takes them together.
        tovi_event_loop_stop(loop);
        put(q, 5);
        tovi_event_loop_run(loop);
        // The stop wins, but the notification is not lost with it: the message waits for the next
        // run.
        EXPECT_EQ(trace, "");
        tovi_event_loop_run(loop);
        EXPECT_EQ(trace, "5");
        tovi_event_loop_unsubscribe(loop, q);
        tovi_message_queue_free(q);
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
}

TEST(EventLoop, NotificationsLeftAtFreeAreLogged) {
    auto run = run_runtime([] {
        tovi_log_set_level(ToviLogLevelDebug);
        loop = tovi_event_loop_alloc();
        tovi_event_loop_stop(loop);
        // This run uses up the first stop, so the two wake-ups that follow are what is left at the
        // free.
        tovi_event_loop_run(loop);
        tovi_event_loop_stop(loop);
        tovi_thread_flags_set(tovi_thread_get_current_id(), 1);
        tovi_event_loop_free(loop);
        // A later loop of the same thread starts clean.
        loop = tovi_event_loop_alloc();
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
    // 0x12 has two bits set, one for the stop and one for the thread flags.
    EXPECT_TRUE(contains(run.output, "[D][ToviEventLoop] \x1b[0mSome events were not processed: 0x12")) << run.output;
    // Equal first and last positions mean, together with the check above, that the line was logged
    // exactly once: the second loop found nothing left over.
    EXPECT_EQ(run.output.find("Some events"), run.output.rfind("Some events")) << run.output;
}

TEST(EventLoop, AnAllocatedLoopIgnoresEarlierWakeUps) {
    auto run = run_runtime([] {
        // A stop meant for nobody: the thread has no loop yet.
        rtos_task_notify(rtos_task_current(), 2, ToviEventLoopFlagStop, RtosNotifySetBits, nullptr);
        loop = tovi_event_loop_alloc();
        stop_after(3);
        uint32_t t0 = tovi_get_tick();
        tovi_event_loop_run(loop);
        // A leftover stop would end the run after 0 ticks; 3 shows that it ended by its own tick.
        EXPECT_EQ(tovi_get_tick() - t0, 3u);
        tovi_event_loop_tick_set(loop, 0, nullptr, nullptr);
        tovi_event_loop_free(loop);
    });
    EXPECT_RUN_OK(run);
}

namespace {

// body has to end its run in a crash whose report contains message, so it does not release what it
// allocates.
struct MisuseCase {
    const char* name;
    void (*body)();
    const char* message;
};

void subscribe_noop(ToviEventLoop* l, ToviMessageQueue* q, uint32_t event = ToviEventLoopEventIn) {
    tovi_event_loop_subscribe_message_queue(l, q, (ToviEventLoopEvent)event, [](ToviEventLoopObject*, void*) {},
                                            nullptr);
}

const MisuseCase misuse_cases[] = {
    {"same queue twice on one loop",
     [] {
         ToviEventLoop* l = tovi_event_loop_alloc();
         ToviMessageQueue* q = tovi_message_queue_alloc(1, 4);
         subscribe_noop(l, q);
         // Asking for the other direction does not help: a loop takes an object once, whatever the
         // event.
         subscribe_noop(l, q, ToviEventLoopEventOut);
     },
     "tovi_check failed"},
    {"one queue's In on two loops",
     [] {
         static ToviMessageQueue* q;
         q = tovi_message_queue_alloc(1, 4);
         subscribe_noop(tovi_event_loop_alloc(), q);
         start_helper(
             [](void*) -> int32_t {
                 // This loop is allocated on the helper's own thread, so the thread rule is met
                 // and the failure comes from the queue's In link, which the first loop already
                 // holds.
                 subscribe_noop(tovi_event_loop_alloc(), q);
                 return 0;
             },
             nullptr, ToviThreadPriorityHigh);
         // Lets the helper run, and crash, before the body can return.
         tovi_delay_tick(1);
     },
     "tovi_check failed"},
    {"subscribe from another thread",
     [] {
         static ToviEventLoop* l;
         l = tovi_event_loop_alloc();
         start_helper(
             [](void*) -> int32_t {
                 // The queue is new and the loop is valid; it is the calling thread that is wrong,
                 // because the loop belongs to the thread that allocated it.
                 subscribe_noop(l, tovi_message_queue_alloc(1, 4));
                 return 0;
             },
             nullptr, ToviThreadPriorityHigh);
         tovi_delay_tick(1);
     },
     "tovi_check failed"},
    {"unsubscribe an unknown object",
     [] { tovi_event_loop_unsubscribe(tovi_event_loop_alloc(), tovi_message_queue_alloc(1, 4)); },
     "tovi_check failed"},
    {"event kind neither In nor Out",
     [] { subscribe_noop(tovi_event_loop_alloc(), tovi_message_queue_alloc(1, 4), ToviEventLoopEventFlagEdge); },
     "Fatal Error"},
    {"tick callback with zero interval",
     [] { tovi_event_loop_tick_set(tovi_event_loop_alloc(), 0, [](void*) {}, nullptr); },
     "tovi_check failed"},
    {"null callback",
     [] {
         tovi_event_loop_subscribe_message_queue(tovi_event_loop_alloc(), tovi_message_queue_alloc(1, 4),
                                                 ToviEventLoopEventIn, nullptr, nullptr);
     },
     "tovi_check failed"},
    {"free while an item waits",
     [] {
         ToviEventLoop* l = tovi_event_loop_alloc();
         ToviMessageQueue* q = tovi_message_queue_alloc(1, 4);
         // A message queued before subscribing makes the item due at once, so it is waiting when
         // the loop is freed.
         put(q);
         subscribe_noop(l, q);
         tovi_event_loop_free(l);
     },
     "tovi_check failed"},
    {"free a running loop",
     [] {
         loop = tovi_event_loop_alloc();
         // The tick callback is called from within tovi_event_loop_run, so the loop is still in
         // use when it is freed. It needs the file-level loop because it captures nothing.
         tovi_event_loop_tick_set(loop, 1, [](void*) { tovi_event_loop_free(loop); }, nullptr);
         tovi_event_loop_run(loop);
     },
     "tovi_check failed"},
    {"free with an active timer",
     [] {
         ToviEventLoop* l = tovi_event_loop_alloc();
         tovi_event_loop_timer_start(tovi_event_loop_timer_alloc(l, [](void*) {}, ToviEventLoopTimerTypeOnce, nullptr),
                                     10);
         tovi_event_loop_free(l);
     },
     "tovi_check failed"},
    {"wake-up with no known reason",
     [] {
         ToviEventLoop* l = tovi_event_loop_alloc();
         // Bit 0x20 matches no reason the loop knows. Waking for it has to be fatal; if it were
         // ignored, the run would wait on with nothing left to stop it.
         rtos_task_notify(rtos_task_current(), 2, 0x20, RtosNotifySetBits, nullptr);
         tovi_event_loop_run(l);
     },
     "Fatal Error"},
};

} // namespace

TEST(EventLoop, MisuseEndsInTheCrashReport) {
    for(const auto& c : misuse_cases) {
        // Each case gets a run of its own, so one crash does not end the table; the trace tells
        // which row failed.
        SCOPED_TRACE(c.name);
        expect_crash(run_runtime(c.body), c.message);
    }
}
