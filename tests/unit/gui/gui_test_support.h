#pragma once
// A GUI driven by the test thread itself: its record is bound to the calling thread, the
// input hub is a record of the test, and commits are counted.

#include <string>
#include <vector>

#include "core/log.h"
#include "core/pubsub.h"
#include "core/record.h"
#include "core/thread.h"
#include "gui/gui_i.h"
#include "test_util.h"

namespace gui_test {

inline ToviPubSub* input_hub;
inline int commits;

inline Gui* make_gui() {
    input_hub = tovi_pubsub_alloc();
    tovi_record_create(RECORD_INPUT_EVENTS, input_hub);
    canvas_set_display_setup(canvas_display_setup_null);
    Gui* gui = gui_alloc();
    commits = 0;
    canvas_add_framebuffer_callback(gui->canvas, [](uint8_t*, size_t, CanvasOrientation, void*) { commits++; },
                                    nullptr);
    tovi_thread_flags_clear(0x7FFFFFFF);
    return gui;
}

inline InputEvent event(InputKey key, InputType type, uint32_t counter = 1, uint32_t source = 0) {
    InputEvent e{};
    e.sequence_counter = counter;
    e.sequence_source = source;
    e.key = key;
    e.type = type;
    return e;
}

inline bool draw_requested() {
    return tovi_thread_flags_get() & GUI_THREAD_FLAG_DRAW;
}

inline const char* const key_letters = "UDRLOB";
inline const char* const type_letters = "prslR";

// Records "<name>:<key><type>" for every event a view port receives.
inline std::string received;
inline void record_input(InputEvent* e, void* name) {
    received += std::string((const char*)name) + ":" + key_letters[e->key] + type_letters[e->type] + " ";
}

inline ViewPort* named_view_port(const char* name) {
    ViewPort* vp = view_port_alloc();
    view_port_input_callback_set(vp, record_input, (void*)name);
    return vp;
}

} // namespace gui_test
