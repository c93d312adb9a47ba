// The core runtime's start-up.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void tovi_init(void);
void tovi_run(void);
[[noreturn]] void tovi_background(void);

#ifdef __cplusplus
}
#endif
