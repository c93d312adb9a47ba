// The light record exists for the simulator and tests to watch; the device shows the light.
#include "ll/ll_light_record.h"

extern "C" void ll_light_record_sequence(const char*) {
}
