// The card as the service sees it through a backend over our FAT library: mount at start,
// insertion, removal, a card without a file system, the icon and the LED sequences.
#include <gtest/gtest.h>

#include "core/kernel.h"
#include "storage_test_support.h"
#include "../core/test_util.h"

using namespace storage_test;
using test::run_runtime;

namespace {

// The tests compare these with the recorded LED events as whole strings, so they must match the
// recorder's text character for character.
const std::string kWait = "led R+ B+ keep";
const std::string kWaitOff = "led R- B-";
const std::string kSuccess = "led G+ 50 G- 50 G+ 50 G- 50 G+ 50 G- 50";
const std::string kError = "led R+ 50 R- 50 R+ 50 R- 50 R+ 50 R- 50";
const std::string kEject = "led B+ 50 B- 50 B+ 50 B- 50 B+ 50 B- 50";

void fat_card(bool present) {
    // Built on the first call and kept; each call gives the card its own copy, so changes to one
    // card's image do not reach the next.
    static std::vector<uint8_t> image = make_fat_image(16, {"/update"}, {{"/update/a.bin", pattern(3000, 1)}});
    card() = Card{};
    card().backend = Backend::Fat;
    card().image = image;
    card().present = present;
}

std::vector<std::string> leds() {
    std::vector<std::string> out;
    // Searching from position 0 with rfind tests just the start of the string, so the other kinds
    // of UI event are left out while the order is kept.
    for(const auto& e : ui().events)
        if(e.rfind("led", 0) == 0) out.push_back(e);
    return out;
}

} // namespace

// A card that is there at start gives the icon and a working file system, but neither LEDs nor
// events, which are kept for later changes.
TEST(StorageCard, PresentAtStartIsMountedSilently) {
    fat_card(true);
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        watch_events(storage);
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);
        EXPECT_TRUE(icon_enabled());
        EXPECT_EQ(icon_width(), 11);
        EXPECT_EQ(ui().layer, GuiLayerStatusBarLeft);
        EXPECT_EQ(icon_drawn(), "mounted");
        // Elsewhere in these tests a change of the card is noticed within 1000 ticks, so this
        // leaves time for several checks. A card that stays in must not be announced by any of
        // them.
        tovi_delay_tick(3500);
        EXPECT_TRUE(leds().empty());
        EXPECT_TRUE(events().empty());
        FileInfo info;
        EXPECT_EQ(storage_common_stat(storage, "/ext/update/a.bin", &info), FSE_OK);
        EXPECT_EQ(info.size, 3000u);
        EXPECT_EQ(storage_common_stat(storage, "/ext/update", &info), FSE_OK);
        EXPECT_TRUE(file_info_is_dir(&info));
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageCard, InsertedLaterThenRemoved) {
    fat_card(false);
    auto run = run_runtime([] {
        // Sends the log to the run's output, where the two messages are looked for after the body
        // has ended.
        test::log_to_stdout();
        Storage* storage = start_storage();
        watch_events(storage);
        EXPECT_FALSE(icon_enabled());
        EXPECT_EQ(icon_drawn(), "");
        // A slot that stays empty is not a change, so repeated checks must not produce an unmount
        // event.
        tovi_delay_tick(2500);
        EXPECT_TRUE(events().empty());

        card().present = true;
        tovi_delay_tick(1000);
        // The order matters: the waiting light comes on, goes off once the mount is done, and then
        // the result is shown.
        EXPECT_EQ(leds(), (std::vector<std::string>{kWait, kWaitOff, kSuccess}));
        EXPECT_EQ(events(), std::vector<StorageEventType>{StorageEventTypeCardMount});
        EXPECT_TRUE(icon_enabled());
        EXPECT_EQ(icon_drawn(), "mounted");
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);

        // An open file when the card goes: later operations fail, the close is answered.
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/update/a.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        card().present = false;
        tovi_delay_tick(1000);
        EXPECT_EQ(leds().back(), kEject);
        EXPECT_EQ(events().back(), StorageEventTypeCardUnmount);
        EXPECT_FALSE(icon_enabled());
        EXPECT_EQ(storage_sd_status(storage), FSE_NOT_READY);
        char buffer[16];
        EXPECT_EQ(storage_file_read(file, buffer, sizeof buffer), 0u);
        // The handle still exists but no longer stands for an open file, so the read fails with
        // FSE_INVALID_PARAMETER, not with the FSE_NOT_READY that the card status gives.
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        // Freeing closes the handle even with the card gone, and that close still sends its event,
        // the third in the list below.
        storage_file_free(file);
        tovi_delay_tick(3000);
        // One card event per edge; the close of the file is the third event.
        EXPECT_EQ(events(), (std::vector<StorageEventType>{StorageEventTypeCardMount, StorageEventTypeCardUnmount,
                                                           StorageEventTypeFileClose}));
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "[I][Storage] \x1b[0mSD card mount")) << run.output;
    EXPECT_TRUE(contains(run.output, "SD card unmount")) << run.output;
}

TEST(StorageCard, CardWithoutFileSystemShowsTheFailure) {
    card() = Card{};
    card().backend = Backend::Fat;
    // 4 MiB of zeros: large enough to be read as a card, but without a valid boot sector to mount.
    card().image.assign(4 << 20, 0);
    // Absent at first, so that the insertion happens under observation; a card present at start
    // would be handled without LEDs.
    card().present = false;
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        watch_events(storage);
        card().present = true;
        tovi_delay_tick(1000);
        EXPECT_EQ(leds(), (std::vector<std::string>{kWait, kWaitOff, kError}));
        EXPECT_EQ(events(), std::vector<StorageEventType>{StorageEventTypeCardMountError});
        EXPECT_EQ(storage->storage[ST_EXT].status, StorageStatusNoFS);
        EXPECT_EQ(storage_sd_status(storage), FSE_INTERNAL);
        // The two answers differ on purpose: the status call tells what is wrong with the card,
        // while an operation on a path just learns that the storage cannot be used.
        EXPECT_EQ(storage_common_stat(storage, "/ext/x", nullptr), FSE_NOT_READY);
        EXPECT_TRUE(icon_enabled());
        EXPECT_EQ(icon_drawn(), "fail");
        // Removal of a card in an error state is an unmount edge too.
        card().present = false;
        tovi_delay_tick(1000);
        EXPECT_EQ(events().back(), StorageEventTypeCardUnmount);
        EXPECT_EQ(leds().back(), kEject);
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageCard, DamagedImagesNeverStopTheService) {
    // Truncated; a boot sector whose fields are nonsense; every cluster chain a loop.
    std::vector<uint8_t> good = make_fat_image(16, {"/d"}, {{"/d/f.txt", pattern(5000, 2)}});
    std::vector<std::vector<uint8_t>> damaged;
    // Keeps the first 64 sectors of 512 bytes, 32 KiB. The boot sector is intact and describes a
    // volume that reaches beyond the end of the card.
    damaged.emplace_back(good.begin(), good.begin() + 64 * 512);
    damaged.push_back(good);
    // The FAT parameter fields begin at offset 11. The jump code before them and the signature at
    // the end of the sector stay, so the sector still looks like a boot sector.
    for(size_t i = 11; i < 64; i++) damaged.back()[i] = 0xFF;
    damaged.push_back(good);
    // Bytes 14 and 15 hold the number of reserved sectors, low byte first, and the first FAT
    // follows right after them. A count of 1 puts it at byte 512.
    size_t fat = (good[14] | (good[15] << 8)) * 512u;
    for(uint16_t n = 2; n < 4000; n++) {
        // A FAT16 entry names the next cluster in two bytes, low byte first. Storing n in entry n
        // makes each cluster its own successor: entry 300 gets 0x2C, 0x01. Entries 0 and 1 are
        // reserved, so the loop begins at 2.
        damaged.back()[fat + 2 * n] = static_cast<uint8_t>(n);
        damaged.back()[fat + 2 * n + 1] = static_cast<uint8_t>(n >> 8);
    }
    for(auto& image : damaged) {
        card() = Card{};
        card().backend = Backend::Fat;
        card().image = image;
        auto run = run_runtime([] {
            Storage* storage = start_storage();
            File* dir = storage_file_alloc(storage);
            // Whether the open succeeds is left open, since a damaged image may be refused at any
            // stage. What counts is that each call returns.
            if(storage_dir_open(dir, "/ext/d")) {
                FileInfo info;
                char name[64];
                // Nothing limits this loop from outside: the directory read has to report an end
                // by itself, even on a looping chain.
                while(storage_dir_read(dir, &info, name, sizeof name)) {
                }
            }
            storage_file_free(dir);
            File* file = storage_file_alloc(storage);
            if(storage_file_open(file, "/ext/d/f.txt", FSAM_READ, FSOM_OPEN_EXISTING)) {
                // 6000 bytes for a file of 5000, so the read follows the chain to its end. Being
                // static, the buffer does not weigh on the thread's stack.
                static char buffer[6000];
                storage_file_read(file, buffer, sizeof buffer);
            }
            storage_file_free(file);
            // The service still answers (a crash or a hang would end the child otherwise).
            FS_Error status = storage_sd_status(storage);
            // Mounted or refused are both acceptable, as the three kinds of damage differ in how
            // early they are noticed.
            EXPECT_TRUE(status == FSE_OK || status == FSE_INTERNAL) << status;
        });
        EXPECT_RUN_OK(run);
    }
}
