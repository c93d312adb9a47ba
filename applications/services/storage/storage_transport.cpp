// The device's transport: each request is a message to the service thread, and the client
// blocks on its own completion lock until the service has carried it out.
#include "storage_transport.h"

#include "core/check.h"
#include "core/message_queue.h"

namespace {

void on_close_event(const void* message, void* context) {
    const StorageEvent* event = static_cast<const StorageEvent*>(message);
    if(event->type == StorageEventTypeFileClose || event->type == StorageEventTypeDirClose) {
        tovi_event_flag_set(static_cast<ToviEventFlag*>(context), StorageEventFlagFileClose);
    }
}

} // namespace

void storage_transport_send(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret) {
    tovi_check(storage);
    StorageMessage message = {
        .lock = tovi_event_flag_alloc(),
        .command = command,
        .data = data,
        .return_data = ret,
    };
    tovi_check(tovi_message_queue_put(storage->message_queue, &message, ToviWaitForever) == ToviStatusOk);
    tovi_event_flag_wait(message.lock, TOVI_API_LOCK_DONE, ToviFlagWaitAny, ToviWaitForever);
    tovi_event_flag_free(message.lock);
}

void storage_transport_watch_closes(Storage* storage, StorageCloseWatch* watch) {
    watch->closed = tovi_event_flag_alloc();
    watch->subscription = tovi_pubsub_subscribe(storage->pubsub, on_close_event, watch->closed);
}

void storage_transport_wait_close(StorageCloseWatch* watch) {
    tovi_event_flag_wait(watch->closed, StorageEventFlagFileClose, ToviFlagWaitAny, ToviWaitForever);
}

void storage_transport_unwatch_closes(Storage* storage, StorageCloseWatch* watch) {
    tovi_pubsub_unsubscribe(storage->pubsub, watch->subscription);
    tovi_event_flag_free(watch->closed);
}
