// libFuzzer target for what the SD card answers on the SPI bus: R1/R3/R7 responses, CSD and
// CID, data tokens, block data and CRCs. The card model answers as a card does, and the
// input overwrites any of the bytes it puts on MISO, so a hostile reply can come at any
// step of the SD driver's work: initialisation (with and without a power cycle), reading
// CSD and CID, single and multi-block reads with the driver's recovery, the status query.
//
// Input: byte 0 the card (bits 0-1: 0 version 1, 1 version 2 standard capacity, else high
// capacity; bit 2: initialise without a power cycle); then records of a 16-bit skip
// (little-endian), a count N and N bytes: after `skip` more bytes from the card, its next N
// bytes are replaced by these.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memmgr.h"
#include "fuzz_input.h"
#include "runtime_fuzz_main.h"
#include "sd_test_support.h"
#include "sdcard_model.h"
#include "spi_model.h"
#include "tovi_hal_sd.h"

using fuzz_runtime::fail;

namespace {

constexpr uint32_t kBlocks = 64; // a 32 KiB card: put in again for every input
// The board's card chip select, PC12.
constexpr sim::Pin kCardChipSelect{sim::Port::C, 12};

// The card as the driver sees it: the model's bytes through the input's replacements.
class HostileCard : public sim::SpiDevice {
public:
    fuzz_input::Replacements replies;
    void select(bool selected) override { sim::sdcard().select(selected); }
    uint8_t exchange(uint8_t mosi) override { return replies.next(sim::sdcard().exchange(mosi)); }
    size_t exchange_span(const uint8_t* mosi, uint8_t* miso, size_t n, uint64_t first, uint64_t cycles) override {
        const size_t m = sim::sdcard().exchange_span(mosi, miso, n, first, cycles);
        replies.apply(miso, m);
        return m;
    }
};

HostileCard hostile;
std::vector<uint8_t> image;

void check_text(const char* text, size_t size, const char* what) {
    if(strnlen(text, size) == size) fail(what);
}

void setup() {
    sd_test::board_up();
    image = sd_test::numbered_image(kBlocks);
    sim::sdcard().insert_bytes(image, sim::SdCardKind::Sdhc);
    // The driver talks to the hostile card; the model stays on the board behind it.
    sim::spi2().detach(&sim::sdcard());
    sim::spi2().attach(&hostile, kCardChipSelect);
    tovi_hal_sd_presence_init();
    // The first initialisation takes the sector cache from the memory pool for good.
    (void)tovi_hal_sd_init(true);
}

int one_input(const uint8_t* data, size_t size) {
    fuzz_input::Bytes in(data, size);
    const uint8_t card = in.u8(2);
    const sim::SdCardKind kinds[] = {sim::SdCardKind::SdscV1, sim::SdCardKind::SdscV2, sim::SdCardKind::Sdhc,
                                     sim::SdCardKind::Sdhc};
    sim::sdcard().insert_copy(image.data(), image.size(), kinds[card & 3]);
    // The logs for tests would only grow.
    sim::sdcard().commands.clear();
    sim::sdcard().read_addresses.clear();
    // A card that is ready at its first ACMD41 (the model's own 100 ms would cost most of
    // the input's time); the input can still keep it idle.
    sim::sdcard().set_init_cycles(0);
    hostile.replies.load(in);

    fuzz_runtime::HeapBalance balance;
    if(!tovi_hal_sd_is_present()) fail("the card is not seen");
    // In the device's RAM, as the FAT glue's buffers are.
    uint32_t* buffer = static_cast<uint32_t*>(tovi_malloc(4 * 512));
    if(tovi_hal_sd_init(!(card & 4)) == ToviStatusOk) {
        ToviHalSdInfo info;
        if(tovi_hal_sd_info(&info) == ToviStatusOk) {
            check_text(info.oem_id, sizeof info.oem_id, "an unterminated OEM id");
            check_text(info.product_name, sizeof info.product_name, "an unterminated product name");
            if(info.logical_block_size != 512) fail("a logical block that is not 512 bytes");
            if(info.logical_block_count) (void)tovi_hal_sd_read_blocks(buffer, info.logical_block_count - 1, 1);
        }
        (void)tovi_hal_sd_read_blocks(buffer, 1, 1);
        (void)tovi_hal_sd_read_blocks(buffer, 1, 1); // from the sector cache when the first one worked
        (void)tovi_hal_sd_read_blocks(buffer, 8, 4);
        (void)tovi_hal_sd_get_card_state();
    }
    tovi_free(buffer);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return fuzz_runtime::run(argc, argv, {setup, one_input});
}
