// Scene manager internals.
#pragma once

#include <stddef.h>

#include "scene_manager.h"

// Kept while the scene is off the stack.
typedef struct {
    uint32_t state;
} AppScene;

struct SceneManager {
    struct {
        uint32_t* items;
        size_t count;
        size_t capacity;
    } scene_id_stack;
    const SceneManagerHandlers* scene_handlers;
    void* context;
    // One entry per scene id, in the same allocation; scene_handlers->scene_num is its length.
    AppScene scene[];
};
