// DMA controllers and the request multiplexer, backed by the DMA model.
#include "dma_model.h"
#include "exti_model.h"
#include "ll/ll_dma.h"

namespace {

using namespace sim::dma_reg;

// Turns the enum into the model's controller index; a value other than `LlDma1` selects index 1.
uint32_t controller(LlDma dma) {
    return dma == LlDma1 ? 0 : 1;
}

// Read-modify-write of one channel's control register. Clearing comes before setting, so a bit
// named in both masks ends up set; the models are settled after the write, so callers need not do
// it.
void update_ccr(LlDma dma, uint32_t channel, uint32_t set, uint32_t clear) {
    auto& c = sim::dma().channel(controller(dma), channel);
    sim::dma().write_ccr(controller(dma), channel, (c.ccr & ~clear) | set);
    sim::settle();
}

// Encodes widths of 1, 2 and 4 bytes as 0, 1 and 2. Another width falls back to 0, the byte
// setting.
uint32_t size_code(uint8_t bytes) {
    return bytes == 4 ? 2 : bytes == 2 ? 1 : 0;
}

} // namespace

extern "C" {

void ll_dma_configure(LlDma dma, uint32_t channel, const LlDmaConfig* config) {
    // Only the enable bit and the three interrupt enables survive from the old control word.
    // Direction, circular mode, increments, sizes and priority are rebuilt from zero, so no
    // setting of an earlier transfer leaks into this one.
    uint32_t ccr = sim::dma().channel(controller(dma), channel).ccr & (CCR_EN | CCR_TCIE | CCR_HTIE | CCR_TEIE);
    if(config->direction == LlDmaDirectionMemoryToPeriph) ccr |= CCR_DIR;
    if(config->circular) ccr |= CCR_CIRC;
    if(config->periph_increment) ccr |= CCR_PINC;
    if(config->memory_increment) ccr |= CCR_MINC;
    ccr |= size_code(config->periph_size) << CCR_PSIZE_SHIFT;
    ccr |= size_code(config->memory_size) << CCR_MSIZE_SHIFT;
    ccr |= static_cast<uint32_t>(config->priority) << CCR_PL_SHIFT;
    sim::dma().write_cpar(controller(dma), channel, config->periph_address);
    sim::dma().write_cmar(controller(dma), channel, config->memory_address);
    sim::dma().write_cndtr(controller(dma), channel, config->count);
    sim::dma().write_request(controller(dma), channel, config->request);
    // The control word goes last, once the addresses, count and request are in place, because it
    // may carry a kept enable bit.
    sim::dma().write_ccr(controller(dma), channel, ccr);
}

void ll_dma_deinit(LlDma dma, uint32_t channel) {
    // Clearing the control word first drops the enable bit before the count and addresses are
    // zeroed.
    sim::dma().write_ccr(controller(dma), channel, 0);
    sim::dma().write_cndtr(controller(dma), channel, 0);
    sim::dma().write_cpar(controller(dma), channel, 0);
    sim::dma().write_cmar(controller(dma), channel, 0);
    sim::dma().write_request(controller(dma), channel, 0);
    // Each channel has four flag bits and channels count from 1, so channel 3 clears 0xF << 8 =
    // 0xF00. Channel 0 is not valid: its shift would be out of range.
    sim::dma().write_ifcr(controller(dma), 0xFu << ((channel - 1) * 4));
}

void ll_dma_enable_channel(LlDma dma, uint32_t channel) {
    update_ccr(dma, channel, CCR_EN, 0);
}

void ll_dma_disable_channel(LlDma dma, uint32_t channel) {
    update_ccr(dma, channel, 0, CCR_EN);
}

bool ll_dma_is_enabled_channel(LlDma dma, uint32_t channel) {
    return sim::dma().channel(controller(dma), channel).ccr & CCR_EN;
}

uint32_t ll_dma_get_count(LlDma dma, uint32_t channel) {
    return sim::dma().channel(controller(dma), channel).cndtr;
}

void ll_dma_enable_it_tc(LlDma dma, uint32_t channel) {
    update_ccr(dma, channel, CCR_TCIE, 0);
}

void ll_dma_disable_it_tc(LlDma dma, uint32_t channel) {
    update_ccr(dma, channel, 0, CCR_TCIE);
}

bool ll_dma_is_enabled_it_tc(LlDma dma, uint32_t channel) {
    return sim::dma().channel(controller(dma), channel).ccr & CCR_TCIE;
}

// Uses the same four-bit spacing: the flag of channel 2 is `ISR_TCIF` shifted left by 4.
bool ll_dma_is_active_flag_tc(LlDma dma, uint32_t channel) {
    return sim::dma().isr(controller(dma)) & (ISR_TCIF << ((channel - 1) * 4));
}

void ll_dma_clear_flag_tc(LlDma dma, uint32_t channel) {
    // The channel's global flag is cleared together with transfer-complete; the half-transfer and
    // error flags are not in the mask.
    sim::dma().write_ifcr(controller(dma), (ISR_TCIF | ISR_GIF) << ((channel - 1) * 4));
}

bool ll_dma_is_active_flag_te(LlDma dma, uint32_t channel) {
    return sim::dma().isr(controller(dma)) & (ISR_TEIF << ((channel - 1) * 4));
}

} // extern "C"
