// DMA controllers 1 and 2 (channels 1-7 each) and the request multiplexer in front of them.
// Addresses are bus addresses: on the device 32 bits wide, in the simulation the host's.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LlDma1 = 0,
    LlDma2 = 1,
} LlDma;

// Request lines of the multiplexer.
#define LL_DMAMUX_REQ_SPI1_RX 6u
#define LL_DMAMUX_REQ_SPI1_TX 7u
#define LL_DMAMUX_REQ_SPI2_RX 8u
#define LL_DMAMUX_REQ_SPI2_TX 9u

typedef enum {
    LlDmaDirectionPeriphToMemory = 0,
    LlDmaDirectionMemoryToPeriph = 1,
} LlDmaDirection;

typedef enum {
    LlDmaPriorityLow = 0,
    LlDmaPriorityMedium = 1,
    LlDmaPriorityHigh = 2,
    LlDmaPriorityVeryHigh = 3,
} LlDmaPriority;

typedef struct {
    uintptr_t periph_address;
    uintptr_t memory_address;
    LlDmaDirection direction;
    bool circular;
    bool periph_increment;
    bool memory_increment;
    uint8_t periph_size; // bytes per item: 1, 2, 4
    uint8_t memory_size;
    uint32_t count;
    LlDmaPriority priority;
    uint32_t request;
} LlDmaConfig;

// Channels are numbered 1-7. The channel must be disabled to be configured.
void ll_dma_configure(LlDma dma, uint32_t channel, const LlDmaConfig* config);
void ll_dma_deinit(LlDma dma, uint32_t channel);
void ll_dma_enable_channel(LlDma dma, uint32_t channel);
void ll_dma_disable_channel(LlDma dma, uint32_t channel);
bool ll_dma_is_enabled_channel(LlDma dma, uint32_t channel);
uint32_t ll_dma_get_count(LlDma dma, uint32_t channel);
void ll_dma_enable_it_tc(LlDma dma, uint32_t channel);
void ll_dma_disable_it_tc(LlDma dma, uint32_t channel);
bool ll_dma_is_enabled_it_tc(LlDma dma, uint32_t channel);
bool ll_dma_is_active_flag_tc(LlDma dma, uint32_t channel);
void ll_dma_clear_flag_tc(LlDma dma, uint32_t channel);
bool ll_dma_is_active_flag_te(LlDma dma, uint32_t channel);

#ifdef __cplusplus
}
#endif
