// Until the lights module drives the LED chip: a light sequence that the firmware shows is
// recorded here, where the simulator and tests can see it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void ll_light_record_sequence(const char* sequence);

#ifdef __cplusplus
}
#endif
