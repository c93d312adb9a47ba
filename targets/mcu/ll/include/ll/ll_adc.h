// The analog-to-digital converter.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LlAdc1 = 0,
} LlAdc;

#ifdef __cplusplus
}
#endif
