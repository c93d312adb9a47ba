/*
 * Holds a view's callbacks and its optional model, and calls them with defaults for those not set.
 * A lock-free model is a plain heap block, while a locking one has a mutex in front of its data.
 * view_get_model takes that mutex and view_commit_model releases it before asking for a redraw;
 * drawing goes through the same lock, so it does not see a half-made change. The input, custom,
 * previous, enter and exit callbacks get the view's context, but the draw callback gets the model.
 */
#include "view_i.h"

#include <stdlib.h>

#include "core/check.h"

extern "C" View* view_alloc(void) {
    View* view = (View*)malloc(sizeof(View));
    view->orientation = ViewOrientationHorizontal;
    view->model_type = ViewModelTypeNone;
    return view;
}

extern "C" void view_free(View* view) {
    tovi_check(view);
    view_free_model(view);
    free(view);
}

// Defines a setter that only stores the value; it takes no lock and asks for no redraw.
#define VIEW_SETTER(name, field, type)             \
    extern "C" void name(View* view, type value) { \
        tovi_check(view);                          \
        view->field = value;                       \
    }

VIEW_SETTER(view_set_draw_callback, draw_callback, ViewDrawCallback)
VIEW_SETTER(view_set_input_callback, input_callback, ViewInputCallback)
VIEW_SETTER(view_set_custom_callback, custom_callback, ViewCustomCallback)
VIEW_SETTER(view_set_previous_callback, previous_callback, ViewNavigationCallback)
VIEW_SETTER(view_set_enter_callback, enter_callback, ViewCallback)
VIEW_SETTER(view_set_exit_callback, exit_callback, ViewCallback)
VIEW_SETTER(view_set_update_callback, update_callback, ViewUpdateCallback)
VIEW_SETTER(view_set_update_callback_context, update_callback_context, void*)
VIEW_SETTER(view_set_context, context, void*)
VIEW_SETTER(view_set_orientation, orientation, ViewOrientation)

extern "C" void view_allocate_model(View* view, ViewModelType type, size_t size) {
    tovi_check(view);
    tovi_check(size > 0);
    // A view has one model at a time; view_free_model must come before a second allocation.
    tovi_check(view->model_type == ViewModelTypeNone);
    tovi_check(view->model == NULL);
    if(type == ViewModelTypeLockFree) {
        view->model = malloc(size);
    } else if(type == ViewModelTypeLocking) {
        // The mutex pointer and the caller's size bytes share one block.
        ViewModelLocking* model = (ViewModelLocking*)malloc(sizeof(ViewModelLocking) + size);
        model->mutex = tovi_mutex_alloc(ToviMutexTypeRecursive);
        view->model = model;
    } else {
        tovi_crash(NULL);
    }
    view->model_type = type;
}

extern "C" void view_free_model(View* view) {
    tovi_check(view);
    if(view->model_type == ViewModelTypeNone) return;
    if(view->model_type == ViewModelTypeLocking) {
        ViewModelLocking* model = (ViewModelLocking*)view->model;
        // The mutex pointer lies inside the model block, so the mutex goes before the block is
        // freed.
        tovi_mutex_free(model->mutex);
    }
    free(view->model);
    view->model = NULL;
    view->model_type = ViewModelTypeNone;
}

// For a locking model this returns with the mutex held, so each call needs a matching commit or
// unlock. The mutex is recursive, so one thread may nest these pairs. Without a model the result
// is NULL.
extern "C" void* view_get_model(View* view) {
    tovi_check(view);
    if(view->model_type == ViewModelTypeLocking) {
        ViewModelLocking* model = (ViewModelLocking*)view->model;
        tovi_check(tovi_mutex_acquire(model->mutex, ToviWaitForever) == ToviStatusOk);
        return model->data;
    }
    return view->model;
}

extern "C" void view_unlock_model(View* view) {
    tovi_check(view);
    if(view->model_type == ViewModelTypeLocking) {
        ViewModelLocking* model = (ViewModelLocking*)view->model;
        tovi_check(tovi_mutex_release(model->mutex) == ToviStatusOk);
    }
}

extern "C" void view_commit_model(View* view, bool update) {
    // Unlocked before the callback, so that a draw waiting for the model is not held up by the
    // redraw request.
    view_unlock_model(view);
    if(update && view->update_callback) view->update_callback(view, view->update_callback_context);
}

extern "C" void view_draw(View* view, Canvas* canvas) {
    tovi_check(view);
    if(view->draw_callback) {
        void* data = view_get_model(view);
        view->draw_callback(canvas, data);
        view_unlock_model(view);
    }
}

extern "C" bool view_input(View* view, InputEvent* event) {
    tovi_check(view);
    return view->input_callback ? view->input_callback(event, view->context) : false;
}

extern "C" bool view_custom(View* view, uint32_t event) {
    tovi_check(view);
    return view->custom_callback ? view->custom_callback(event, view->context) : false;
}

extern "C" uint32_t view_previous(View* view) {
    tovi_check(view);
    // Without a callback the answer is VIEW_IGNORE, which makes the dispatcher turn to its
    // navigation callback.
    return view->previous_callback ? view->previous_callback(view->context) : VIEW_IGNORE;
}

extern "C" void view_enter(View* view) {
    tovi_check(view);
    if(view->enter_callback) view->enter_callback(view->context);
}

extern "C" void view_exit(View* view) {
    tovi_check(view);
    if(view->exit_callback) view->exit_callback(view->context);
}
