// How a client's request reaches the service. On the device: a message to the service thread
// and a lock the client waits on (storage_transport.cpp). A host tool that serves a card image
// through the same service code carries each request out on the calling thread instead.
#pragma once

#include "core/event_flag.h"
#include "core/pubsub.h"
#include "storage_i.h"

#ifdef __cplusplus
extern "C" {
#endif

// Returns once the service has carried the request out.
void storage_transport_send(Storage* storage, StorageCommand command, SAData* data, SAReturn* ret);

// The closes a client sees while it waits for a path another handle holds.
typedef struct {
    ToviEventFlag* closed;
    ToviPubSubSubscription* subscription;
} StorageCloseWatch;

// Started before the first try, so that a close between a failed try and the wait counts.
void storage_transport_watch_closes(Storage* storage, StorageCloseWatch* watch);
// Waits for the next close of any file or directory.
void storage_transport_wait_close(StorageCloseWatch* watch);
void storage_transport_unwatch_closes(Storage* storage, StorageCloseWatch* watch);

#ifdef __cplusplus
}
#endif
