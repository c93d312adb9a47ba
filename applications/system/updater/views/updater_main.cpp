/*
 * Shows the update's progress or its failure and turns two key presses into events for the
 * application. The state to draw lives in the view's locking model: updater_main_model_set_state
 * writes it, possibly from the worker's thread, and the draw callback reads it. Input takes the
 * other way, from the view to the dispatcher as custom events, without touching the model. The
 * dispatcher has to be set after allocation before any key has an effect.
 */
#include "updater_main.h"

#include <stdlib.h>

#include "assets_icons.h"
#include "core/check.h"
#include "core/string.h"
#include "gui/elements.h"
#include "updater_i.h"

// Only the view belongs to this record. The dispatcher and the subscription are pointers kept for
// the caller, and updater_main_free releases neither of them.
struct UpdaterMainView {
    View* view;
    ViewDispatcher* view_dispatcher;
    ToviPubSubSubscription* subscription;
    void* context;
};

// A change of 1 % moves the 80-pixel bar by at most one pixel; waiting for 2 keeps the
// redraw count of a long write low.
static constexpr uint8_t kRedrawStep = 2;

static bool updater_main_input(InputEvent* event, void* context) {
    tovi_check(event);
    tovi_check(context);
    UpdaterMainView* main_view = (UpdaterMainView*)context;
    if(!main_view->view_dispatcher) return true;

    // The events are sent whether or not an update has failed, because the model is not consulted
    // here; the receiver has to decide if a retry or an abort makes sense.
    if(event->key == InputKeyOk && event->type == InputTypeShort) {
        view_dispatcher_send_custom_event(main_view->view_dispatcher, UpdaterCustomEventRetryUpdate);
    } else if(event->key == InputKeyBack && event->type == InputTypeLong) {
        view_dispatcher_send_custom_event(main_view->view_dispatcher, UpdaterCustomEventCancelUpdate);
    }
    // Consuming Back too keeps the navigation callback, and so a stop, from ever happening.
    return true;
}

static void updater_main_draw_callback(Canvas* canvas, void* _model) {
    UpdaterProgressModel* model = (UpdaterProgressModel*)_model;
    canvas_set_font(canvas, FontPrimary);

    if(model->failed) {
        canvas_draw_icon(canvas, 2, 22, &I_Warning_30x23);
        canvas_draw_str_aligned(canvas, 40, 9, AlignLeft, AlignTop, "Update Failed!");
        canvas_set_font(canvas, FontSecondary);
        elements_multiline_text_aligned(canvas, 75, 26, AlignCenter, AlignTop, tovi_string_get_cstr(model->status));
        // The gaps in this text leave room for the two key icons drawn below at x 7 and x 75, so
        // text and icons have to be moved together.
        canvas_draw_str_aligned(canvas, 18, 55, AlignLeft, AlignTop, "to retry, hold       to abort");
        canvas_draw_icon(canvas, 7, 54, &I_Ok_btn_9x9);
        canvas_draw_icon(canvas, 75, 55, &I_Pin_back_arrow_10x8);
    } else {
        canvas_draw_str_aligned(canvas, 55, 14, AlignLeft, AlignTop, "UPDATING");
        canvas_set_font(canvas, FontSecondary);
        canvas_draw_str_aligned(canvas, 64, 51, AlignCenter, AlignTop, tovi_string_get_cstr(model->status));
        canvas_draw_icon(canvas, 4, 5, &I_Updating_32x40);
        // The bar takes a fraction: 50 percent becomes 0.5 and fills half of its 80 pixels.
        elements_progress_bar(canvas, 42, 29, 80, model->progress / 100.0f);
    }
}

extern "C" UpdaterMainView* updater_main_alloc(void) {
    UpdaterMainView* main_view = (UpdaterMainView*)malloc(sizeof(UpdaterMainView));
    main_view->view = view_alloc();
    main_view->view_dispatcher = NULL;
    main_view->subscription = NULL;
    main_view->context = NULL;

    // Each view_get_model has to be paired with a view_commit_model, since the model is locked in
    // between.
    view_allocate_model(main_view->view, ViewModelTypeLocking, sizeof(UpdaterProgressModel));
    UpdaterProgressModel* model = (UpdaterProgressModel*)view_get_model(main_view->view);
    model->status = tovi_string_alloc_set_str("Waiting for SD card");
    model->progress = 0;
    model->rendered_progress = 0;
    model->failed = false;
    view_commit_model(main_view->view, false);

    view_set_context(main_view->view, main_view);
    view_set_input_callback(main_view->view, updater_main_input);
    view_set_draw_callback(main_view->view, updater_main_draw_callback);
    return main_view;
}

extern "C" void updater_main_free(UpdaterMainView* main_view) {
    tovi_check(main_view);
    UpdaterProgressModel* model = (UpdaterProgressModel*)view_get_model(main_view->view);
    // The model holds only a pointer to this string, so it has to be freed before view_free takes
    // the model away.
    tovi_string_free(model->status);
    view_commit_model(main_view->view, false);
    view_free(main_view->view);
    free(main_view);
}

extern "C" View* updater_main_get_view(UpdaterMainView* main_view) {
    tovi_check(main_view);
    return main_view->view;
}

extern "C" void updater_main_model_set_state(UpdaterMainView* main_view, const char* status, uint8_t progress,
                                             bool failed) {
    tovi_check(main_view);
    tovi_check(status);
    UpdaterProgressModel* model = (UpdaterProgressModel*)view_get_model(main_view->view);
    model->failed = failed;
    model->progress = progress;
    bool redraw;
    if(tovi_string_cmp_str(model->status, status) != 0) {
        tovi_string_set_str(model->status, status);
        redraw = true;
    } else {
        // With 40 drawn last, 41 is stored but not drawn, and 42 is drawn. A fall such as 40 to 0
        // is drawn at once, because it means that a new step has begun.
        redraw = progress < model->rendered_progress || progress - model->rendered_progress >= kRedrawStep;
    }
    if(redraw) model->rendered_progress = progress;
    view_commit_model(main_view->view, redraw);
}

extern "C" void updater_main_set_storage_pubsub(UpdaterMainView* main_view, ToviPubSubSubscription* subscription) {
    tovi_check(main_view);
    main_view->subscription = subscription;
}

extern "C" ToviPubSubSubscription* updater_main_get_storage_pubsub(UpdaterMainView* main_view) {
    tovi_check(main_view);
    return main_view->subscription;
}

extern "C" void updater_main_set_view_dispatcher(UpdaterMainView* main_view, ViewDispatcher* view_dispatcher) {
    tovi_check(main_view);
    main_view->view_dispatcher = view_dispatcher;
}
