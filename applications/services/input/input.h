// Button events of the input service, published on the record "input_events".
#pragma once

#include <stdint.h>

#include "tovi_hal_keys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_INPUT_EVENTS "input_events"

typedef enum : uint8_t {
    InputTypePress = 0,
    InputTypeRelease = 1,
    InputTypeShort = 2,
    InputTypeLong = 3,
    InputTypeRepeat = 4,
    InputTypeMAX = 5,
} InputType;

typedef struct {
    union {
        uint32_t sequence;
        struct {
            uint32_t sequence_source : 2;   // 0: made from the buttons
            uint32_t sequence_counter : 30; // the same for every event of one press
        };
    };
    InputKey key;
    InputType type;
} InputEvent;

// Key and type names for logs: the board's pin name of the key ("Unknown" without one) and
// "Press", "Release", "Short", "Long", "Repeat" ("Unknown" otherwise).
const char* input_get_key_name(InputKey key);
const char* input_get_type_name(InputType type);

// The service's thread body: publishes every button event on the record "input_events"
// (a ToviPubSub* whose messages are const InputEvent*). Never returns.
int32_t input_srv(void* p);

#ifdef __cplusplus
}
#endif
