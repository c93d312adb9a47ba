/*
 * Simulates an SD card in SPI mode at the byte level, with its image held in memory or read from a
 * file. Each byte the host sends goes through exchange(), or in runs through exchange_span(); six
 * bytes make a frame for command(), which queues its answer in out_, and later bytes clock that
 * answer out. A written block is collected in write_buffer_ and stored by finish_write(). Queued
 * bytes may carry a gate, the cycle before which the host still reads 0xFF, and that models access
 * time. Insertion, removal and power changes go through reset_protocol(), after which the host
 * must start again with CMD0.
 */
#include "sdcard_model.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bounded_log.h"

namespace sim {

namespace {

constexpr Pin kChipSelect{Port::C, 12};
constexpr Pin kCardDetect{Port::C, 10};
constexpr Pin kPowerEnable{Port::A, 3};
constexpr uint32_t kBlock = 512;

// R1 bits are combined by OR: an illegal command while the card is idle answers 0x01 | 0x04 =
// 0x05.
constexpr uint8_t kR1Idle = 0x01, kR1IllegalCommand = 0x04, kR1CrcError = 0x08, kR1AddressError = 0x20,
                  kR1ParameterError = 0x40;
constexpr uint8_t kTokenStart = 0xFE;
constexpr uint8_t kTokenReadError = 0x01 | 0x04; // error, card ECC failed
// The low five bits carry the data response: 00101 for accepted, 01101 for a write error. The top
// three bits are sent as ones.
constexpr uint8_t kDataAccepted = 0xE5, kDataWriteError = 0xED;
constexpr uint32_t kOcrVoltages = 0x00FF8000u; // 2.7-3.6 V
// kOcrCcs and kHcs are the same bit in different words: the card's capacity flag in the OCR
// answer, and the host's support flag in the ACMD41 argument.
constexpr uint32_t kOcrReady = 0x80000000u, kOcrCcs = 0x40000000u, kHcs = 0x40000000u;

// Our own card identity: manufacturer 0x5A, OEM "VT", product "VSD01", revision 1.0,
// serial 0x12345678, made in June 2024.
constexpr uint8_t kCidPrefix[15] = {0x5A, 'V', 'T', 'V', 'S', 'D', '0', '1', 0x10,
                                    0x12, 0x34, 0x56, 0x78, 0x01, 0x86};

} // namespace

// Bitwise CRC-7 (polynomial x^7 + x^3 + 1), most significant bit first, starting from zero. The
// result is the bare 7-bit value; callers shift it left and set the end bit. For CMD0 with a zero
// argument it gives 0x4A, so the frame ends in 0x95.
uint8_t SdCard::crc7(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for(size_t i = 0; i < size; i++) {
        for(int bit = 7; bit >= 0; bit--) {
            uint8_t in = static_cast<uint8_t>((data[i] >> bit) & 1);
            uint8_t top = static_cast<uint8_t>((crc >> 6) & 1);
            crc = static_cast<uint8_t>((crc << 1) & 0x7F);
            if(in ^ top) crc ^= 0x09;
        }
    }
    return crc;
}

uint16_t SdCard::crc16(const uint8_t* data, size_t size) {
    // CRC-16/XMODEM (polynomial 0x1021) from tables, eight bytes at a time: table k holds a
    // byte's CRC followed by k zero bytes, so the eight contributions add up by XOR.
    using Tables = std::array<std::array<uint16_t, 256>, 8>;
    // Built once, on the first call, and shared by later ones.
    static const Tables t = [] {
        Tables t{};
        for(uint32_t byte = 0; byte < 256; byte++) {
            uint16_t crc = static_cast<uint16_t>(byte << 8);
            for(int bit = 0; bit < 8; bit++) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
            // The CRC of one byte alone, for example t[0][1] = 0x1021.
            t[0][byte] = crc;
        }
        // Appending a zero byte shifts the CRC by eight bits and folds the byte that falls out
        // back in through t[0], so table k follows from table k - 1 and must be built after it.
        for(size_t k = 1; k < t.size(); k++)
            for(uint32_t byte = 0; byte < 256; byte++)
                t[k][byte] = static_cast<uint16_t>(t[k - 1][byte] << 8 ^ t[0][t[k - 1][byte] >> 8]);
        return t;
    }();
    uint16_t crc = 0;
    size_t i = 0;
    for(; i + 8 <= size; i += 8) {
        const uint8_t* d = data + i;
        // The running CRC is 16 bits wide, so it merges with the first two bytes only. d[0] has
        // seven bytes after it and therefore uses t[7]; d[7] has none and uses t[0].
        crc = static_cast<uint16_t>(t[7][d[0] ^ crc >> 8] ^ t[6][d[1] ^ (crc & 0xFF)] ^ t[5][d[2]] ^ t[4][d[3]] ^
                                    t[3][d[4]] ^ t[2][d[5]] ^ t[1][d[6]] ^ t[0][d[7]]);
    }
    // Left-over bytes go one at a time. A 512-byte block is 64 full rounds and leaves none.
    for(; i < size; i++) crc = static_cast<uint16_t>(crc << 8 ^ t[0][(crc >> 8 ^ data[i]) & 0xFF]);
    return crc;
}

SdCard::SdCard() = default;

// Runs its wiring once, however many cards are inserted. The pin watch and the SPI attachment keep
// a pointer to this object, so it must outlive them and must not move.
void SdCard::attach_board() {
    if(attached_) return;
    attached_ = true;
    // The regulator's enable line has a pull-up: the rail is on unless PA3 pulls it down.
    gpio().set_board_pull(kPowerEnable, true);
    // Read after the pull-up is set, so that an undriven pin counts as powered.
    powered_ = gpio().level(kPowerEnable);
    gpio().watch(kPowerEnable, [this](bool level) { power(level); });
    spi2().attach(this, kChipSelect);
}

// Acts on a change of level only; a repeated level must not throw away the protocol state. The
// image and the overlay survive a power cycle.
void SdCard::power(bool on) {
    if(on == powered_) return;
    powered_ = on;
    reset_protocol();
}

// Puts the card in its state after power-up: SD mode, idle, nothing queued, initialisation not
// begun. selected_ is left alone because it follows the chip-select pin, and write_buffer_ because
// CMD24 clears it.
void SdCard::reset_protocol() {
    spi_mode_ = false;
    idle_ = true;
    app_cmd_ = false;
    init_running_ = false;
    frame_len_ = 0;
    clear_out();
    rx_ = Rx::Command;
    busy_until_ = 0;
    status_error_ = false;
}

// Derives the CSD, the CID and block_count_ from the image size and kind_. Capacity is rounded up
// to what the CSD can express, so the card can be larger than its image; read_block() and
// write_block() handle the blocks beyond it.
void SdCard::build_registers(uint64_t image_size) {
    uint64_t blocks = (image_size + kBlock - 1) / kBlock;
    csd_.assign(16, 0);
    if(kind_ == SdCardKind::Sdhc) {
        // C_SIZE counts units of 512 KiB, less one. An image of 10,000,000 bytes needs 20 units,
        // so c_size is 19 and the card has 20 * 1024 = 20480 blocks.
        uint64_t units = std::max<uint64_t>(1, (image_size + 524287) / 524288);
        uint32_t c_size = static_cast<uint32_t>(std::min<uint64_t>(units, 1u << 22) - 1);
        const uint8_t v2[16] = {0x40, 0x0E, 0x00, 0x32, 0x5B, 0x59, 0x00,
                                static_cast<uint8_t>((c_size >> 16) & 0x3F), static_cast<uint8_t>(c_size >> 8),
                                static_cast<uint8_t>(c_size), 0x7F, 0x80, 0x0A, 0x40, 0x00, 0x00};
        csd_.assign(v2, v2 + 16);
        block_count_ = (static_cast<uint64_t>(c_size) + 1) * 1024;
    } else {
        // The smallest multiplier (and block length) whose 12-bit C_SIZE covers the image.
        uint32_t bl_len = 9, mult = 0, c_size = 0;
        for(bool found = false; !found && bl_len <= 11; bl_len += found ? 0 : 1) {
            uint64_t units_of = (1u << bl_len) / kBlock;
            for(mult = 0; mult < 8; mult++) {
                // One C_SIZE step covers 2^(mult + 2) blocks of 2^bl_len bytes. For a 64 MiB image
                // (131072 blocks) with bl_len 9, mult 3 is the first that fits: 32 blocks a step,
                // 4096 steps, c_size 4095.
                uint64_t unit_blocks = (uint64_t{1} << (mult + 2)) * units_of;
                uint64_t units = std::max<uint64_t>(1, (blocks + unit_blocks - 1) / unit_blocks);
                if(units <= 4096) {
                    c_size = static_cast<uint32_t>(units - 1);
                    found = true;
                    break;
                }
            }
            if(found) break;
        }
        bl_len = std::min<uint32_t>(bl_len, 11);
        mult = std::min<uint32_t>(mult, 7);
        // The 12 bits of C_SIZE are spread over three bytes: the top two in byte 6, eight in byte
        // 7, the low two at the top of byte 8. A c_size of 4095 gives 0x03, 0xFF, 0xED there.
        const uint8_t v1[16] = {0x00, 0x26, 0x00, 0x32, 0x5F, static_cast<uint8_t>(0x50 | bl_len),
                                static_cast<uint8_t>((c_size >> 10) & 0x03), static_cast<uint8_t>(c_size >> 2),
                                static_cast<uint8_t>(((c_size & 0x03) << 6) | 0x2D),
                                static_cast<uint8_t>(0xB4 | ((mult >> 1) & 0x03)),
                                static_cast<uint8_t>(((mult & 1) << 7) | 0x7F), 0x80, 0x0A, 0x40, 0x00, 0x00};
        csd_.assign(v1, v1 + 16);
        block_count_ = (static_cast<uint64_t>(c_size) + 1) * (uint64_t{1} << (mult + 2)) * ((1u << bl_len) / kBlock);
    }
    // The last register byte is the CRC-7 of the fifteen before it, with the end bit set, so it
    // must be computed after they are final.
    csd_[15] = static_cast<uint8_t>(crc7(csd_.data(), 15) << 1 | 1);
    cid_.assign(kCidPrefix, kCidPrefix + 15);
    cid_.push_back(static_cast<uint8_t>(crc7(cid_.data(), 15) << 1 | 1));
}

void SdCard::set_kind(SdCardKind kind, uint64_t image_size) {
    // Set first, because build_registers() chooses the CSD layout by kind_.
    kind_ = kind;
    image_size_ = image_size;
    build_registers(image_size);
}

// The old card is removed before the new path is tried, so a failure leaves the slot empty. With
// writable false the file is opened read-only and blocks the host writes stay in the overlay.
bool SdCard::insert_file(const std::string& path, SdCardKind kind, bool writable, std::string& error) {
    remove();
    int fd = ::open(path.c_str(), writable ? O_RDWR : O_RDONLY);
    struct stat st {};
    if(fd < 0 || ::fstat(fd, &st) != 0) {
        // The message is built before close(), which may change errno.
        error = "cannot open SD image " + path + ": " + std::strerror(errno);
        if(fd >= 0) ::close(fd);
        return false;
    }
    fd_ = fd;
    cache_.clear();
    writable_ = writable;
    in_memory_ = false;
    set_kind(kind, static_cast<uint64_t>(st.st_size));
    attach_board();
    inserted_ = true;
    reset_protocol();
    // Card detect is low while a card is in. It is driven last, once the card is ready to answer.
    gpio().drive(kCardDetect, false);
    return true;
}

void SdCard::insert_bytes(std::vector<uint8_t> image, SdCardKind kind) {
    remove();
    bytes_ = std::move(image);
    insert_held_bytes(kind);
}

// image must not point into the bytes of the present card: remove() clears them before the copy.
void SdCard::insert_copy(const uint8_t* image, size_t size, SdCardKind kind) {
    remove();
    bytes_.assign(image, image + size); // into the memory the last card's bytes had
    insert_held_bytes(kind);
}

void SdCard::insert_held_bytes(SdCardKind kind) {
    in_memory_ = true;
    writable_ = true;
    set_kind(kind, bytes_.size());
    attach_board();
    inserted_ = true;
    reset_protocol();
    gpio().drive(kCardDetect, false);
}

// Also called with no card in, as each insertion begins with it. Blocks held only in the overlay
// are lost here, while those written to the file remain.
void SdCard::remove() {
    if(fd_ >= 0) ::close(fd_);
    fd_ = -1;
    cache_.clear();
    bytes_.clear();
    overlay_.clear();
    bool was = inserted_;
    inserted_ = false;
    reset_protocol();
    // Released only if a card was in, since only an insertion drives the pin.
    if(was) gpio().release(kCardDetect);
}

bool SdCard::insert_file_at(uint64_t cycle, const std::string& path, SdCardKind kind, bool writable,
                            std::string& error) {
    // Opened now so that a bad path is reported at once; the card goes in later.
    int fd = ::open(path.c_str(), writable ? O_RDWR : O_RDONLY);
    if(fd < 0) {
        error = "cannot open SD image " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    attach_board();
    vcpu::cancel(insert_event_);
    // The path is opened again when the event runs. If that fails, the slot is left empty and the
    // message is dropped.
    insert_event_ = vcpu::schedule_at(cycle, [this, path, kind, writable] {
        std::string ignored;
        insert_file(path, kind, writable, ignored);
    });
    return true;
}

void SdCard::remove_at(uint64_t cycle) {
    attach_board();
    vcpu::cancel(remove_event_);
    remove_event_ = vcpu::schedule_at(cycle, [this] { remove(); });
}

// Inserting or removing a card does not touch these, so they add up across cards until cleared.
void SdCard::clear_log() {
    blocks_read = blocks_written = 0;
    commands.clear();
    read_addresses.clear();
}

// Returns false only if the file cannot be read. The overlay is looked up first, as it holds data
// the image could not take.
bool SdCard::read_block(uint32_t index, uint8_t* out) const {
    std::memset(out, 0, kBlock);
    auto it = overlay_.find(index);
    if(it != overlay_.end()) {
        std::memcpy(out, it->second.data(), kBlock);
        return true;
    }
    uint64_t offset = uint64_t{index} * kBlock;
    if(offset >= image_size_) return true; // past the image: erased
    // The last block may be partial: in a 1000-byte image, block 1 gets 488 bytes and the zeros
    // set above fill the other 24.
    size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, image_size_ - offset));
    if(in_memory_) {
        std::memcpy(out, bytes_.data() + offset, n);
        return true;
    }
    return read_file(offset, n, out);
}

// Serves a read from a single cached piece of the file, aligned to kCacheBytes. That size must be
// a multiple of the block size, or a block could reach past the piece. An emptied cache matches no
// read, so the next one loads afresh.
bool SdCard::read_file(uint64_t offset, size_t n, uint8_t* out) const {
    if(offset < cache_start_ || offset + n > cache_start_ + cache_.size()) {
        // Blocks are mostly read in runs: one read of the piece around the block serves its
        // neighbours too.
        const uint64_t start = offset / kCacheBytes * kCacheBytes;
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kCacheBytes, image_size_ - start));
        cache_.resize(length);
        if(::pread(fd_, cache_.data(), length, static_cast<off_t>(start)) != static_cast<ssize_t>(length)) {
            // The piece could not be read whole: the cache is dropped rather than left half
            // filled, and just the wanted bytes are tried.
            cache_.clear();
            return ::pread(fd_, out, n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
        }
        cache_start_ = start;
    }
    std::memcpy(out, cache_.data() + (offset - cache_start_), n);
    return true;
}

std::vector<uint8_t> SdCard::block(uint32_t index) const {
    std::vector<uint8_t> data(kBlock);
    read_block(index, data.data());
    return data;
}

// Writes go to the image when the whole block fits inside it, otherwise to the overlay, so the
// image never grows. In a 1000-byte image, block 1 would end at 1024 and goes to the overlay, as
// does a block for a read-only file or a failed file write.
void SdCard::write_block(uint32_t index, const uint8_t* data) {
    uint64_t offset = uint64_t{index} * kBlock;
    if(in_memory_ && offset + kBlock <= bytes_.size()) {
        std::memcpy(bytes_.data() + offset, data, kBlock);
        return;
    }
    if(!in_memory_ && writable_ && offset + kBlock <= image_size_ &&
       ::pwrite(fd_, data, kBlock, static_cast<off_t>(offset)) == static_cast<ssize_t>(kBlock)) {
        // Keeps the cached piece in step with the file; otherwise a later read would return the
        // old data.
        if(offset >= cache_start_ && offset + kBlock <= cache_start_ + cache_.size())
            std::memcpy(cache_.data() + (offset - cache_start_), data, kBlock);
        return;
    }
    overlay_[index].assign(data, data + kBlock);
}

// High-capacity cards are addressed by block, the others by byte: there 1024 is block 2 and 1000
// is refused. The limit is the card's capacity, not the image size.
bool SdCard::address_to_block(uint32_t arg, uint32_t& block) const {
    if(kind_ == SdCardKind::Sdhc) {
        block = arg;
    } else {
        if(arg % kBlock) return false;
        block = arg / kBlock;
    }
    return block < block_count_;
}

// A time that is not in the future, such as 0, adds no gate. A gate records the index its byte is
// about to take in out_.
void SdCard::queue(uint8_t byte, uint64_t not_before) {
    if(not_before > vcpu::now()) {
        // A driver polling for the byte waits until then, not until its next timer event.
        vcpu::schedule_at(not_before, [] {});
        gates_.push_back({out_.size(), not_before});
    }
    out_.push_back(byte);
}

// Gate positions are indices into out_, so the bytes, the gates and both cursors must be reset
// together.
void SdCard::clear_out() {
    out_.clear();
    out_pos_ = 0;
    gates_.clear();
    gate_ = 0;
}

// A closed gate answers 0xFF without consuming anything, so the byte stays next in line. Gates are
// passed in the order they were queued.
uint8_t SdCard::next_out(uint64_t now) {
    if(out_pos_ >= out_.size()) return 0xFF;
    if(gate_ < gates_.size() && gates_[gate_].pos == out_pos_) {
        if(gates_[gate_].not_before > now) return 0xFF;
        gate_++;
    }
    const uint8_t byte = out_[out_pos_++];
    if(out_pos_ == out_.size()) clear_out();
    return byte;
}

void SdCard::respond_r1(uint8_t r1) {
    for(uint32_t i = 0; i < sdcard_timing::kResponseDelayBytes; i++) queue(0xFF);
    queue(r1);
}

// Queues filler, start token, data and CRC (high byte first). Only the token is gated, and what
// follows waits behind it.
void SdCard::queue_data(const uint8_t* data, size_t size, uint64_t token_at, uint32_t delay_bytes) {
    out_.reserve(out_.size() + delay_bytes + 1 + size + 2);
    for(uint32_t i = 0; i < delay_bytes; i++) queue(0xFF);
    queue(kTokenStart, token_at);
    out_.insert(out_.end(), data, data + size);
    uint16_t crc = crc16(data, size);
    queue(static_cast<uint8_t>(crc >> 8));
    queue(static_cast<uint8_t>(crc));
}

void SdCard::command(const uint8_t frame[6]) {
    uint8_t index = frame[0] & 0x3F;
    uint32_t arg = static_cast<uint32_t>(frame[1]) << 24 | static_cast<uint32_t>(frame[2]) << 16 |
                   static_cast<uint32_t>(frame[3]) << 8 | frame[4];
    // Both sides have the end bit set before comparing, so only the seven CRC bits count.
    bool crc_ok = (frame[5] | 1) == static_cast<uint8_t>(crc7(frame, 5) << 1 | 1);
    bool app = app_cmd_;
    // Cleared for every command, so CMD55 affects just the one that follows. Without it, 41 falls
    // through to the illegal-command answers.
    app_cmd_ = false;
    // Whatever the host left unread of the previous answer is dropped.
    clear_out();
    if(vcpu::TraceSink* trace = vcpu::trace())
        trace->instant("sd card", (app ? "ACMD" : "CMD") + std::to_string(index), {{"argument", arg}});

    // In SD mode the card stays silent: other commands get no R1 and are not logged.
    if(!spi_mode_) {
        // Until CMD0 with chip select low (and a correct CRC) the card is in SD mode.
        if(index == 0 && crc_ok) {
            spi_mode_ = true;
            model_log::append(commands, index);
            idle_ = true;
            respond_r1(kR1Idle);
        }
        return;
    }
    model_log::append(commands, index);
    if(app && index == 41) {
        // The first ACMD41 starts the clock and later ones only poll it. The card leaves idle on
        // the first ACMD41 sent at least init_cycles_ later, not by itself when the time is up.
        if(!init_running_) {
            init_running_ = true;
            init_started_ = vcpu::now();
        }
        // A high-capacity card asked without HCS never becomes ready.
        bool refuses = kind_ == SdCardKind::Sdhc && !(arg & kHcs);
        if(idle_ && !refuses && init_cycles_ != kNever && vcpu::now() - init_started_ >= init_cycles_) idle_ = false;
        respond_r1(r1_base());
        return;
    }
    switch(index) {
    case 0:
        if(!crc_ok) {
            respond_r1(static_cast<uint8_t>(r1_base() | kR1CrcError));
            return;
        }
        // Back to idle; the card's own power-up initialisation, once started by ACMD41,
        // keeps running until power is removed.
        idle_ = true;
        status_error_ = false;
        respond_r1(kR1Idle);
        return;
    case 8: {
        if(kind_ == SdCardKind::SdscV1) {
            respond_r1(static_cast<uint8_t>(r1_base() | kR1IllegalCommand));
            return;
        }
        if(!crc_ok) {
            respond_r1(static_cast<uint8_t>(r1_base() | kR1CrcError));
            return;
        }
        respond_r1(r1_base());
        queue(0x00);
        queue(0x00);
        // 2.7-3.6 V accepted only when that is what the host offers.
        queue(static_cast<uint8_t>((arg >> 8) & 0x0F) == 0x01 ? 0x01 : 0x00);
        queue(static_cast<uint8_t>(arg));
        return;
    }
    case 55:
        app_cmd_ = true;
        respond_r1(r1_base());
        return;
    case 58: {
        uint32_t ocr = kOcrVoltages;
        // An idle card reports voltages only. Once ready, a high-capacity card answers 0xC0FF8000
        // and the others 0x80FF8000.
        if(!idle_) ocr |= kOcrReady | (kind_ == SdCardKind::Sdhc ? kOcrCcs : 0);
        respond_r1(r1_base());
        for(int shift = 24; shift >= 0; shift -= 8) queue(static_cast<uint8_t>(ocr >> shift));
        return;
    }
    default:
        break;
    }
    if(idle_) {
        // Data commands are not accepted before initialisation completes.
        respond_r1(static_cast<uint8_t>(kR1Idle | kR1IllegalCommand));
        return;
    }
    switch(index) {
    case 9:
    case 10: {
        respond_r1(0x00);
        const std::vector<uint8_t>& reg = index == 9 ? csd_ : cid_;
        // Time 0 means no gate: the register's access delay is given as filler bytes instead of
        // cycles.
        queue_data(reg.data(), reg.size(), 0, sdcard_timing::kRegisterAccessBytes);
        return;
    }
    case 13:
        respond_r1(0x00);
        // Reading the status leaves the flag set; CMD0 or reset_protocol() clears it.
        queue(status_error_ ? 0x04 : 0x00);
        return;
    case 16:
        respond_r1(arg == kBlock ? 0x00 : kR1ParameterError);
        return;
    case 17: {
        // Logged as sent and before the check, so refused addresses appear too, and cards that are
        // not high-capacity log byte addresses.
        model_log::append(read_addresses, arg);
        uint32_t block = 0;
        if(!address_to_block(arg, block)) {
            respond_r1(kR1AddressError);
            return;
        }
        respond_r1(0x00);
        uint64_t token_at = vcpu::now() + sdcard_timing::kReadAccessCycles;
        uint8_t data[kBlock];
        bool ok = read_block(block, data);
        // R1 has already accepted the command, so a failed read shows up as an error token at the
        // time the data would have started. Such reads are not counted in blocks_read.
        if(!ok || failing_reads_ > 0 || bad_blocks_.count(block)) {
            if(failing_reads_ > 0) failing_reads_--;
            queue(kTokenReadError, token_at);
            return;
        }
        blocks_read++;
        if(vcpu::TraceSink* trace = vcpu::trace())
            trace->slice("sd card", "block read", vcpu::now(), token_at, {{"block", block}});
        queue_data(data, kBlock, token_at, 0);
        return;
    }
    case 24: {
        uint32_t block = 0;
        if(!address_to_block(arg, block)) {
            respond_r1(kR1AddressError);
            return;
        }
        respond_r1(0x00);
        write_block_ = block;
        write_buffer_.clear();
        // From here incoming bytes are not taken as commands until the block is complete or the
        // card is deselected.
        rx_ = Rx::WriteToken;
        return;
    }
    default:
        respond_r1(kR1IllegalCommand);
        return;
    }
}

// Runs on the last CRC byte. The data response is queued for the following byte, and busy (0x00)
// shows once that response has been read.
void SdCard::finish_write() {
    rx_ = Rx::Command;
    clear_out();
    uint16_t crc_sent = static_cast<uint16_t>(write_buffer_[kBlock] << 8 | write_buffer_[kBlock + 1]);
    (void)crc_sent; // CRC is off in SPI mode unless CMD59 turns it on
    bool can_write = in_memory_ || fd_ >= 0;
    if(!can_write) {
        queue(kDataWriteError);
        return;
    }
    write_block(write_block_, write_buffer_.data());
    blocks_written++;
    queue(kDataAccepted);
    busy_until_ = vcpu::now() + sdcard_timing::kWriteBusyCycles;
    // The empty event gives a driver polling for the end of busy a point in time to wake at.
    vcpu::schedule_at(busy_until_, [] {});
    // The write is still answered as accepted; the error is seen only through CMD13.
    if(status_error_after_write_) status_error_ = true;
}

// An unfinished block is dropped, since storing happens only in finish_write(). app_cmd_ and the
// initialisation state survive, so CMD55 and ACMD41 may be sent under separate selections.
void SdCard::select(bool selected) {
    selected_ = selected;
    if(!selected) {
        // A deselect ends what was being said; a write already programming goes on.
        frame_len_ = 0;
        clear_out();
        if(rx_ != Rx::Command) rx_ = Rx::Command;
    }
}

uint8_t SdCard::exchange(uint8_t mosi) {
    if(!inserted_ || !powered_ || unresponsive_ || !selected_) return 0xFF;
    uint64_t now = vcpu::now();

    // The outgoing byte is settled before the incoming one is handled, as both move at once. An
    // answer can therefore start no earlier than the byte after the one that caused it.
    uint8_t miso = 0xFF;
    if(out_pos_ < out_.size()) {
        miso = next_out(now);
    } else if(busy_until_ > now) {
        miso = 0x00;
    }

    switch(rx_) {
    case Rx::WriteToken:
        if(mosi == kTokenStart) rx_ = Rx::WriteData;
        return miso;
    case Rx::WriteData:
        write_buffer_.push_back(mosi);
        if(write_buffer_.size() == kBlock + 2) finish_write();
        return miso;
    case Rx::Command:
        break;
    }
    if(busy_until_ > now) return miso; // programming: commands are not heard
    if(frame_len_ == 0) {
        // A frame starts with bits 01, such as 0x51 for CMD17. This skips the 0xFF filler sent to
        // clock answers out; later frame bytes are taken whatever their value.
        if((mosi & 0xC0) != 0x40) return miso;
    }
    frame_[frame_len_++] = mosi;
    if(frame_len_ == 6) {
        frame_len_ = 0;
        command(frame_);
    }
    return miso;
}

// Does the work of repeated exchange() calls for a run of bytes, byte i falling at first + i *
// cycles. Returns how many it handled, possibly fewer than n or 0; the caller must pass the next
// byte to exchange().
size_t SdCard::exchange_span(const uint8_t* mosi, uint8_t* miso, size_t n, uint64_t first, uint64_t cycles) {
    if(!inserted_ || !powered_ || unresponsive_ || !selected_) {
        std::memset(miso, 0xFF, n);
        return n;
    }
    // Programming: the busy answer and what is not heard are left to exchange().
    if(busy_until_ > first) return 0;
    // What the card hears: a command's first byte or the byte that ends a written block
    // schedules events, so the span stops before it and exchange() takes it.
    size_t heard = 0;
    if(rx_ == Rx::Command) {
        if(frame_len_ != 0) return 0;
        while(heard < n && (mosi[heard] & 0xC0) != 0x40) heard++;
    } else if(rx_ == Rx::WriteToken) {
        while(heard < n && mosi[heard] != kTokenStart) heard++;
        if(heard < n) rx_ = Rx::WriteData, heard++;
        const size_t rest = std::min<size_t>(n - heard, kBlock + 1);
        write_buffer_.insert(write_buffer_.end(), mosi + heard, mosi + heard + rest);
        heard += rest;
    } else {
        // Stops one byte short of the 514 that complete a block. With 100 bytes collected it takes
        // at most 413.
        const size_t rest = std::min<size_t>(n, kBlock + 1 - write_buffer_.size());
        write_buffer_.insert(write_buffer_.end(), mosi, mosi + rest);
        heard = rest;
    }
    // What it answers, at each byte's time: its queued bytes, held back at a gate until then.
    size_t i = 0;
    while(i < heard) {
        if(out_pos_ >= out_.size()) {
            std::memset(miso + i, 0xFF, heard - i);
            break;
        }
        const bool gated = gate_ < gates_.size();
        // Bytes that can be copied before the next gate; 0 means the next byte is itself gated.
        const size_t until_gate = gated ? gates_[gate_].pos - out_pos_ : out_.size() - out_pos_;
        if(until_gate == 0) {
            const uint64_t at = gates_[gate_].not_before;
            // Bytes that end before the gate opens get 0xFF.
            const size_t waiting = at <= first + i * cycles ? 0 : std::min<uint64_t>(heard - i, (at - first + cycles - 1) / cycles - i);
            // The wait is rounded up to whole bytes: with a gate 250 cycles after first and 100
            // cycles a byte, bytes 0 to 2 read 0xFF and byte 3 gets the gated one.
            std::memset(miso + i, 0xFF, waiting);
            i += waiting;
            if(i == heard) break;
            gate_++;
            continue;
        }
        const size_t take = std::min({until_gate, heard - i, out_.size() - out_pos_});
        std::memcpy(miso + i, out_.data() + out_pos_, take);
        out_pos_ += take;
        i += take;
        if(out_pos_ == out_.size()) clear_out();
    }
    return heard;
}

SdCard& sdcard() {
    static SdCard card;
    return card;
}

} // namespace sim
