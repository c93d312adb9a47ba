// The card model on the wire: CRC7 of the fixed commands, what it answers before and after
// SPI mode, data tokens and CRC16, writes to the image file, removal.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "sd_test_support.h"
#include "test_util.h"

using sim::SdCard;
using sim::SdCardKind;
using test::run_runtime;

namespace {

const sim::Pin kCs{sim::Port::C, 12};

// Drives the card directly, as the bus would: chip select and bytes.
struct Wire {
    SdCard& card = sim::sdcard();
    std::vector<uint8_t> command(uint8_t index, uint32_t arg, uint8_t crc, size_t answer_bytes) {
        card.select(true);
        const uint8_t frame[6] = {static_cast<uint8_t>(0x40 | index), static_cast<uint8_t>(arg >> 24),
                                  static_cast<uint8_t>(arg >> 16), static_cast<uint8_t>(arg >> 8),
                                  static_cast<uint8_t>(arg), crc};
        for(uint8_t b : frame) card.exchange(b);
        std::vector<uint8_t> answer;
        for(size_t i = 0; i < answer_bytes; i++) answer.push_back(card.exchange(0xFF));
        card.select(false);
        return answer;
    }
};

uint8_t frame_crc(uint8_t index, uint32_t arg) {
    const uint8_t f[5] = {static_cast<uint8_t>(0x40 | index), static_cast<uint8_t>(arg >> 24),
                          static_cast<uint8_t>(arg >> 16), static_cast<uint8_t>(arg >> 8), static_cast<uint8_t>(arg)};
    return static_cast<uint8_t>(SdCard::crc7(f, 5) << 1 | 1);
}

TEST(SdCardModel, FixedCommandCrcsAreTheStandardOnes) {
    EXPECT_EQ(frame_crc(0, 0), 0x95);
    EXPECT_EQ(frame_crc(8, 0x1AA), 0x87);
    // CRC16 of 512 bytes of 0xFF, as the SD standard's example gives.
    std::vector<uint8_t> ones(512, 0xFF);
    EXPECT_EQ(SdCard::crc16(ones.data(), ones.size()), 0x7FA1);
}

TEST(SdCardModel, AnswersFollowTheProtocol) {
    auto run = run_runtime([] {
        sd_test::board_up();
        Wire w;
        w.card.insert_bytes(sd_test::numbered_image(2048), SdCardKind::Sdhc);
        // SD mode: a CMD0 with a wrong CRC is not heard, nor is anything else.
        EXPECT_EQ(w.command(0, 0, 0x01, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(w.command(8, 0x1AA, 0x87, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_EQ(w.command(0, 0, 0x95, 2), (std::vector<uint8_t>{0xFF, 0x01}));
        // SPI mode: CMD8 is checked and echoed; a wrong CRC is a CRC error.
        EXPECT_EQ(w.command(8, 0x1AA, 0x87, 6), (std::vector<uint8_t>{0xFF, 0x01, 0x00, 0x00, 0x01, 0xAA}));
        EXPECT_EQ(w.command(8, 0x1AA, 0x01, 2), (std::vector<uint8_t>{0xFF, 0x09}));
        // Data commands need the initialisation first.
        EXPECT_EQ(w.command(17, 0, 0xFF, 2)[1], 0x05);
        // The OCR reports no power-up and no CCS until ACMD41 has finished.
        EXPECT_EQ(w.command(58, 0, 0xFF, 6), (std::vector<uint8_t>{0xFF, 0x01, 0x00, 0xFF, 0x80, 0x00}));
        w.command(55, 0, 0xFF, 2);
        EXPECT_EQ(w.command(41, 0x40000000, 0xFF, 2)[1], 0x01);
        vcpu::advance_to(vcpu::now() + sim::sdcard_timing::kInitCycles);
        w.command(55, 0, 0xFF, 2);
        EXPECT_EQ(w.command(41, 0x40000000, 0xFF, 2)[1], 0x00);
        EXPECT_EQ(w.command(58, 0, 0xFF, 6), (std::vector<uint8_t>{0xFF, 0x00, 0xC0, 0xFF, 0x80, 0x00}));
        EXPECT_EQ(w.command(13, 0, 0xFF, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x00}));
        EXPECT_EQ(w.command(99 & 0x3F, 0, 0xFF, 2)[1], 0x04);
        // CSD and CID end in their own CRC7.
        for(const std::vector<uint8_t>* reg : {&w.card.csd(), &w.card.cid()})
            EXPECT_EQ((*reg)[15], static_cast<uint8_t>(SdCard::crc7(reg->data(), 15) << 1 | 1));
        // A block read: R1, the token after the access time, data, CRC16.
        w.card.select(true);
        const uint8_t cmd17[6] = {0x51, 0, 0, 0, 7, 0xFF};
        for(uint8_t b : cmd17) w.card.exchange(b);
        EXPECT_EQ(w.card.exchange(0xFF), 0xFF);
        EXPECT_EQ(w.card.exchange(0xFF), 0x00);
        EXPECT_EQ(w.card.exchange(0xFF), 0xFF); // not yet
        vcpu::advance_to(vcpu::now() + sim::sdcard_timing::kReadAccessCycles);
        EXPECT_EQ(w.card.exchange(0xFF), 0xFE);
        std::vector<uint8_t> data;
        for(int i = 0; i < 512; i++) data.push_back(w.card.exchange(0xFF));
        uint16_t crc = static_cast<uint16_t>(w.card.exchange(0xFF) << 8);
        crc = static_cast<uint16_t>(crc | w.card.exchange(0xFF));
        w.card.select(false);
        EXPECT_EQ(data, w.card.block(7));
        EXPECT_EQ(crc, SdCard::crc16(data.data(), data.size()));
        // Removed: nothing answers.
        w.card.remove();
        EXPECT_EQ(w.command(0, 0, 0x95, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    });
    EXPECT_RUN_OK(run);
}

struct WriteCase {
    const char* name;
    bool writable;
};

class SdCardModelWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(SdCardModelWrites, WritesReachTheFileOnlyWhenWritable) {
    WriteCase c = GetParam();
    char name[] = "/tmp/sdcard-model-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> image = sd_test::numbered_image(2048);
    ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    close(fd);
    std::string path = name;
    auto run = run_runtime([c, path] {
        sd_test::board_up();
        Wire w;
        std::string error;
        ASSERT_TRUE(w.card.insert_file(path, SdCardKind::SdscV2, c.writable, error)) << error;
        w.command(0, 0, 0x95, 2);
        w.command(8, 0x1AA, 0x87, 6);
        w.command(55, 0, 0xFF, 2);
        w.command(41, 0x40000000, 0xFF, 2);
        vcpu::advance_to(vcpu::now() + sim::sdcard_timing::kInitCycles);
        w.command(55, 0, 0xFF, 2);
        ASSERT_EQ(w.command(41, 0x40000000, 0xFF, 2)[1], 0x00);
        // Byte address of block 4.
        w.card.select(true);
        const uint8_t cmd24[6] = {0x58, 0, 0, 0x08, 0x00, 0xFF};
        for(uint8_t b : cmd24) w.card.exchange(b);
        w.card.exchange(0xFF);
        EXPECT_EQ(w.card.exchange(0xFF), 0x00);
        w.card.exchange(0xFE);
        for(int i = 0; i < 512; i++) w.card.exchange(0x5A);
        w.card.exchange(0xFF); // the CRC field, not checked in SPI mode
        w.card.exchange(0xFF);
        uint8_t response = w.card.exchange(0xFF);
        EXPECT_EQ(response & 0x1F, 0x05);
        EXPECT_EQ(w.card.exchange(0xFF), 0x00); // programming
        vcpu::advance_to(vcpu::now() + sim::sdcard_timing::kWriteBusyCycles);
        EXPECT_EQ(w.card.exchange(0xFF), 0xFF);
        w.card.select(false);
        EXPECT_EQ(w.card.block(4), std::vector<uint8_t>(512, 0x5A));
        w.card.remove();
    });
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> after((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    EXPECT_RUN_OK(run);
    ASSERT_EQ(after.size(), image.size());
    bool changed = std::vector<uint8_t>(after.begin() + 2048, after.begin() + 2560) == std::vector<uint8_t>(512, 0x5A);
    EXPECT_EQ(changed, c.writable);
}

INSTANTIATE_TEST_SUITE_P(Files, SdCardModelWrites,
                         ::testing::Values(WriteCase{"Writable", true}, WriteCase{"ReadOnly", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A span of bytes (what the SPI bus hands over at once between two events) gets the answers
// and leaves the card as the same bytes one at a time: a read with its token wait, a write
// with its data and busy time, the status and a read of the written block, in pieces of
// every size.
TEST(SdCardModel, SpansAnswerAsByteByByte) {
    auto run = run_runtime([] {
        sd_test::board_up();
        constexpr uint64_t kCycles = 24; // a byte at 21 Mbit/s
        auto command = [](std::vector<uint8_t>& s, uint8_t index, uint32_t arg, size_t idle) {
            const uint8_t frame[6] = {static_cast<uint8_t>(0x40 | index), static_cast<uint8_t>(arg >> 24),
                                      static_cast<uint8_t>(arg >> 16), static_cast<uint8_t>(arg >> 8),
                                      static_cast<uint8_t>(arg), frame_crc(index, arg)};
            s.insert(s.end(), frame, frame + 6);
            s.insert(s.end(), idle, 0xFF);
        };
        std::vector<uint8_t> mosi;
        command(mosi, 0, 0, 8);
        command(mosi, 8, 0x1AA, 8);
        command(mosi, 55, 0, 4);
        command(mosi, 41, 0x40000000, 4);
        command(mosi, 17, 3, 1100); // the token comes after 534 bytes
        command(mosi, 24, 5, 4);
        mosi.push_back(0xFE);
        for(int i = 0; i < 512; i++) mosi.push_back(static_cast<uint8_t>(i * 7 + 0x40));
        mosi.insert(mosi.end(), {0x12, 0x34});
        mosi.insert(mosi.end(), 20, 0xFF); // busy for 2667 bytes
        command(mosi, 13, 0, 4);
        mosi.insert(mosi.end(), 2700, 0xFF);
        command(mosi, 17, 5, 1100);
        for(size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{7}, size_t{64}, size_t{513}, size_t{3000}}) {
            SCOPED_TRACE(piece);
            SdCard bytewise, spans;
            for(SdCard* card : {&bytewise, &spans}) {
                card->insert_bytes(sd_test::numbered_image(64), SdCardKind::Sdhc);
                card->set_init_cycles(0);
                card->select(true);
            }
            // Spans of at most `piece` bytes; a byte the span leaves goes one at a time.
            size_t spanned = 0;
            std::vector<uint8_t> answer(piece);
            for(size_t at = 0; at < mosi.size();) {
                const size_t n = std::min(piece, mosi.size() - at);
                const uint64_t first = vcpu::now();
                const size_t m = spans.exchange_span(mosi.data() + at, answer.data(), n, first, kCycles);
                spanned += m;
                for(size_t i = 0; i < std::max<size_t>(m, 1); i++) {
                    vcpu::advance_to(first + i * kCycles);
                    const uint8_t expected = bytewise.exchange(mosi[at + i]);
                    ASSERT_EQ(m ? answer[i] : spans.exchange(mosi[at + i]), expected) << "byte " << at + i;
                }
                at += std::max<size_t>(m, 1);
                vcpu::advance_to(first + std::max<size_t>(m, 1) * kCycles);
            }
            // The read's data and the written block at least went in spans.
            if(piece > 1) EXPECT_GT(spanned, 1024u);
            EXPECT_EQ(spans.block(5), bytewise.block(5));
            EXPECT_EQ(spans.blocks_written, 1u);
        }
    });
    EXPECT_RUN_OK(run);
}

} // namespace
