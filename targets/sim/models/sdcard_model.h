// The board's micro-SD slot with a card in SPI mode: on SPI2 behind chip select PC12, its
// card-detect switch pulling PC10 low while a card is in, powered by the external 3.3 V
// rail (enable PA3, pulled up on the board). The card is an image file (or bytes) of
// 512-byte blocks; it answers the SPI-mode command set the driver uses with R1/R2/R3/R7
// responses, data tokens, CRC16 on data and CRC7 checks where the protocol requires them
// (CMD0 entering SPI mode, CMD8). Timing: see the constants below.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gpio_model.h"
#include "spi_model.h"
#include "vcpu.h"

namespace sim {

namespace sdcard_timing {
// Bytes of 0xFF before a command response (N_CR, 1 to 8 allowed).
inline constexpr uint32_t kResponseDelayBytes = 1;
// From the first ACMD41 to the card leaving the idle state.
inline constexpr uint64_t kInitCycles = vcpu::kCoreHz / 10; // 100 ms
// Single-block read: command to data token.
inline constexpr uint64_t kReadAccessCycles = vcpu::kCoreHz / 5000; // 200 us
// Single-block write: busy after the data response.
inline constexpr uint64_t kWriteBusyCycles = vcpu::kCoreHz / 1000; // 1 ms
// CSD/CID: bytes of 0xFF before the data token (our choice: a register read is quick).
inline constexpr uint32_t kRegisterAccessBytes = 2;
} // namespace sdcard_timing

enum class SdCardKind : uint8_t {
    SdscV1, // version 1: CMD8 is illegal, byte addresses
    SdscV2, // version 2, standard capacity: byte addresses
    Sdhc,   // high capacity (SDHC/SDXC): block addresses
};

class SdCard : public SpiDevice {
public:
    SdCard();

    // Host side. A card is put in with its image; `writable` lets writes reach the file
    // (otherwise they stay in the card's memory until it is removed).
    bool insert_file(const std::string& path, SdCardKind kind, bool writable, std::string& error);
    void insert_bytes(std::vector<uint8_t> image, SdCardKind kind);
    // The same with a copy of `image`, for a card put in again and again.
    void insert_copy(const uint8_t* image, size_t size, SdCardKind kind);
    void remove();
    bool inserted() const { return inserted_; }
    // Insertion or removal at a virtual time (cycles); the image is opened at once.
    bool insert_file_at(uint64_t cycle, const std::string& path, SdCardKind kind, bool writable, std::string& error);
    void remove_at(uint64_t cycle);

    // Faults.
    void set_unresponsive(bool on) { unresponsive_ = on; }         // never drives MISO
    void fail_next_reads(uint32_t count) { failing_reads_ = count; } // error token instead of data
    void set_bad_block(uint32_t block) { bad_blocks_.insert(block); }
    void set_init_cycles(uint64_t cycles) { init_cycles_ = cycles; } // kNever: stays idle
    // After every accepted write CMD13 reports an error until the next CMD0.
    void set_status_error_after_write(bool on) { status_error_after_write_ = on; }

    // What the card saw.
    uint64_t blocks_read = 0;
    uint64_t blocks_written = 0;
    std::vector<uint8_t> commands; // command indices, in order
    std::vector<uint32_t> read_addresses; // CMD17 arguments
    void clear_log();

    // CSD and CID as sent (with their CRC7 in the last byte).
    const std::vector<uint8_t>& csd() const { return csd_; }
    const std::vector<uint8_t>& cid() const { return cid_; }
    uint64_t block_count() const { return block_count_; }
    // The bytes of one block as the card holds them now.
    std::vector<uint8_t> block(uint32_t index) const;

    // SpiDevice.
    void select(bool selected) override;
    uint8_t exchange(uint8_t mosi) override;
    size_t exchange_span(const uint8_t* mosi, uint8_t* miso, size_t n, uint64_t first, uint64_t cycles) override;

    static uint8_t crc7(const uint8_t* data, size_t size);
    static uint16_t crc16(const uint8_t* data, size_t size);

private:
    // A byte of the answer that the card holds back until a time (a data token).
    struct Gate {
        size_t pos;
        uint64_t not_before;
    };
    enum class Rx : uint8_t { Command, WriteToken, WriteData };

    void attach_board();
    void insert_held_bytes(SdCardKind kind);
    void power(bool on);
    void reset_protocol();
    void set_kind(SdCardKind kind, uint64_t image_size);
    void build_registers(uint64_t image_size);
    void command(const uint8_t frame[6]);
    void respond_r1(uint8_t r1);
    void queue(uint8_t byte, uint64_t not_before = 0);
    void clear_out();
    // The next answer byte at `now`, or 0xFF while it is held back or there is none.
    uint8_t next_out(uint64_t now);
    void queue_data(const uint8_t* data, size_t size, uint64_t token_at, uint32_t delay_bytes);
    uint8_t r1_base() const { return idle_ ? 0x01 : 0x00; }
    bool read_block(uint32_t index, uint8_t* out) const;
    bool read_file(uint64_t offset, size_t n, uint8_t* out) const;
    void write_block(uint32_t index, const uint8_t* data);
    bool address_to_block(uint32_t arg, uint32_t& block) const;
    void finish_write();

    bool attached_ = false;
    bool inserted_ = false;
    bool powered_ = true;
    bool selected_ = false;
    SdCardKind kind_ = SdCardKind::Sdhc;

    // Image.
    int fd_ = -1;
    bool writable_ = false;
    std::vector<uint8_t> bytes_; // when not a file
    bool in_memory_ = false;
    uint64_t image_size_ = 0;
    uint64_t block_count_ = 0;
    std::map<uint32_t, std::vector<uint8_t>> overlay_; // writes that do not reach the file
    // The piece of the file last read (blocks that reach the file are written into it too).
    static constexpr uint64_t kCacheBytes = 32 * 1024;
    mutable std::vector<uint8_t> cache_;
    mutable uint64_t cache_start_ = 0;

    // Protocol.
    bool spi_mode_ = false;
    bool idle_ = true;
    bool app_cmd_ = false;
    uint64_t init_started_ = 0;
    bool init_running_ = false;
    uint64_t init_cycles_ = sdcard_timing::kInitCycles;
    uint8_t frame_[6] = {};
    size_t frame_len_ = 0;
    std::vector<uint8_t> out_;
    size_t out_pos_ = 0;
    std::vector<Gate> gates_; // in the order of their positions in out_
    size_t gate_ = 0;         // the first gate not passed
    Rx rx_ = Rx::Command;
    uint32_t write_block_ = 0;
    std::vector<uint8_t> write_buffer_;
    uint64_t busy_until_ = 0;
    bool status_error_ = false;

    // Faults.
    bool unresponsive_ = false;
    uint32_t failing_reads_ = 0;
    std::set<uint32_t> bad_blocks_;
    bool status_error_after_write_ = false;

    std::vector<uint8_t> csd_, cid_;
    vcpu::EventId insert_event_ = 0, remove_event_ = 0;
};

// The board's slot (attached to the bus and pins on first use).
SdCard& sdcard();

} // namespace sim
