// Memory protection unit.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LlMpuAccessNone = 0,
    LlMpuAccessReadOnly = 1,
} LlMpuAccess;

void ll_mpu_enable(void);
void ll_mpu_disable(void);
// base: 32-byte aligned; size_code: region size = 2^(size_code + 1) bytes.
void ll_mpu_set_region(uint32_t region, uint32_t base, uint32_t size_code, LlMpuAccess access);

#ifdef __cplusplus
}
#endif
