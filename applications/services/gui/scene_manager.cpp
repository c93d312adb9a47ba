/*
 * Runs an application's scenes as a stack of ids, each id indexing the enter, event and exit
 * handler tables. Only the top scene gets events; going forward exits it, pushes the new id and
 * enters that scene, while going back pops, exits and re-enters the scene below. A state word per
 * scene is stored apart from the stack, so it survives these moves. Handlers run directly in the
 * caller's thread.
 */
#include "scene_manager_i.h"

#include <stdlib.h>

#include "core/check.h"

namespace {

bool stack_empty(const SceneManager* sm) {
    return sm->scene_id_stack.count == 0;
}

// Needs a non-empty stack: with count 0 the index would wrap round.
uint32_t stack_top(const SceneManager* sm) {
    return sm->scene_id_stack.items[sm->scene_id_stack.count - 1];
}

bool scene_event(SceneManager* sm, SceneManagerEventType type, uint32_t value) {
    SceneManagerEvent event = {type, value};
    return sm->scene_handlers->on_event_handlers[stack_top(sm)](sm->context, event);
}

} // namespace

extern "C" SceneManager* scene_manager_alloc(const SceneManagerHandlers* app_scene_handlers, void* context) {
    tovi_check(app_scene_handlers);
    // One block holds the struct and one state per scene. The handler table is kept by pointer, so
    // it must outlive the manager.
    SceneManager* sm =
        (SceneManager*)malloc(sizeof(SceneManager) + sizeof(AppScene) * app_scene_handlers->scene_num);
    sm->scene_handlers = app_scene_handlers;
    sm->context = context;
    return sm;
}

extern "C" void scene_manager_free(SceneManager* sm) {
    tovi_check(sm);
    free(sm->scene_id_stack.items);
    free(sm);
}

extern "C" void scene_manager_set_scene_state(SceneManager* sm, uint32_t scene_id, uint32_t state) {
    tovi_check(sm);
    tovi_check(scene_id < sm->scene_handlers->scene_num);
    sm->scene[scene_id].state = state;
}

extern "C" uint32_t scene_manager_get_scene_state(const SceneManager* sm, uint32_t scene_id) {
    tovi_check(sm);
    tovi_check(scene_id < sm->scene_handlers->scene_num);
    return sm->scene[scene_id].state;
}

extern "C" bool scene_manager_handle_custom_event(SceneManager* sm, uint32_t custom_event) {
    tovi_check(sm);
    if(stack_empty(sm)) return false;
    return scene_event(sm, SceneManagerEventTypeCustom, custom_event);
}

extern "C" bool scene_manager_handle_back_event(SceneManager* sm) {
    tovi_check(sm);
    // With an empty stack no handler runs and the call below returns false.
    if(!stack_empty(sm) && scene_event(sm, SceneManagerEventTypeBack, 0)) return true;
    return scene_manager_previous_scene(sm);
}

extern "C" void scene_manager_handle_tick_event(SceneManager* sm) {
    tovi_check(sm);
    if(!stack_empty(sm)) scene_event(sm, SceneManagerEventTypeTick, 0);
}

extern "C" void scene_manager_next_scene(SceneManager* sm, uint32_t next_scene_id) {
    tovi_check(sm);
    tovi_check(next_scene_id < sm->scene_handlers->scene_num);
    // The old scene exits while still on top, and its id stays on the stack for the way back.
    if(!stack_empty(sm)) sm->scene_handlers->on_exit_handlers[stack_top(sm)](sm->context);
    if(sm->scene_id_stack.count == sm->scene_id_stack.capacity) {
        // Capacity goes 0, 4, 8, 16, so the array is moved only now and then.
        size_t capacity = sm->scene_id_stack.capacity ? sm->scene_id_stack.capacity * 2 : 4;
        sm->scene_id_stack.items = (uint32_t*)realloc(sm->scene_id_stack.items, capacity * sizeof(uint32_t));
        sm->scene_id_stack.capacity = capacity;
    }
    sm->scene_id_stack.items[sm->scene_id_stack.count++] = next_scene_id;
    sm->scene_handlers->on_enter_handlers[next_scene_id](sm->context);
}

extern "C" bool scene_manager_previous_scene(SceneManager* sm) {
    tovi_check(sm);
    if(stack_empty(sm)) return false;
    // Saved because the pop comes before the exit handler. A stack of 0, 2 exits 2 and enters 0
    // again; a lone 0 exits and false is returned.
    uint32_t current = stack_top(sm);
    sm->scene_id_stack.count--;
    sm->scene_handlers->on_exit_handlers[current](sm->context);
    if(stack_empty(sm)) return false;
    sm->scene_handlers->on_enter_handlers[stack_top(sm)](sm->context);
    return true;
}
