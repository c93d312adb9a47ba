// View internals used by the view dispatcher.
#pragma once

#include "view.h"

#include "core/mutex.h"

// The caller sees only data; view_get_model returns its address, not that of the block.
typedef struct {
    ToviMutex* mutex;
    uint8_t data[];
} ViewModelLocking;

struct View {
    ViewDrawCallback draw_callback;
    ViewInputCallback input_callback;
    ViewCustomCallback custom_callback;
    // Tells what model points to: a ViewModelLocking for the locking type, otherwise the caller's
    // data itself.
    ViewModelType model_type;
    ViewNavigationCallback previous_callback;
    ViewCallback enter_callback;
    ViewCallback exit_callback;
    ViewOrientation orientation;
    ViewUpdateCallback update_callback;
    void* update_callback_context;
    void* model;
    void* context;
};

#ifdef __cplusplus
extern "C" {
#endif

// Releases what view_get_model took, without a redraw request; does nothing for other model types.
void view_unlock_model(View* view);
void view_draw(View* view, Canvas* canvas);
bool view_input(View* view, InputEvent* event);
bool view_custom(View* view, uint32_t event);
uint32_t view_previous(View* view);
void view_enter(View* view);
void view_exit(View* view);

#ifdef __cplusplus
}
#endif
