// The board's six buttons, as the pin table and the input service name them.
#pragma once

#include <stdint.h>

typedef enum : uint8_t {
    InputKeyUp = 0,
    InputKeyDown = 1,
    InputKeyRight = 2,
    InputKeyLeft = 3,
    InputKeyOk = 4,
    InputKeyBack = 5,
    InputKeyMAX = 6,
} InputKey;
