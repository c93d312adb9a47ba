/*
 * Drives an SD card over SPI, from single bytes through command frames up to block reads and
 * writes that recover from failures. A public call first takes the bus, which sets the handle that
 * the byte-level helpers use, and gives it back before it returns. Initialisation runs on the slow
 * bus and finds out how the card is addressed; transfers and register reads then run on the fast
 * bus and rely on that result. Single-block reads go through the sector cache, which is emptied on
 * each initialisation and invalidated before a write. When a transfer fails, the card is
 * initialised again and the whole transfer repeated while the card stays inserted.
 */
#include "tovi_hal_sd.h"

#include <string.h>

#include "../fatfs/sector_cache.h"
#include "core/check.h"
#include "core/kernel.h"
#include "tovi_hal_cortex.h"
#include "tovi_hal_gpio.h"
#include "tovi_hal_power_rail.h"
#include "tovi_hal_resources.h"
#include "tovi_hal_spi.h"
#include "tovi_hal_spi_config.h"

#define SD_BLOCK_SIZE 512u
#define SD_MAX_MOUNT_RETRY_COUNT 10u
#define SD_INIT_ATTEMPTS 128u
#define SD_COMMAND_RETRIES 100u
#define SD_TIMEOUT_US 1000000u
#define SD_DMA_TIMEOUT_MS 2000u
#define SD_DUMMY_BYTE 0xFFu
#define SD_CS_SETTLE_US 10u

#define SD_TOKEN_START_DATA_SINGLE_BLOCK_READ 0xFEu
#define SD_R1_IDLE 0x01u
#define SD_R1_ILLEGAL_COMMAND 0x04u
#define SD_OCR_CCS 0x40u // OCR bit 30, in the first OCR byte
#define SD_HCS 0x40000000u

typedef struct {
    uint8_t r1, r2, r3, r4, r5;
} SdSpiCmdAnswer;

typedef enum {
    SdSpiCmdAnswerTypeR1 = 0,
    SdSpiCmdAnswerTypeR1B = 1,
    SdSpiCmdAnswerTypeR2 = 2,
    SdSpiCmdAnswerTypeR3 = 3,
    SdSpiCmdAnswerTypeR4R5 = 4,
    SdSpiCmdAnswerTypeR7 = 5,
} SdSpiCmdAnswerType;

typedef enum {
    SD_CMD0_GO_IDLE_STATE = 0,
    SD_CMD8_SEND_IF_COND = 8,
    SD_CMD9_SEND_CSD = 9,
    SD_CMD10_SEND_CID = 10,
    SD_CMD13_SEND_STATUS = 13,
    SD_CMD16_SET_BLOCKLEN = 16,
    SD_CMD17_READ_SINGLE_BLOCK = 17,
    SD_CMD24_WRITE_SINGLE_BLOCK = 24,
    SD_CMD41_SD_APP_OP_COND = 41,
    SD_CMD55_APP_CMD = 55,
    SD_CMD58_READ_OCR = 58,
} SdSpiCmd;

typedef enum {
    SdSpiDataResponceOK = 0x05,
} SdSpiDataResponce;

// Set only between sd_acquire and sd_release. The byte-level helpers dereference it without a
// check, so they must run inside that pair.
static const ToviHalSpiBusHandle* tovi_hal_sd_spi_handle = NULL;
// Set by a successful initialisation attempt and read by the transfers and tovi_hal_sd_info. True
// means commands take block numbers and the CSD has the high-capacity layout; false means byte
// addresses and the older layout.
static bool sd_high_capacity = false;

// Byte level; the handle is acquired.

static void sd_spi_select_card(void) {
    tovi_hal_gpio_write(tovi_hal_sd_spi_handle->cs, false);
    tovi_delay_us(SD_CS_SETTLE_US);
}

static void sd_spi_deselect_card(void) {
    tovi_delay_us(SD_CS_SETTLE_US);
    tovi_hal_gpio_write(tovi_hal_sd_spi_handle->cs, true);
}

// SPI receives only while it sends, so a dummy 0xFF goes out for each byte read, which also keeps
// the data line to the card high. A failed transfer ends in the check and is not reported to the
// caller.
static uint8_t sd_spi_read_byte(void) {
    uint8_t tx = SD_DUMMY_BYTE;
    uint8_t rx = SD_DUMMY_BYTE;
    tovi_check(tovi_hal_spi_bus_trx(tovi_hal_sd_spi_handle, &tx, &rx, 1, SD_TIMEOUT_US));
    return rx;
}

static void sd_spi_write_byte(uint8_t byte) {
    tovi_check(tovi_hal_spi_bus_trx(tovi_hal_sd_spi_handle, &byte, NULL, 1, SD_TIMEOUT_US));
}

static void sd_spi_read_bytes(uint8_t* data, size_t size) {
    for(size_t i = 0; i < size; i++) data[i] = sd_spi_read_byte();
}

// The extra byte after chip select goes high gives the card eight more clocks, which it needs to
// let go of its data line.
static void sd_spi_deselect_card_and_purge(void) {
    sd_spi_deselect_card();
    (void)sd_spi_read_byte();
}

// The card may take a few bytes to answer, so up to eight are read until one differs from 0xFF. A
// silent card thus yields 0xFF, which callers see as an answer with all error bits set.
static uint8_t sd_spi_wait_for_data_and_read(void) {
    uint8_t byte = SD_DUMMY_BYTE;
    for(uint8_t i = 0; i < 8; i++) {
        byte = sd_spi_read_byte();
        if(byte != SD_DUMMY_BYTE) break;
    }
    return byte;
}

// Skips bytes until the wanted one arrives, for at most one second. The byte is tested before the
// timer, so at least one is read.
static ToviStatus sd_spi_wait_for_data(uint8_t value) {
    ToviHalCortexTimer timer = tovi_hal_cortex_timer_get(SD_TIMEOUT_US);
    for(;;) {
        if(sd_spi_read_byte() == value) return ToviStatusOk;
        if(tovi_hal_cortex_timer_is_expired(timer)) return ToviStatusErrorTimeout;
    }
}

// Sends the six-byte frame and reads as many answer bytes as the type calls for; bytes not read
// stay 0xFF. For R1, R2, R3 and R7 the card is still selected on return, so that a data phase can
// follow, and the caller must deselect it. Example: CMD17 for block 0x1234 goes out as 51 00 00 12
// 34 FF.
static SdSpiCmdAnswer sd_spi_send_cmd(SdSpiCmd cmd, uint32_t arg, uint8_t crc, SdSpiCmdAnswerType answer_type) {
    const uint8_t frame[6] = {
        (uint8_t)(0x40u | (uint8_t)cmd), (uint8_t)(arg >> 24), (uint8_t)(arg >> 16), (uint8_t)(arg >> 8),
        (uint8_t)arg, (uint8_t)(crc | 0x01u),
    };
    SdSpiCmdAnswer answer = {SD_DUMMY_BYTE, SD_DUMMY_BYTE, SD_DUMMY_BYTE, SD_DUMMY_BYTE, SD_DUMMY_BYTE};

    sd_spi_select_card();
    for(size_t i = 0; i < sizeof(frame); i++) sd_spi_write_byte(frame[i]);

    switch(answer_type) {
    case SdSpiCmdAnswerTypeR1:
        answer.r1 = sd_spi_wait_for_data_and_read();
        break;
    case SdSpiCmdAnswerTypeR1B:
        answer.r1 = sd_spi_wait_for_data_and_read();
        sd_spi_deselect_card();
        tovi_delay_us(1000);
        sd_spi_deselect_card();
        while(sd_spi_read_byte() != SD_DUMMY_BYTE) {
        }
        break;
    case SdSpiCmdAnswerTypeR2:
        answer.r1 = sd_spi_wait_for_data_and_read();
        answer.r2 = sd_spi_read_byte();
        break;
    case SdSpiCmdAnswerTypeR3:
    case SdSpiCmdAnswerTypeR7:
        answer.r1 = sd_spi_wait_for_data_and_read();
        answer.r2 = sd_spi_read_byte();
        answer.r3 = sd_spi_read_byte();
        answer.r4 = sd_spi_read_byte();
        answer.r5 = sd_spi_read_byte();
        break;
    default:
        break;
    }
    return answer;
}

// For commands without a data phase: it ends the selection that sd_spi_send_cmd leaves open.
static SdSpiCmdAnswer sd_spi_cmd_and_purge(SdSpiCmd cmd, uint32_t arg, uint8_t crc, SdSpiCmdAnswerType type) {
    SdSpiCmdAnswer answer = sd_spi_send_cmd(cmd, arg, crc, type);
    sd_spi_deselect_card_and_purge();
    return answer;
}

// CMD13 answers with two status bytes and both must be zero. A silent card gives 0xFF in both and
// counts as an error.
static ToviStatus sd_spi_get_card_state(void) {
    SdSpiCmdAnswer answer = sd_spi_cmd_and_purge(SD_CMD13_SEND_STATUS, 0, SD_DUMMY_BYTE, SdSpiCmdAnswerTypeR2);
    return (answer.r1 == 0 && answer.r2 == 0) ? ToviStatusOk : ToviStatusError;
}

// Asks for the status again and again for up to one second, so a card still busy after a transfer
// gets time to finish.
static ToviStatus sd_spi_wait_for_card_ready(void) {
    ToviHalCortexTimer timer = tovi_hal_cortex_timer_get(SD_TIMEOUT_US);
    for(;;) {
        if(sd_spi_get_card_state() == ToviStatusOk) return ToviStatusOk;
        if(tovi_hal_cortex_timer_is_expired(timer)) return ToviStatusErrorTimeout;
    }
}

// CMD55 then CMD41 with `arg` while the card stays idle. False when the rounds run out
// (the answer of the last allowed round does not count) or CMD55 misbehaves.
static bool sd_spi_app_op_cond(uint32_t arg, bool strict_cmd55, SdSpiCmdAnswer* last) {
    // CMD55 marks only the next command as an application command, so each round has to send it
    // again before CMD41.
    for(uint32_t sent = 0;;) {
        SdSpiCmdAnswer cmd55 = sd_spi_cmd_and_purge(SD_CMD55_APP_CMD, 0, SD_DUMMY_BYTE, SdSpiCmdAnswerTypeR1);
        if(strict_cmd55 && cmd55.r1 != SD_R1_IDLE) return false;
        *last = sd_spi_cmd_and_purge(SD_CMD41_SD_APP_OP_COND, arg, SD_DUMMY_BYTE, SdSpiCmdAnswerTypeR1);
        if(++sent >= SD_COMMAND_RETRIES) return false;
        if(last->r1 != SD_R1_IDLE) return true;
    }
}

// One pass of the start sequence: reset to idle with CMD0, tell card generations apart with CMD8,
// start up with CMD41 and, for newer cards, read the addressing mode with CMD58. sd_high_capacity
// changes only when the pass succeeds. On false the caller starts over from CMD0.
static bool sd_spi_init_attempt(void) {
    SdSpiCmdAnswer answer;
    for(uint32_t sent = 0;;) {
        answer = sd_spi_cmd_and_purge(SD_CMD0_GO_IDLE_STATE, 0, 0x95, SdSpiCmdAnswerTypeR1);
        // The count is tested before the answer, so an idle answer to the hundredth CMD0 still
        // fails the attempt.
        if(++sent >= SD_COMMAND_RETRIES) return false;
        if(answer.r1 == SD_R1_IDLE) break;
    }

    // CMD0 and CMD8 carry real checksums because the card checks them even in SPI mode. The other
    // commands send 0xFF in that place.
    answer = sd_spi_cmd_and_purge(SD_CMD8_SEND_IF_COND, 0x1AA, 0x87, SdSpiCmdAnswerTypeR7);
    // A silent card reads as 0xFF, which has this bit set too, so it also lands here. The test for
    // a zero answer below then turns it away.
    if(answer.r1 & SD_R1_ILLEGAL_COMMAND) {
        // Version 1 card: byte addresses, no OCR query. Ready only when ACMD41 answers 0;
        // an error answer is a card that did not initialise.
        if(!sd_spi_app_op_cond(0, false, &answer)) return false;
        if(answer.r1 != 0) return false;
        sd_high_capacity = false;
        return true;
    }
    if(answer.r1 != SD_R1_IDLE) return false;

    if(!sd_spi_app_op_cond(SD_HCS, false, &answer)) return false;
    // A card that rejects the high-capacity argument is tried again without it. Here CMD55 must
    // answer idle, which also stops a silent card, whose 0xFF has the illegal-command bit set.
    if(answer.r1 & SD_R1_ILLEGAL_COMMAND) {
        if(!sd_spi_app_op_cond(0, true, &answer)) return false;
    }

    answer = sd_spi_cmd_and_purge(SD_CMD58_READ_OCR, 0, SD_DUMMY_BYTE, SdSpiCmdAnswerTypeR3);
    if(answer.r1 != 0) return false;
    // Must follow the end of CMD41, because the card reports its capacity bit validly only once
    // its power-up has finished.
    sd_high_capacity = (answer.r2 & SD_OCR_CCS) != 0;
    return true;
}

// Needs the bus held. Supply off comes first, then all lines are driven low for 250 ms so that the
// card really loses power. The pins go back to their SPI function before the supply returns, and
// the card gets 100 ms to start.
static void sd_spi_power_cycle(void) {
    const ToviHalSpiBusHandle* handle = tovi_hal_sd_spi_handle;
    tovi_hal_power_disable_external_3_3v();

    // Nothing may feed the card through its data lines while it is unpowered.
    tovi_hal_gpio_init_ex(handle->miso, GpioModeOutputPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFnUnused);
    tovi_hal_gpio_init_ex(handle->mosi, GpioModeOutputPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFnUnused);
    tovi_hal_gpio_init_ex(handle->sck, GpioModeOutputPushPull, GpioPullNo, GpioSpeedVeryHigh, GpioAltFnUnused);
    sd_spi_select_card();
    tovi_hal_gpio_write(handle->miso, false);
    tovi_hal_gpio_write(handle->mosi, false);
    tovi_hal_gpio_write(handle->sck, false);
    // The detect line has a pull-up in normal use and could feed the card as well, so it is held
    // low too.
    tovi_hal_gpio_init(&gpio_sdcard_cd, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
    tovi_hal_gpio_write(&gpio_sdcard_cd, false);

    tovi_delay_ms(250);

    sd_spi_deselect_card();
    tovi_hal_gpio_init_ex(handle->miso, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedVeryHigh, GpioAltFn5SPI2);
    tovi_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedVeryHigh, GpioAltFn5SPI2);
    tovi_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullUp, GpioSpeedVeryHigh, GpioAltFn5SPI2);
    // Turns the detect pin back into an input. Left driven low, it would make
    // tovi_hal_sd_is_present report a card even with the slot empty.
    tovi_hal_sd_presence_init();

    tovi_hal_power_enable_external_3_3v();
    tovi_delay_ms(100);
}

// Does not nest: a second call would replace the handle. tovi_hal_sd_init takes the bus itself, so
// call it only after sd_release.
static void sd_acquire(const ToviHalSpiBusHandle* handle) {
    tovi_hal_spi_acquire(handle);
    tovi_hal_sd_spi_handle = handle;
}

static void sd_release(void) {
    // The handle is copied first because the shared pointer is cleared while the bus is still
    // owned, and the release still needs it.
    const ToviHalSpiBusHandle* handle = tovi_hal_sd_spi_handle;
    tovi_hal_sd_spi_handle = NULL;
    tovi_hal_spi_release(handle);
}

// Reads block by block with one CMD17 each and stops at the first failure, leaving the blocks
// already read in the buffer. Each exit after CMD17 deselects the card, so the next command starts
// on a clean frame.
static ToviStatus sd_device_read(uint32_t* buffer, uint32_t sector, uint32_t count) {
    SdSpiCmdAnswer answer = sd_spi_cmd_and_purge(SD_CMD16_SET_BLOCKLEN, SD_BLOCK_SIZE, SD_DUMMY_BYTE,
                                                 SdSpiCmdAnswerTypeR1);
    if(answer.r1 != 0) return ToviStatusError;

    uint8_t* data = (uint8_t*)buffer;
    // Sector 3 is address 3 on a high-capacity card and 1536 on the others. The step at the end of
    // the loop follows the same rule, 1 or 512.
    uint32_t address = sd_high_capacity ? sector : sector * SD_BLOCK_SIZE;
    for(uint32_t block = 0; block < count; block++) {
        answer = sd_spi_send_cmd(SD_CMD17_READ_SINGLE_BLOCK, address, SD_DUMMY_BYTE, SdSpiCmdAnswerTypeR1);
        if(answer.r1 != 0) {
            sd_spi_deselect_card_and_purge();
            return ToviStatusError;
        }
        if(sd_spi_wait_for_data(SD_TOKEN_START_DATA_SINGLE_BLOCK_READ) != ToviStatusOk) {
            sd_spi_deselect_card_and_purge();
            return ToviStatusError;
        }
        tovi_check(tovi_hal_spi_bus_trx_dma(tovi_hal_sd_spi_handle, NULL, data, SD_BLOCK_SIZE, SD_DMA_TIMEOUT_MS));
        uint8_t crc[2];
        // The checksum is not compared, but its two bytes must be clocked out, since the card
        // sends them after each data block.
        sd_spi_read_bytes(crc, sizeof(crc));
        sd_spi_deselect_card_and_purge();
        address += sd_high_capacity ? 1u : SD_BLOCK_SIZE;
        data += SD_BLOCK_SIZE;
    }
    return sd_spi_wait_for_card_ready();
}

// Writes block by block with one CMD24 each. After a failure the blocks before it are already on
// the card, so a repeat writes them again with the same data.
static ToviStatus sd_device_write(const uint32_t* buffer, uint32_t sector, uint32_t count) {
    SdSpiCmdAnswer answer = sd_spi_cmd_and_purge(SD_CMD16_SET_BLOCKLEN, SD_BLOCK_SIZE, SD_DUMMY_BYTE,
                                                 SdSpiCmdAnswerTypeR1);
    if(answer.r1 != 0) return ToviStatusError;

    const uint8_t* data = (const uint8_t*)buffer;
    uint32_t address = sd_high_capacity ? sector : sector * SD_BLOCK_SIZE;
    for(uint32_t block = 0; block < count; block++) {
        answer = sd_spi_send_cmd(SD_CMD24_WRITE_SINGLE_BLOCK, address, SD_DUMMY_BYTE, SdSpiCmdAnswerTypeR1);
        if(answer.r1 != 0) {
            sd_spi_deselect_card_and_purge();
            return ToviStatusError;
        }
        sd_spi_write_byte(SD_DUMMY_BYTE);
        sd_spi_write_byte(SD_DUMMY_BYTE);
        // Despite the name of the constant, the same start token also opens the data block of a
        // single-block write.
        sd_spi_write_byte(SD_TOKEN_START_DATA_SINGLE_BLOCK_READ);
        // The transfer only reads the buffer.
        tovi_check(tovi_hal_spi_bus_trx_dma(tovi_hal_sd_spi_handle, (uint8_t*)data, NULL, SD_BLOCK_SIZE,
                                            SD_DMA_TIMEOUT_MS));
        uint8_t crc[2];
        // Reading sends 0xFF twice, and these two bytes fill the checksum place that the card
        // expects after the data.
        sd_spi_read_bytes(crc, sizeof(crc));
        // The top three bits of the response are undefined, so they are masked off: 0xE5 becomes
        // 0x05 and is accepted, while 0xEB becomes 0x0B and is refused.
        uint8_t response = sd_spi_read_byte() & 0x1Fu;
        (void)sd_spi_read_byte();
        if(response != SdSpiDataResponceOK) {
            sd_spi_deselect_card_and_purge();
            return ToviStatusError;
        }
        sd_spi_deselect_card();
        sd_spi_select_card();
        // The card holds its data line low while it programs the block. A full 0xFF byte shows
        // that it is done and can take the next command.
        if(sd_spi_wait_for_data(SD_DUMMY_BYTE) != ToviStatusOk) {
            sd_spi_deselect_card_and_purge();
            return ToviStatusError;
        }
        sd_spi_deselect_card_and_purge();
        address += sd_high_capacity ? 1u : SD_BLOCK_SIZE;
        data += SD_BLOCK_SIZE;
    }

    // The blocks were accepted, but the card did not confirm a good state in time. What it now
    // holds is uncertain, so the entire cache is dropped, not just the written range.
    if(sd_spi_wait_for_card_ready() != ToviStatusOk) {
        sector_cache_init();
        return ToviStatusErrorTimeout;
    }
    return ToviStatusOk;
}

static ToviStatus sd_read_once(uint32_t* buffer, uint32_t sector, uint32_t count) {
    sd_acquire(&tovi_hal_spi_bus_handle_sd_fast);
    ToviStatus status = sd_device_read(buffer, sector, count);
    sd_release();
    // Only single blocks are stored, matching the lookup in tovi_hal_sd_read_blocks, which also
    // handles just that case.
    if(status == ToviStatusOk && count == 1) sector_cache_put(sector, (const uint8_t*)buffer);
    return status;
}

static ToviStatus sd_write_once(const uint32_t* buffer, uint32_t sector, uint32_t count) {
    sd_acquire(&tovi_hal_spi_bus_handle_sd_fast);
    ToviStatus status = sd_device_write(buffer, sector, count);
    sd_release();
    return status;
}

// The card sends a register like a small data block: start token, 16 bytes, two checksum bytes.
// The bus must be held, and the card is deselected on each way out.
static ToviStatus sd_read_register(SdSpiCmd cmd, uint8_t reg[16]) {
    SdSpiCmdAnswer answer = sd_spi_send_cmd(cmd, 0, SD_DUMMY_BYTE, SdSpiCmdAnswerTypeR1);
    if(answer.r1 != 0) {
        sd_spi_deselect_card_and_purge();
        return ToviStatusError;
    }
    if(sd_spi_wait_for_data(SD_TOKEN_START_DATA_SINGLE_BLOCK_READ) != ToviStatusOk) {
        sd_spi_deselect_card_and_purge();
        return ToviStatusError;
    }
    sd_spi_read_bytes(reg, 16);
    uint8_t crc[2];
    sd_spi_read_bytes(crc, sizeof(crc));
    sd_spi_deselect_card_and_purge();
    return ToviStatusOk;
}

void tovi_hal_sd_presence_init(void) {
    tovi_hal_gpio_init(&gpio_sdcard_cd, GpioModeInput, GpioPullUp, GpioSpeedLow);
}

bool tovi_hal_sd_is_present(void) {
    return !tovi_hal_gpio_read(&gpio_sdcard_cd);
}

uint8_t tovi_hal_sd_max_mount_retry_count(void) {
    return SD_MAX_MOUNT_RETRY_COUNT;
}

// Takes the slow bus, so the caller must not hold it. Up to 128 attempts are made before it gives
// up.
ToviStatus tovi_hal_sd_init(bool power_reset) {
    sd_acquire(&tovi_hal_spi_bus_handle_sd_slow);
    if(power_reset) sd_spi_power_cycle();

    // At least 74 clocks with the card deselected before the first command.
    sd_spi_deselect_card();
    // 80 bytes are 640 clocks, well above the minimum.
    for(uint32_t i = 0; i < 80; i++) sd_spi_write_byte(SD_DUMMY_BYTE);

    bool initialised = false;
    for(uint32_t attempt = 0; attempt < SD_INIT_ATTEMPTS && !initialised; attempt++) {
        initialised = sd_spi_init_attempt();
    }

    sd_release();
    // Runs after failure as well as success, since another card may now be in the slot and old
    // sectors must not be served for it.
    sector_cache_init();
    return initialised ? ToviStatusOk : ToviStatusError;
}

ToviStatus tovi_hal_sd_get_card_state(void) {
    sd_acquire(&tovi_hal_spi_bus_handle_sd_fast);
    ToviStatus status = sd_spi_get_card_state();
    sd_release();
    return status;
}

// Re-initialises the card and runs `step` again, up to ten times while the card is in.
// The first round, and every other one after it, cycles the card's power.
static ToviStatus sd_recover(ToviStatus status, ToviStatus (*step)(const void*), const void* context) {
    // The counter runs down from 10, so rounds 10, 8, 6, 4 and 2 are even and cycle the power,
    // while the odd ones only initialise. If the card is pulled out, the last failure is returned.
    for(uint8_t rounds = SD_MAX_MOUNT_RETRY_COUNT; status != ToviStatusOk && rounds > 0; rounds--) {
        if(!tovi_hal_sd_is_present()) break;
        status = tovi_hal_sd_init(rounds % 2 == 0);
        // The transfer is repeated only on a card that came up; otherwise the failed status leads
        // into the next round.
        if(status == ToviStatusOk) status = step(context);
    }
    return status;
}

// Carries the arguments of one transfer through the untyped pointer of sd_recover. Reads leave
// write_buffer null and writes leave read_buffer null.
typedef struct {
    uint32_t* read_buffer;
    const uint32_t* write_buffer;
    uint32_t sector;
    uint32_t count;
} SdTransfer;

static ToviStatus sd_read_step(const void* context) {
    const SdTransfer* t = (const SdTransfer*)context;
    return sd_read_once(t->read_buffer, t->sector, t->count);
}

static ToviStatus sd_write_step(const void* context) {
    const SdTransfer* t = (const SdTransfer*)context;
    return sd_write_once(t->write_buffer, t->sector, t->count);
}

ToviStatus tovi_hal_sd_read_blocks(uint32_t* buffer, uint32_t sector, uint32_t count) {
    tovi_check(buffer);
    if(count == 1) {
        const uint8_t* cached = sector_cache_get(sector);
        if(cached) {
            memcpy(buffer, cached, SD_BLOCK_SIZE);
            return ToviStatusOk;
        }
    }
    SdTransfer transfer = {buffer, NULL, sector, count};
    // The first try runs while the arguments are evaluated, so sd_recover starts with its result
    // and returns at once on success.
    return sd_recover(sd_read_step(&transfer), sd_read_step, &transfer);
}

ToviStatus tovi_hal_sd_write_blocks(const uint32_t* buffer, uint32_t sector, uint32_t count) {
    tovi_check(buffer);
    // Done before the card is touched, so a write that fails halfway cannot leave old contents in
    // the cache. For sector 10 and count 3 the bounds are 10 and 13, one past the last block.
    sector_cache_invalidate_range(sector, sector + count);
    SdTransfer transfer = {NULL, buffer, sector, count};
    return sd_recover(sd_write_step(&transfer), sd_write_step, &transfer);
}

// Needs an earlier successful initialisation, because sd_high_capacity selects the CSD layout.
// Both registers are read before info is written, so a failure leaves it unchanged. There is no
// recovery here: one failed read is returned.
ToviStatus tovi_hal_sd_info(ToviHalSdInfo* info) {
    tovi_check(info);
    uint8_t csd[16];
    uint8_t cid[16];
    sd_acquire(&tovi_hal_spi_bus_handle_sd_fast);
    ToviStatus status = sd_read_register(SD_CMD9_SEND_CSD, csd);
    if(status == ToviStatusOk) status = sd_read_register(SD_CMD10_SEND_CID, cid);
    sd_release();
    if(status != ToviStatusOk) return status;

    memset(info, 0, sizeof(*info));
    if(sd_high_capacity) {
        uint32_t c_size = ((uint32_t)(csd[7] & 0x3Fu) << 16) | ((uint32_t)csd[8] << 8) | csd[9];
        // The size field counts units of 512 KiB, less one: 15159 gives 15160 * 524288 =
        // 7948206080 bytes. The 64-bit cast comes first because the product does not fit in 32
        // bits.
        info->capacity = ((uint64_t)c_size + 1) * 524288u;
        info->block_size = SD_BLOCK_SIZE;
    } else {
        uint32_t read_bl_len = csd[5] & 0x0Fu;
        uint32_t c_size = ((uint32_t)(csd[6] & 0x03u) << 10) | ((uint32_t)csd[7] << 2) | (csd[8] >> 6);
        uint32_t c_size_mult = ((uint32_t)(csd[9] & 0x03u) << 1) | (csd[10] >> 7);
        info->block_size = 1u << read_bl_len;
        // Example: a size of 4095, a multiplier of 7 and a block length exponent of 10 give 4096 *
        // 512 * 1024 bytes, which is 2 GiB. block_size is then 1024, yet transfers still use 512,
        // so the logical count is 4194304.
        info->capacity = ((uint64_t)c_size + 1) * (1u << (c_size_mult + 2)) * info->block_size;
    }
    info->logical_block_size = SD_BLOCK_SIZE;
    info->logical_block_count = (uint32_t)(info->capacity / SD_BLOCK_SIZE);

    info->manufacturer_id = cid[0];
    info->oem_id[0] = (char)cid[1];
    info->oem_id[1] = (char)cid[2];
    info->oem_id[2] = '\0';
    for(size_t i = 0; i < 5; i++) info->product_name[i] = (char)cid[3 + i];
    info->product_name[5] = '\0';
    info->product_revision_major = cid[8] >> 4;
    info->product_revision_minor = cid[8] & 0x0Fu;
    info->product_serial_number = ((uint32_t)cid[9] << 24) | ((uint32_t)cid[10] << 16) | ((uint32_t)cid[11] << 8) |
                                  cid[12];
    // The year is eight bits split over two bytes and counted from 2000. With bytes 0x01 and 0x76
    // it is 0x17, so 2023, and the low half of the second byte gives month 6.
    info->manufacturing_year = (uint16_t)(2000u + ((((uint32_t)cid[13] & 0x0Fu) << 4) | (cid[14] >> 4)));
    info->manufacturing_month = cid[14] & 0x0Fu;
    return ToviStatusOk;
}
