// The SD driver in SPI mode against the card model: initialisation of each card type,
// addressing, CSD/CID decoding, the sector cache, retries and failures.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/kernel.h"
#include "core/memmgr.h"
#include "sd_test_support.h"
#include "sector_cache.h"
#include "test_util.h"
#include "tovi_hal_sd.h"
#include "vcpu.h"

using sim::SdCardKind;
using test::run_runtime;

namespace {

// Runs the SD driver on the simulated device and compares its results with what the card model
// logged and with the virtual clock. Apart from the null-buffer case, a test inserts a card, sets
// up presence detection and then initialises the driver, in that order. Counts taken after a
// clear_log cover just the operation under test. Checks made inside the run_runtime lambda reach
// the host through the run result, so the outer test has to look at it.
constexpr uint32_t kBlocks = 2048; // 1 MiB

// The size is a count of whole 512-byte blocks. The memory comes from tovi_malloc, so it is
// requested inside the run and the caller gives it back with tovi_free.
uint32_t* device_block_buffer(uint32_t blocks = 1) {
    return static_cast<uint32_t*>(tovi_malloc(size_t{blocks} * 512));
}

// The index is the bare command number, as the log holds it, without the 0x40 bit of the wire
// frame. ACMD41 is therefore counted as 41.
size_t count_of(const std::vector<uint8_t>& commands, uint8_t index) {
    return static_cast<size_t>(std::count(commands.begin(), commands.end(), index));
}

struct KindCase {
    const char* name;
    SdCardKind kind;
    uint32_t sector3_address; // what CMD17 carries for sector 3
    bool asks_ocr;            // CMD58 sent
};

class SdInit : public ::testing::TestWithParam<KindCase> {};

TEST_P(SdInit, CardInitialisesAndIsAddressedByItsCapacity) {
    KindCase c = GetParam();
    auto run = run_runtime([c] {
        sd_test::board_up();
        sim::SdCard& card = sim::sdcard();
        std::vector<uint8_t> image = sd_test::numbered_image(kBlocks);
        card.insert_bytes(image, c.kind);
        tovi_hal_sd_presence_init();
        ASSERT_TRUE(tovi_hal_sd_is_present());
        ASSERT_EQ(tovi_hal_sd_init(true), ToviStatusOk);
        // CMD0 has to come first, since it is what moves a card from SD mode to SPI mode.
        EXPECT_EQ(card.commands.front(), 0);
        EXPECT_EQ(count_of(card.commands, 58), c.asks_ocr ? 1u : 0u);
        // Identification ran on the slow clock, and the bus is free again.
        EXPECT_EQ(tovi_hal_spi_bus_d.current_handle, nullptr);

        uint32_t* buffer = device_block_buffer(2);
        // Drops the traffic of the initialisation, so read_addresses holds just the two blocks
        // read below.
        card.clear_log();
        // The expected time is 2 x 200 us of access plus 1024 x 8 bits / 32 MHz = 256 us, 656 us
        // together. The limit of kCoreHz / 1000 cycles is 1 ms, which leaves about 344 us for the
        // commands.
        uint64_t t0 = vcpu::now();
        ASSERT_EQ(tovi_hal_sd_read_blocks(buffer, 3, 2), ToviStatusOk);
        // Two accesses of 200 us and 1024 bytes at 32 MHz, with the commands around them.
        EXPECT_LT(vcpu::now() - t0, vcpu::kCoreHz / 1000);
        ASSERT_EQ(card.read_addresses.size(), 2u);
        EXPECT_EQ(card.read_addresses[0], c.sector3_address);
        // Comparing 1024 bytes from offset 1536 covers sectors 3 and 4 in one go, so the second
        // block must land directly behind the first.
        EXPECT_EQ(0, std::memcmp(buffer, image.data() + 3 * 512, 1024));
        EXPECT_EQ(tovi_hal_sd_get_card_state(), ToviStatusOk);
        tovi_free(buffer);
    });
    EXPECT_RUN_OK(run);
}

// Standard-capacity cards take byte addresses, so sector 3 becomes 3 x 512 = 1536, while SDHC
// takes the block number 3 itself. The version 1 card is expected to be initialised without CMD58,
// because the capacity bit in the OCR matters only for version 2 cards.
INSTANTIATE_TEST_SUITE_P(Kinds, SdInit,
                         ::testing::Values(KindCase{"SdscVersion1", SdCardKind::SdscV1, 1536, false},
                                           KindCase{"SdscVersion2", SdCardKind::SdscV2, 1536, true},
                                           KindCase{"Sdhc", SdCardKind::Sdhc, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct InfoCase {
    const char* name;
    SdCardKind kind;
    uint64_t image_bytes;
    uint64_t capacity;
    // The read block length from the CSD, which may be larger than the logical block of 512 bytes
    // that the driver reports for each card here.
    uint32_t block_size;
};

class SdInfo : public ::testing::TestWithParam<InfoCase> {};

// Sparse image files: a card of gigabytes costs nothing on the host.
std::string sparse_image(uint64_t size) {
    // A TMPDIR that is set but empty counts as unset, otherwise the path would start at the root
    // directory.
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/sd-info-XXXXXX";
    // mkstemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy of
    // the template.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if(fd < 0) return "";
    // Extending the file with ftruncate writes no data, and the new range reads back as zeros. An
    // empty return value tells the caller that no image could be made.
    if(ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return "";
    }
    close(fd);
    return name.data();
}

TEST_P(SdInfo, CsdAndCidAreDecoded) {
    InfoCase c = GetParam();
    // The image is made on the host before the run starts, and the lambda takes a copy of its
    // path.
    std::string path = sparse_image(c.image_bytes);
    ASSERT_FALSE(path.empty());
    auto run = run_runtime([c, path] {
        sd_test::board_up();
        std::string error;
        // The false argument inserts the card as not writable; the test only reads registers.
        ASSERT_TRUE(sim::sdcard().insert_file(path, c.kind, false, error)) << error;
        tovi_hal_sd_presence_init();
        ASSERT_EQ(tovi_hal_sd_init(false), ToviStatusOk);
        ToviHalSdInfo info;
        ASSERT_EQ(tovi_hal_sd_info(&info), ToviStatusOk);
        EXPECT_EQ(info.capacity, c.capacity);
        EXPECT_EQ(info.block_size, c.block_size);
        EXPECT_EQ(info.logical_block_size, 512u);
        // The count is in 512-byte units even when block_size is 1024: the 2 GiB card must report
        // 4194304 blocks, not 2097152.
        EXPECT_EQ(info.logical_block_count, c.capacity / 512);
        EXPECT_EQ(info.logical_block_count, sim::sdcard().block_count());
        EXPECT_EQ(info.manufacturer_id, 0x5A);
        EXPECT_STREQ(info.oem_id, "VT");
        EXPECT_STREQ(info.product_name, "VSD01");
        EXPECT_EQ(info.product_revision_major, 1);
        EXPECT_EQ(info.product_revision_minor, 0);
        EXPECT_EQ(info.product_serial_number, 0x12345678u);
        EXPECT_EQ(info.manufacturing_year, 2024);
        EXPECT_EQ(info.manufacturing_month, 6);
    });
    // Removal comes before the result is checked and sits outside the lambda, so a failed
    // assertion in the run does not leave the image behind.
    std::remove(path.c_str());
    EXPECT_RUN_OK(run);
}

// A version 1 CSD gives at most 4096 x 512 blocks, which is 1 GiB with 512-byte blocks, hence the
// 1024-byte blocks of the 2 GiB case. The 64 MiB card is 256 x 512 blocks of 512 bytes. For SDHC
// the unit is 512 KiB, so 1 MiB is C_SIZE 1.
INSTANTIATE_TEST_SUITE_P(
    Cards, SdInfo,
    ::testing::Values(
        // C_SIZE 15159: (15159 + 1) x 512 KiB.
        InfoCase{"SdhcCSize15159", SdCardKind::Sdhc, 7948206080ull, 7948206080ull, 512},
        InfoCase{"Sdhc1MiB", SdCardKind::Sdhc, 1u << 20, 1u << 20, 512},
        // 64 MiB: C_SIZE_MULT 7 covers it with 512-byte blocks.
        InfoCase{"Sdsc64MiB", SdCardKind::SdscV2, 64u << 20, 64u << 20, 512},
        // 2 GiB needs 1024-byte read blocks.
        InfoCase{"Sdsc2GiB", SdCardKind::SdscV1, 2ull << 30, 2ull << 30, 1024}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SdDriver, SingleSectorReadsAreCachedUntilAWriteCoversThem) {
    auto run = run_runtime([] {
        sd_test::board_up();
        sim::SdCard& card = sim::sdcard();
        std::vector<uint8_t> image = sd_test::numbered_image(kBlocks);
        card.insert_bytes(image, SdCardKind::Sdhc);
        tovi_hal_sd_presence_init();
        ASSERT_EQ(tovi_hal_sd_init(false), ToviStatusOk);
        uint32_t* buffer = device_block_buffer();

        card.clear_log();
        ASSERT_EQ(tovi_hal_sd_read_blocks(buffer, 10, 1), ToviStatusOk);
        // The second read of sector 10 must be answered from the cache, which is why blocks_read
        // stays at 1 below.
        ASSERT_EQ(tovi_hal_sd_read_blocks(buffer, 10, 1), ToviStatusOk);
        EXPECT_EQ(card.blocks_read, 1u);
        EXPECT_EQ(0, std::memcmp(buffer, image.data() + 10 * 512, 512));

        // A write of 9..9 (count 1) also drops the cached sector 10.
        std::vector<uint8_t> fresh(512, 0xA5);
        std::memcpy(buffer, fresh.data(), 512);
        // The driver invalidates from the first sector to first + count inclusive, here 9 to 10,
        // one sector more than it writes.
        ASSERT_EQ(tovi_hal_sd_write_blocks(buffer, 9, 1), ToviStatusOk);
        EXPECT_EQ(card.block(9), fresh);
        // The buffer still holds 0xA5 from the write, so the comparison below passes only if this
        // read really fills it again.
        ASSERT_EQ(tovi_hal_sd_read_blocks(buffer, 10, 1), ToviStatusOk);
        EXPECT_EQ(card.blocks_read, 2u);
        EXPECT_EQ(0, std::memcmp(buffer, image.data() + 10 * 512, 512));

        // Multi-block reads always go to the card.
        uint32_t* two = device_block_buffer(2);
        ASSERT_EQ(tovi_hal_sd_read_blocks(two, 10, 2), ToviStatusOk);
        ASSERT_EQ(tovi_hal_sd_read_blocks(two, 10, 2), ToviStatusOk);
        // Two single reads so far plus twice two blocks make 6; a cached sector 10 must not
        // shorten the multi-block reads.
        EXPECT_EQ(card.blocks_read, 6u);
        tovi_free(two);
        tovi_free(buffer);
    });
    EXPECT_RUN_OK(run);
}

struct FailureCase {
    const char* name;
    // Number of consecutive reads the model fails before it answers normally again.
    uint32_t failing_reads;
    ToviStatus result;
    size_t power_cycles; // CMD0 after the rail came back, counted by the model's log
};

class SdReadRetry : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SdReadRetry, FailedReadsReinitialiseTheCard) {
    FailureCase c = GetParam();
    auto run = run_runtime([c] {
        sd_test::board_up();
        sim::SdCard& card = sim::sdcard();
        std::vector<uint8_t> image = sd_test::numbered_image(kBlocks);
        card.insert_bytes(image, SdCardKind::Sdhc);
        tovi_hal_sd_presence_init();
        ASSERT_EQ(tovi_hal_sd_init(false), ToviStatusOk);
        uint32_t* buffer = device_block_buffer();
        card.clear_log();
        // Set after the initialisation and the log reset, so the failures hit the read under test
        // and CMD17 is counted from zero.
        card.fail_next_reads(c.failing_reads);
        uint64_t t0 = vcpu::now();
        EXPECT_EQ(tovi_hal_sd_read_blocks(buffer, 42, 1), c.result);
        if(c.result == ToviStatusOk) {
            EXPECT_EQ(0, std::memcmp(buffer, image.data() + 42 * 512, 512));
        }
        // Each failed attempt waits 1 s for its token; each even round cycles the power.
        uint64_t elapsed_ms = (vcpu::now() - t0) / (vcpu::kCoreHz / 1000);
        // The driver makes at most 11 attempts, the first and 10 retries, so the 1000 failures of
        // the last case count as 11.
        uint32_t failed = std::min<uint32_t>(c.failing_reads, 11);
        // Three failures with two power cycles must take at least 3 x 1000 + 2 x 350 = 3700 ms and
        // less than 5200 ms. Permanent failure gives 11000 + 5 x 350 = 12750 ms as the lower
        // bound.
        EXPECT_GE(elapsed_ms, failed * 1000u + c.power_cycles * 350u);
        EXPECT_LT(elapsed_ms, failed * 1000u + c.power_cycles * 350u + 1500u);
        // One CMD17 per failure and one for the success, so a single failure gives 2. When each
        // attempt fails there is no successful one to add, and the minimum holds the count at 11.
        EXPECT_EQ(count_of(card.commands, 17), static_cast<size_t>(std::min<uint32_t>(c.failing_reads + 1, 11)));
        tovi_free(buffer);
    });
    EXPECT_RUN_OK(run);
}

// The power is cycled after the first, third, fifth, seventh and ninth failure, so two failures
// still need one cycle and three need two. The eleventh failure ends the read without another
// recovery, which leaves 5 cycles.
INSTANTIATE_TEST_SUITE_P(Failures, SdReadRetry,
                         ::testing::Values(FailureCase{"OnceThenOk", 1, ToviStatusOk, 1},
                                           FailureCase{"TwiceThenOk", 2, ToviStatusOk, 1},
                                           FailureCase{"ThreeTimesThenOk", 3, ToviStatusOk, 2},
                                           FailureCase{"Always", 1000, ToviStatusError, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdDriver, RemovedCardFailsAtOnceWithoutRecovery) {
    auto run = run_runtime([] {
        sd_test::board_up();
        sim::SdCard& card = sim::sdcard();
        card.insert_bytes(sd_test::numbered_image(kBlocks), SdCardKind::Sdhc);
        tovi_hal_sd_presence_init();
        ASSERT_EQ(tovi_hal_sd_init(false), ToviStatusOk);
        // The card goes away after a successful initialisation, so the driver still holds its
        // state from a working card.
        card.remove();
        EXPECT_FALSE(tovi_hal_sd_is_present());
        uint32_t* buffer = device_block_buffer();
        uint64_t t0 = vcpu::now();
        // Sector 5 has not been read before, so the cache cannot answer in place of the missing
        // card.
        EXPECT_NE(tovi_hal_sd_read_blocks(buffer, 5, 1), ToviStatusOk);
        // One wait for a token that never comes, no re-initialisation.
        EXPECT_LT(vcpu::now() - t0, 2 * vcpu::kCoreHz);
        EXPECT_NE(tovi_hal_sd_get_card_state(), ToviStatusOk);
        ToviHalSdInfo info;
        EXPECT_NE(tovi_hal_sd_info(&info), ToviStatusOk);
        tovi_free(buffer);
    });
    EXPECT_RUN_OK(run);
}

struct StuckCase {
    const char* name;
    bool unresponsive;
    // Device cycles the card needs before ACMD41 reports it ready; sim::kNever keeps it in the
    // idle state.
    uint64_t init_cycles;
};

class SdStuck : public ::testing::TestWithParam<StuckCase> {};

TEST_P(SdStuck, InitialisationGivesUp) {
    StuckCase c = GetParam();
    auto run = run_runtime([c] {
        sd_test::board_up();
        sim::SdCard& card = sim::sdcard();
        card.insert_bytes(sd_test::numbered_image(kBlocks), SdCardKind::Sdhc);
        card.set_unresponsive(c.unresponsive);
        card.set_init_cycles(c.init_cycles);
        tovi_hal_sd_presence_init();
        EXPECT_EQ(tovi_hal_sd_init(false), ToviStatusError);
        // A failed initialisation must release the bus too, or the next user of the shared SPI bus
        // could not acquire it.
        EXPECT_EQ(tovi_hal_spi_bus_d.current_handle, nullptr);
        EXPECT_NE(tovi_hal_sd_get_card_state(), ToviStatusOk);
        // Only the card that answers but stays idle gets its commands counted; for the silent one
        // the error and the free bus are enough.
        if(!c.unresponsive) {
            // 128 attempts of CMD0, CMD8 and 100 rounds of CMD55/ACMD41, never CMD58.
            EXPECT_EQ(count_of(card.commands, 41), 128u * 100u);
            EXPECT_EQ(count_of(card.commands, 58), 0u);
        }
    });
    EXPECT_RUN_OK(run);
}

INSTANTIATE_TEST_SUITE_P(Cards, SdStuck,
                         ::testing::Values(StuckCase{"NeverLeavesIdle", false, sim::kNever},
                                           StuckCase{"NeverAnswers", true, sim::sdcard_timing::kInitCycles}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SdDriver, SlowCardIsWaitedFor) {
    auto run = run_runtime([] {
        sd_test::board_up();
        sim::SdCard& card = sim::sdcard();
        card.insert_bytes(sd_test::numbered_image(kBlocks), SdCardKind::Sdhc);
        // Longer than one attempt's 100 ACMD41 rounds, shorter than all of them.
        card.set_init_cycles(vcpu::kCoreHz / 2);
        tovi_hal_sd_presence_init();
        uint64_t t0 = vcpu::now();
        EXPECT_EQ(tovi_hal_sd_init(false), ToviStatusOk);
        // kCoreHz / 2 cycles are half a second, so a success reported earlier would mean the
        // driver had not waited for the card.
        EXPECT_GE(vcpu::now() - t0, vcpu::kCoreHz / 2);
        // More than one CMD0 shows that the driver began the sequence again after the first 100
        // rounds ran out.
        EXPECT_GT(count_of(card.commands, 0), 1u);
    });
    EXPECT_RUN_OK(run);
}

TEST(SdDriver, CardStatusErrorAfterWriteTimesOutAndEmptiesTheCache) {
    auto run = run_runtime([] {
        sd_test::board_up();
        sim::SdCard& card = sim::sdcard();
        card.insert_bytes(sd_test::numbered_image(kBlocks), SdCardKind::Sdhc);
        tovi_hal_sd_presence_init();
        ASSERT_EQ(tovi_hal_sd_init(false), ToviStatusOk);
        uint32_t* buffer = device_block_buffer();
        ASSERT_EQ(tovi_hal_sd_read_blocks(buffer, 20, 1), ToviStatusOk);
        // Makes sure sector 20 really is cached, since otherwise the null pointer expected after
        // the write would prove nothing.
        ASSERT_NE(sector_cache_get(20), nullptr);
        card.set_status_error_after_write(true);
        // Writing sector 30 would by itself invalidate only 30 to 31. That sector 20 is gone
        // afterwards shows the failure emptied the whole cache.
        EXPECT_EQ(tovi_hal_sd_write_blocks(buffer, 30, 1), ToviStatusErrorTimeout);
        EXPECT_EQ(sector_cache_get(20), nullptr);
        tovi_free(buffer);
    });
    EXPECT_RUN_OK(run);
}

TEST(SdDriver, PowerResetSwitchesTheRailOffFor250Ms) {
    auto run = run_runtime([] {
        sd_test::board_up();
        sim::SdCard& card = sim::sdcard();
        card.insert_bytes(sd_test::numbered_image(kBlocks), SdCardKind::Sdhc);
        tovi_hal_sd_presence_init();
        const sim::Pin rail{sim::Port::A, 3};
        // Static storage lets the watcher below, a lambda without captures, write the times. The
        // separate assignment sets them to zero each time the body runs.
        static uint64_t off_at, on_at;
        off_at = on_at = 0;
        // Registered before the initialisation so both edges are seen. A low level stores off_at
        // and a high one on_at, and the last edge of each kind wins.
        sim::gpio().watch(rail, [](bool level) { (level ? on_at : off_at) = vcpu::now(); });
        ASSERT_EQ(tovi_hal_sd_init(true), ToviStatusOk);
        // Fails if no edge came, as both times are then 0, and stops before the unsigned
        // subtraction below could wrap.
        ASSERT_GT(on_at, off_at);
        // A quarter of kCoreHz is 250 ms; the upper bound allows 10 ms more.
        EXPECT_GE(on_at - off_at, vcpu::kCoreHz / 4);
        EXPECT_LT(on_at - off_at, vcpu::kCoreHz / 4 + vcpu::kCoreHz / 100);
        // The card-detect input is back after being held low.
        EXPECT_TRUE(tovi_hal_sd_is_present());
        // Removing the card shows that the input follows the card again and is not merely stuck at
        // present.
        card.remove();
        EXPECT_FALSE(tovi_hal_sd_is_present());
    });
    EXPECT_RUN_OK(run);
}

TEST(SdDriver, MissingBufferIsAProgrammingError) {
    auto run = run_runtime([] {
        sd_test::board_up();
        // The call is expected to end the run, so the verdict is taken outside the lambda from the
        // exit status.
        tovi_hal_sd_read_blocks(nullptr, 0, 1);
    });
    EXPECT_EQ(run.status, vcpu::ExitCrash) << run.output;
}

} // namespace
