/*
 * Declares the two C-linkage start-up functions, of which Reset_Handler does not return.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

[[noreturn]] void Reset_Handler(void);
void SystemInit(void);

#ifdef __cplusplus
}
#endif
