/*
 * Moves bytes over SPI buses shared by several devices, either by polling or by DMA. Acquire locks
 * the bus and makes one handle current; the transfer functions insist on that handle, and release
 * undoes the steps in reverse. Bus and device specifics sit behind the callbacks of the bus and
 * the handle, which get an event for each step. DMA transfers share one pair of channels among all
 * buses, so a semaphore lets one run at a time, while a second one carries the completion from the
 * interrupt to the waiting thread.
 */
#include "tovi_hal_spi.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/semaphore.h"
#include "ll/ll_dma.h"
#include "tovi_hal_interrupt.h"
#include "tovi_hal_power.h"

#define TAG "ToviHalSpi"

#define SPI_DMA LlDma2
#define SPI_DMA_RX_CHANNEL 6u
#define SPI_DMA_TX_CHANNEL 7u
#define SPI_IDLE_BYTE 0xFFu

// Held for a whole DMA transfer, since SPI1 and SPI2 use the same two channels.
static ToviSemaphore* spi_dma_lock = NULL;
// Free between transfers. A transfer takes it before the start, and the interrupt gives it back
// when the last byte is done.
static ToviSemaphore* spi_dma_completed = NULL;
// The source of the idle bytes a receive-only transfer clocks out.
static const uint8_t spi_dma_idle_byte = SPI_IDLE_BYTE;

void tovi_hal_spi_dma_init(void) {
    spi_dma_lock = tovi_semaphore_alloc(1, 1);
    spi_dma_completed = tovi_semaphore_alloc(1, 1);
}

void tovi_hal_spi_bus_init(ToviHalSpiBus* bus) {
    tovi_check(bus);
    bus->callback(bus, ToviHalSpiBusEventInit);
}

void tovi_hal_spi_bus_deinit(ToviHalSpiBus* bus) {
    tovi_check(bus);
    bus->callback(bus, ToviHalSpiBusEventDeinit);
}

void tovi_hal_spi_bus_handle_init(const ToviHalSpiBusHandle* handle) {
    tovi_check(handle);
    handle->callback(handle, ToviHalSpiBusHandleEventInit);
}

void tovi_hal_spi_bus_handle_deinit(const ToviHalSpiBusHandle* handle) {
    tovi_check(handle);
    handle->callback(handle, ToviHalSpiBusHandleEventDeinit);
}

// Has to be paired with release by the same handle; a nested acquire of the same bus is not
// provided for, as `current_handle` must be NULL here.
void tovi_hal_spi_acquire(const ToviHalSpiBusHandle* handle) {
    tovi_check(handle);

    tovi_hal_power_insomnia_enter();

    // The lock comes first, so that `current_handle` is looked at and changed only by the holder
    // of the bus. The handle is activated last, on a bus that is already active.
    handle->bus->callback(handle->bus, ToviHalSpiBusEventLock);
    handle->bus->callback(handle->bus, ToviHalSpiBusEventActivate);

    tovi_check(handle->bus->current_handle == NULL);
    handle->bus->current_handle = handle;
    handle->callback(handle, ToviHalSpiBusHandleEventActivate);
}

void tovi_hal_spi_release(const ToviHalSpiBusHandle* handle) {
    tovi_check(handle);
    tovi_check(handle->bus->current_handle == handle);

    // The device is deactivated while the bus still works, and the unlock waits until
    // `current_handle` is cleared, or the next acquire would fail its check.
    handle->callback(handle, ToviHalSpiBusHandleEventDeactivate);
    handle->bus->current_handle = NULL;

    handle->bus->callback(handle->bus, ToviHalSpiBusEventDeactivate);
    handle->bus->callback(handle->bus, ToviHalSpiBusEventUnlock);

    tovi_hal_power_insomnia_exit();
}

// Brings the bus to rest after a transfer. An empty transmit FIFO does not mean the last byte has
// left the shift register, hence the wait for the busy flag; only then can no more bytes arrive,
// and the receive FIFO is emptied for the next transfer.
static void tovi_hal_spi_bus_end_txrx(const ToviHalSpiBusHandle* handle) {
    LlSpi spi = handle->bus->spi;
    while(ll_spi_tx_fifo_level(spi) != 0) {
    }
    while(ll_spi_is_busy(spi)) {
    }
    while(ll_spi_rx_fifo_level(spi) != 0) {
        (void)ll_spi_read8(spi);
    }
}

// Sends without reading the answers, so the receive side may overrun meanwhile. The timeout is not
// used: the call polls until the last byte is out, and then returns true.
bool tovi_hal_spi_bus_tx(const ToviHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    tovi_check(handle);
    tovi_check(handle->bus->current_handle == handle);
    tovi_check(buffer);
    tovi_check(size > 0);
    LlSpi spi = handle->bus->spi;

    while(size > 0) {
        if(ll_spi_is_txe(spi)) {
            ll_spi_write8(spi, *buffer++);
            size--;
        }
    }

    tovi_hal_spi_bus_end_txrx(handle);
    // What came back was not read: clear the overrun it left (data, then status).
    (void)ll_spi_read8(spi);
    (void)ll_spi_read_status(spi);
    return true;
}

// Either buffer may be NULL: without `tx_buffer` idle bytes are sent, without `rx_buffer` the
// answers are dropped. The timeout is not used here either.
bool tovi_hal_spi_bus_trx(const ToviHalSpiBusHandle* handle, const uint8_t* tx_buffer, uint8_t* rx_buffer,
                          size_t size, uint32_t timeout) {
    (void)timeout;
    tovi_check(handle);
    tovi_check(handle->bus->current_handle == handle);
    tovi_check(size > 0);
    LlSpi spi = handle->bus->spi;

    for(size_t i = 0; i < size; i++) {
        while(!ll_spi_is_txe(spi)) {
        }
        ll_spi_write8(spi, tx_buffer ? tx_buffer[i] : (uint8_t)SPI_IDLE_BYTE);
        // Waiting for each answer before the next write keeps one byte under way at a time, so the
        // receive FIFO cannot overrun.
        while(!ll_spi_is_rxne(spi)) {
        }
        uint8_t byte = ll_spi_read8(spi);
        if(rx_buffer) rx_buffer[i] = byte;
    }

    tovi_hal_spi_bus_end_txrx(handle);
    return true;
}

static void spi_dma_isr(void* context) {
    (void)context;
    // Flag and interrupt enable are both tested, because in an exchange the transmit channel
    // completes as well, with its interrupt off. Only the receive channel may then release the
    // semaphore: it holds a single count, and a second release would fail the check.
    if(ll_dma_is_active_flag_tc(SPI_DMA, SPI_DMA_RX_CHANNEL) && ll_dma_is_enabled_it_tc(SPI_DMA, SPI_DMA_RX_CHANNEL)) {
        ll_dma_clear_flag_tc(SPI_DMA, SPI_DMA_RX_CHANNEL);
        tovi_check(tovi_semaphore_release(spi_dma_completed) == ToviStatusOk);
    }
    if(ll_dma_is_active_flag_tc(SPI_DMA, SPI_DMA_TX_CHANNEL) && ll_dma_is_enabled_it_tc(SPI_DMA, SPI_DMA_TX_CHANNEL)) {
        ll_dma_clear_flag_tc(SPI_DMA, SPI_DMA_TX_CHANNEL);
        tovi_check(tovi_semaphore_release(spi_dma_completed) == ToviStatusOk);
    }
}

// Sets up one channel for single bytes, so `size` is also the transfer count. The peripheral
// address stays on the data register; with `memory_increment` false the same memory byte is used
// `size` times.
static void spi_dma_configure(uint32_t channel, LlDmaDirection direction, uintptr_t periph, uintptr_t memory,
                              bool memory_increment, size_t size, uint32_t request) {
    LlDmaConfig config = {
        .periph_address = periph,
        .memory_address = memory,
        .direction = direction,
        .circular = false,
        .periph_increment = false,
        .memory_increment = memory_increment,
        .periph_size = 1,
        .memory_size = 1,
        .count = (uint32_t)size,
        .priority = LlDmaPriorityMedium,
        .request = request,
    };
    ll_dma_configure(SPI_DMA, channel, &config);
}

// Sends and receives by DMA while the calling thread sleeps. Without `rx_buffer` only the transmit
// channel is used. Returns false when the completion does not come within `timeout_ms`; the
// clean-up below is the same in both cases.
bool tovi_hal_spi_bus_trx_dma(const ToviHalSpiBusHandle* handle, uint8_t* tx_buffer, uint8_t* rx_buffer, size_t size,
                              uint32_t timeout_ms) {
    tovi_check(handle);
    tovi_check(handle->bus->current_handle == handle);
    tovi_check(size > 0);

    // Before the scheduler runs there is nobody to hand the wait to.
    if(!tovi_kernel_is_running()) return tovi_hal_spi_bus_trx(handle, tx_buffer, rx_buffer, size, timeout_ms);

    tovi_check(tovi_semaphore_acquire(spi_dma_lock, ToviWaitForever) == ToviStatusOk);

    LlSpi spi = handle->bus->spi;
    uint32_t request_tx = 0;
    uint32_t request_rx = 0;
    if(spi == LlSpi1) {
        request_tx = LL_DMAMUX_REQ_SPI1_TX;
        request_rx = LL_DMAMUX_REQ_SPI1_RX;
    } else if(spi == LlSpi2) {
        request_tx = LL_DMAMUX_REQ_SPI2_TX;
        request_rx = LL_DMAMUX_REQ_SPI2_RX;
    } else {
        tovi_crash("Unsupported SPI bus");
    }

    uintptr_t data_register = ll_spi_data_address(spi);
    // Remembered so that the end switches off only the requests this transfer switched on.
    bool dma_tx_was_enabled = ll_spi_is_enabled_dma_tx(spi);
    bool dma_rx_was_enabled = ll_spi_is_enabled_dma_rx(spi);
    bool exchange = rx_buffer != NULL;
    // An exchange ends with the receive channel, because the last answer arrives after the last
    // byte was handed to the transmitter. A pure send has only the transmit channel to wait for.
    uint32_t completing = exchange ? SPI_DMA_RX_CHANNEL : SPI_DMA_TX_CHANNEL;

    // Without a transmit buffer the channel repeats one idle byte instead of reading from nowhere.
    uintptr_t tx_source = tx_buffer ? (uintptr_t)tx_buffer : (uintptr_t)&spi_dma_idle_byte;
    bool tx_increment = tx_buffer != NULL;
    if(!exchange) {
        spi_dma_configure(SPI_DMA_TX_CHANNEL, LlDmaDirectionMemoryToPeriph, data_register, tx_source, tx_increment,
                          size, request_tx);
        // A completion flag left from an earlier transfer would raise the interrupt as soon as it
        // is enabled.
        ll_dma_clear_flag_tc(SPI_DMA, SPI_DMA_TX_CHANNEL);
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdDma2Ch7, spi_dma_isr, NULL);
        if(!dma_tx_was_enabled) ll_spi_enable_dma_tx(spi);
    } else {
        spi_dma_configure(SPI_DMA_TX_CHANNEL, LlDmaDirectionMemoryToPeriph, data_register, tx_source, tx_increment,
                          size, request_tx);
        spi_dma_configure(SPI_DMA_RX_CHANNEL, LlDmaDirectionPeriphToMemory, data_register, (uintptr_t)rx_buffer, true,
                          size, request_rx);
        ll_dma_clear_flag_tc(SPI_DMA, SPI_DMA_RX_CHANNEL);
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdDma2Ch6, spi_dma_isr, NULL);
        if(!dma_rx_was_enabled) ll_spi_enable_dma_rx(spi);
        if(!dma_tx_was_enabled) ll_spi_enable_dma_tx(spi);
    }

    // Normally free: taken here so that only the interrupt can give it back.
    tovi_check(tovi_semaphore_acquire(spi_dma_completed, timeout_ms) == ToviStatusOk);

    ll_dma_enable_it_tc(SPI_DMA, completing);
    // The receive channel has to be ready before the transmit channel starts the clock, or the
    // first answers would find no reader.
    if(exchange) ll_dma_enable_channel(SPI_DMA, SPI_DMA_RX_CHANNEL);
    ll_dma_enable_channel(SPI_DMA, SPI_DMA_TX_CHANNEL);

    bool result = true;
    // The semaphore was taken above, so this second acquire blocks until the interrupt releases it
    // or the time runs out.
    if(tovi_semaphore_acquire(spi_dma_completed, timeout_ms) != ToviStatusOk) {
        TOVI_LOG_E(TAG, "DMA timeout\r\n");
        result = false;
    }
    // Leaves the semaphore free for the next transfer, after a completion as well as after a
    // timeout.
    tovi_semaphore_release(spi_dma_completed);

    ll_dma_disable_it_tc(SPI_DMA, completing);
    ll_dma_disable_channel(SPI_DMA, SPI_DMA_TX_CHANNEL);
    if(exchange) ll_dma_disable_channel(SPI_DMA, SPI_DMA_RX_CHANNEL);
    if(!dma_tx_was_enabled) ll_spi_disable_dma_tx(spi);
    if(exchange && !dma_rx_was_enabled) ll_spi_disable_dma_rx(spi);
    if(exchange) {
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdDma2Ch6, NULL, NULL);
        ll_dma_deinit(SPI_DMA, SPI_DMA_RX_CHANNEL);
    } else {
        tovi_hal_interrupt_set_isr(ToviHalInterruptIdDma2Ch7, NULL, NULL);
    }
    ll_dma_deinit(SPI_DMA, SPI_DMA_TX_CHANNEL);

    // The transmit channel finishes when the last byte is in the FIFO, not on the wire, so the bus
    // has to drain before the caller may release the device.
    tovi_hal_spi_bus_end_txrx(handle);

    tovi_check(tovi_semaphore_release(spi_dma_lock) == ToviStatusOk);
    return result;
}
