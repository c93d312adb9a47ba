// Key and type names for the GUI's log lines until the input service supplies its own
// (its definitions take precedence).
#include "input/input.h"

extern "C" __attribute__((weak)) const char* input_get_key_name(InputKey key) {
    static const char* const names[InputKeyMAX] = {"Up", "Down", "Right", "Left", "OK", "Back"};
    return key < InputKeyMAX ? names[key] : "Unknown";
}

extern "C" __attribute__((weak)) const char* input_get_type_name(InputType type) {
    static const char* const names[InputTypeMAX] = {"Press", "Release", "Short", "Long", "Repeat"};
    return type < InputTypeMAX ? names[type] : "Unknown";
}
