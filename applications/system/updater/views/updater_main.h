// The progress view: stage text and bar while the update runs, the error with the retry and
// abort hint after a failure.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "core/pubsub.h"
#include "gui/view.h"
#include "gui/view_dispatcher.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UpdaterMainView UpdaterMainView;

UpdaterMainView* updater_main_alloc(void);
void updater_main_free(UpdaterMainView* main_view);
View* updater_main_get_view(UpdaterMainView* main_view);

// Safe from any thread (the worker reports through it).
void updater_main_model_set_state(UpdaterMainView* main_view, const char* status, uint8_t progress, bool failed);

void updater_main_set_storage_pubsub(UpdaterMainView* main_view, ToviPubSubSubscription* subscription);
ToviPubSubSubscription* updater_main_get_storage_pubsub(UpdaterMainView* main_view);
// Input is ignored until the dispatcher is set.
void updater_main_set_view_dispatcher(UpdaterMainView* main_view, ViewDispatcher* view_dispatcher);

#ifdef __cplusplus
}
#endif
