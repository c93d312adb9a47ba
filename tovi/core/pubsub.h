// Publish/subscribe hubs: producers call every subscriber synchronously, newest first.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Passes an untyped message pointer from a publisher to registered callbacks, which also get the
// context pointer given at subscription; the handle returned by subscribing is what unsubscribing
// takes, together with the hub.
typedef void (*ToviPubSubCallback)(const void* message, void* context);
typedef struct ToviPubSub ToviPubSub;
typedef struct ToviPubSubSubscription ToviPubSubSubscription;

ToviPubSub* tovi_pubsub_alloc(void);
ToviPubSubSubscription* tovi_pubsub_subscribe(ToviPubSub* pubsub, ToviPubSubCallback callback,
                                              void* callback_context);
void tovi_pubsub_unsubscribe(ToviPubSub* pubsub, ToviPubSubSubscription* subscription);
void tovi_pubsub_publish(ToviPubSub* pubsub, void* message);

#ifdef __cplusplus
}
#endif
