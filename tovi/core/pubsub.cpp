/*
 * Delivers a published message to a list of subscribed callbacks, calling them one after another
 * in the publisher's own thread. One mutex guards the list in subscribe, unsubscribe and publish,
 * and publish holds it for the whole round.
 */
#include "pubsub.h"

#include <stdlib.h>

#include "check.h"
#include "mutex.h"

struct ToviPubSubSubscription {
    ToviPubSubCallback callback;
    void* callback_context;
};

// The handle given to subscribers is the address of the subscription inside this node, so it stays
// valid only until the node is freed.
typedef struct ToviPubSubNode {
    struct ToviPubSubNode* next;
    ToviPubSubSubscription subscription;
} ToviPubSubNode;

struct ToviPubSub {
    ToviPubSubNode* items;
    ToviMutex* mutex;
};

static void pubsub_lock(ToviPubSub* pubsub) {
    tovi_check(tovi_mutex_acquire(pubsub->mutex, ToviWaitForever) == ToviStatusOk);
}

static void pubsub_unlock(ToviPubSub* pubsub) {
    tovi_check(tovi_mutex_release(pubsub->mutex) == ToviStatusOk);
}

ToviPubSub* tovi_pubsub_alloc(void) {
    // The zero-filled block leaves items null, which is the empty list.
    ToviPubSub* pubsub = (ToviPubSub*)malloc(sizeof(ToviPubSub));
    pubsub->mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
    return pubsub;
}

ToviPubSubSubscription* tovi_pubsub_subscribe(ToviPubSub* pubsub, ToviPubSubCallback callback,
                                              void* callback_context) {
    tovi_check(pubsub);
    tovi_check(callback);
    pubsub_lock(pubsub);
    ToviPubSubNode* node = (ToviPubSubNode*)malloc(sizeof(ToviPubSubNode));
    node->subscription.callback = callback;
    node->subscription.callback_context = callback_context;
    // New nodes go to the head, so the latest subscriber is called first.
    node->next = pubsub->items;
    pubsub->items = node;
    pubsub_unlock(pubsub);
    return &node->subscription;
}

void tovi_pubsub_unsubscribe(ToviPubSub* pubsub, ToviPubSubSubscription* subscription) {
    tovi_assert(pubsub);
    tovi_assert(subscription);
    pubsub_lock(pubsub);
    bool found = false;
    // Walking the links instead of the nodes lets the head be removed like any other entry.
    for(ToviPubSubNode** link = &pubsub->items; *link; link = &(*link)->next) {
        if(&(*link)->subscription == subscription) {
            ToviPubSubNode* node = *link;
            *link = node->next;
            free(node);
            found = true;
            break;
        }
    }
    pubsub_unlock(pubsub);
    tovi_check(found);
}

void tovi_pubsub_publish(ToviPubSub* pubsub, void* message) {
    tovi_check(pubsub);
    pubsub_lock(pubsub);
    // The mutex is a normal one and is held here, so a callback must not subscribe, unsubscribe or
    // publish on this same object. In return, once another thread's unsubscribe has returned, its
    // callback is no longer running.
    for(ToviPubSubNode* node = pubsub->items; node; node = node->next)
        node->subscription.callback(message, node->subscription.callback_context);
    pubsub_unlock(pubsub);
}
