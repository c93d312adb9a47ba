#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Clocks the DMA controllers and their request multiplexer.
void tovi_hal_dma_init_early(void);

#ifdef __cplusplus
}
#endif
