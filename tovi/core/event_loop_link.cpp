// The object side of the event loop: objects report state changes, thread flags wake a loop.
#include "event_loop_i.h"

#include "check.h"
#include "critical.h"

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
    if(item) tovi_event_loop_item_notify(item);
    TOVI_CRITICAL_EXIT();
}

extern "C" void tovi_event_loop_thread_flag_callback(ToviThreadId thread) {
    // Threads without a loop never read this bit; a new loop clears it.
    if(!thread) return;
    tovi_event_loop_notify_thread(thread, ToviEventLoopFlagThreadFlag);
}
