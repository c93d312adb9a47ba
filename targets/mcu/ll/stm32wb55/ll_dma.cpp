// DMA1 and DMA2 (channels 1-7) and the request multiplexer in front of them: DMAMUX1 channel
// (controller index x 7) + channel - 1 feeds each DMA channel.
#include "ll/ll_dma.h"
#include "ll_regs.h"

namespace {

// Channels count from 1, so channel 3 lies two strides after channel 1. Channel 0 would wrap to an
// address below the channel registers.
uintptr_t ch(LlDma d, uint32_t channel, uintptr_t offset) {
    return (d == LlDma1 ? dma::kDma1 : dma::kDma2) + offset + dma::kChannelStride * (channel - 1u);
}

// The flag registers are shared by all channels of a controller, so no stride is added; shift
// selects the channel within the word.
uintptr_t flags(LlDma d, uintptr_t offset) {
    return (d == LlDma1 ? dma::kDma1 : dma::kDma2) + offset;
}

// Each channel owns four neighbouring flag bits: channel 3 starts at bit 8.
uint32_t shift(uint32_t channel) {
    return 4u * (channel - 1u);
}

// DMA2 follows the seven DMA1 entries: its channel 3 has index 7 + 3 - 1 = 9, which is 36 bytes
// past the base.
uintptr_t mux(LlDma d, uint32_t channel) {
    uint32_t index = (d == LlDma1 ? 0u : dma::kChannels) + channel - 1u;
    return dmamux::kBase + 4u * index;
}

// Sizes other than 2 and 4 fall back to code 0, a byte.
uint32_t size_code(uint8_t bytes) {
    return bytes == 4 ? 2u : bytes == 2 ? 1u : 0u;
}

} // namespace

extern "C" {

void ll_dma_configure(LlDma d, uint32_t channel, const LlDmaConfig* config) {
    // Carries over the enable and interrupt bits and rebuilds the rest from the config. Nothing
    // here switches the channel off, so it must already be disabled for the hardware to accept the
    // new addresses and count.
    uint32_t ccr = reg::read(ch(d, channel, dma::CCR)) & (dma::CCR_EN | dma::CCR_TCIE | dma::CCR_HTIE | dma::CCR_TEIE);
    if(config->direction == LlDmaDirectionMemoryToPeriph) ccr |= dma::CCR_DIR;
    if(config->circular) ccr |= dma::CCR_CIRC;
    if(config->periph_increment) ccr |= dma::CCR_PINC;
    if(config->memory_increment) ccr |= dma::CCR_MINC;
    ccr |= size_code(config->periph_size) << dma::CCR_PSIZE_POS;
    ccr |= size_code(config->memory_size) << dma::CCR_MSIZE_POS;
    ccr |= static_cast<uint32_t>(config->priority) << dma::CCR_PL_POS;
    reg::write(ch(d, channel, dma::CPAR), static_cast<uint32_t>(config->periph_address));
    reg::write(ch(d, channel, dma::CMAR), static_cast<uint32_t>(config->memory_address));
    // The counter is 16 bits wide, so a count of 65536 would be written as 0.
    reg::write(ch(d, channel, dma::CNDTR), config->count & 0xFFFFu);
    // Replaces only the request number and leaves the other bits of the multiplexer channel as
    // they are.
    reg::field(mux(d, channel), 0, dmamux::CCR_DMAREQ_ID_WIDTH, config->request);
    // Written last, once addresses, count and request are in place.
    reg::write(ch(d, channel, dma::CCR), ccr);
}

void ll_dma_deinit(LlDma d, uint32_t channel) {
    // Disabled first: the other registers are writable only then.
    reg::write(ch(d, channel, dma::CCR), 0);
    reg::write(ch(d, channel, dma::CNDTR), 0);
    reg::write(ch(d, channel, dma::CPAR), 0);
    reg::write(ch(d, channel, dma::CMAR), 0);
    reg::write(mux(d, channel), 0);
    // Clears all four flags of the channel, so its next user does not find an old completion or
    // error. For channel 2 the mask is 0xF0.
    reg::write(flags(d, dma::IFCR), 0xFu << shift(channel));
}

void ll_dma_enable_channel(LlDma d, uint32_t channel) {
    reg::set(ch(d, channel, dma::CCR), dma::CCR_EN);
}

void ll_dma_disable_channel(LlDma d, uint32_t channel) {
    reg::clear(ch(d, channel, dma::CCR), dma::CCR_EN);
}

bool ll_dma_is_enabled_channel(LlDma d, uint32_t channel) {
    return reg::any(ch(d, channel, dma::CCR), dma::CCR_EN);
}

// Gives the transfers still to go, not those done: the hardware counts down from the configured
// count and, in circular mode, reloads it.
uint32_t ll_dma_get_count(LlDma d, uint32_t channel) {
    return reg::read(ch(d, channel, dma::CNDTR)) & 0xFFFFu;
}

void ll_dma_enable_it_tc(LlDma d, uint32_t channel) {
    reg::set(ch(d, channel, dma::CCR), dma::CCR_TCIE);
}

void ll_dma_disable_it_tc(LlDma d, uint32_t channel) {
    reg::clear(ch(d, channel, dma::CCR), dma::CCR_TCIE);
}

bool ll_dma_is_enabled_it_tc(LlDma d, uint32_t channel) {
    return reg::any(ch(d, channel, dma::CCR), dma::CCR_TCIE);
}

bool ll_dma_is_active_flag_tc(LlDma d, uint32_t channel) {
    return reg::any(flags(d, dma::ISR), dma::ISR_TCIF << shift(channel));
}

void ll_dma_clear_flag_tc(LlDma d, uint32_t channel) {
    // Ones clear and zeros do nothing, so a plain write leaves the other channels alone; a
    // read-modify-write is not needed.
    reg::write(flags(d, dma::IFCR), (dma::ISR_TCIF | dma::ISR_GIF) << shift(channel));
}

bool ll_dma_is_active_flag_te(LlDma d, uint32_t channel) {
    return reg::any(flags(d, dma::ISR), dma::ISR_TEIF << shift(channel));
}

} // extern "C"
