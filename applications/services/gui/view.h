// A view: one screen of an application, with its model and callbacks.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "canvas.h"
#include "input/input.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VIEW_NONE 0xFFFFFFFFU
#define VIEW_IGNORE 0xFFFFFFFEU

typedef enum : uint8_t {
    ViewOrientationHorizontal,
    ViewOrientationHorizontalFlip,
    ViewOrientationVertical,
    ViewOrientationVerticalFlip,
} ViewOrientation;

typedef enum : uint8_t {
    ViewModelTypeNone,
    ViewModelTypeLockFree,
    ViewModelTypeLocking,
} ViewModelType;

typedef struct View View;

typedef void (*ViewDrawCallback)(Canvas* canvas, void* model);
typedef bool (*ViewInputCallback)(InputEvent* event, void* context);
typedef bool (*ViewCustomCallback)(uint32_t event, void* context);
typedef uint32_t (*ViewNavigationCallback)(void* context);
typedef void (*ViewCallback)(void* context);
typedef void (*ViewUpdateCallback)(View* view, void* context);

View* view_alloc(void);
void view_free(View* view);

void view_set_draw_callback(View* view, ViewDrawCallback callback);
void view_set_input_callback(View* view, ViewInputCallback callback);
void view_set_custom_callback(View* view, ViewCustomCallback callback);
void view_set_previous_callback(View* view, ViewNavigationCallback callback);
void view_set_enter_callback(View* view, ViewCallback callback);
void view_set_exit_callback(View* view, ViewCallback callback);
void view_set_update_callback(View* view, ViewUpdateCallback callback);
void view_set_update_callback_context(View* view, void* context);
void view_set_context(View* view, void* context);
void view_set_orientation(View* view, ViewOrientation orientation);

// Heap blocks are zero-filled; a locking model also gets a recursive mutex.
void view_allocate_model(View* view, ViewModelType type, size_t size);
void view_free_model(View* view);
// Get ... change ... commit: the model is locked in between for a locking model.
void* view_get_model(View* view);
void view_commit_model(View* view, bool update);

#ifdef __cplusplus
}
#endif
