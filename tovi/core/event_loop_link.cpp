// The object side of the event loop. Until a thread runs a loop, no item is linked and the
// notifications do nothing but wake a loop that might be waiting.
#include "event_loop.h"

#include "check.h"
#include "critical.h"
#include "kernel.h"
#include "ll/ll_cortex.h"
#include "rtos/rtos.h"

#define EVENT_LOOP_NOTIFY_INDEX 2

// The loop itself (with its items) is built on these declarations.
extern "C" void tovi_event_loop_item_notify(ToviEventLoopItem* item) __attribute__((weak));

extern "C" void tovi_event_loop_link_notify(ToviEventLoopLink* link, ToviEventLoopEvent event) {
    tovi_assert(link);
    TOVI_CRITICAL_ENTER();
    ToviEventLoopItem* item = NULL;
    if(event == ToviEventLoopEventIn) {
        item = link->item_in;
    } else if(event == ToviEventLoopEventOut) {
        item = link->item_out;
    } else {
        tovi_crash(NULL);
    }
    if(item && tovi_event_loop_item_notify) tovi_event_loop_item_notify(item);
    TOVI_CRITICAL_EXIT();
}

extern "C" void tovi_event_loop_thread_flag_callback(ToviThreadId thread) {
    if(!thread) return;
    if(tovi_kernel_is_isr()) {
        bool woken = false;
        rtos_task_notify_from_isr((RtosTaskHandle)thread, EVENT_LOOP_NOTIFY_INDEX, ToviEventLoopFlagThreadFlag,
                                  RtosNotifySetBits, NULL, &woken);
        if(woken) ll_cortex_pend_sv();
    } else {
        rtos_task_notify((RtosTaskHandle)thread, EVENT_LOOP_NOTIFY_INDEX, ToviEventLoopFlagThreadFlag,
                         RtosNotifySetBits, NULL);
    }
}
