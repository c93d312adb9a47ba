/*
 * Queues a pointer to the caller's sequence and returns without waiting for it to be processed, so
 * the sequence must outlive the call.
 */
#include "core/check.h"
#include "notification_app.h"

extern "C" void notification_message(NotificationApp* app, const NotificationSequence* sequence) {
    tovi_check(app);
    tovi_check(sequence);
    NotificationAppMessage m = {.sequence = sequence, .type = NotificationLayerMessage, .back_event = NULL};
    tovi_check(tovi_message_queue_put(app->queue, &m, ToviWaitForever) == ToviStatusOk);
}
