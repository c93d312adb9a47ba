/*
 * Plays the fuel gauge's side of the bus. Written bytes are only collected; stop sorts them into
 * registers and then runs a subcommand, commits a data memory block, or both. Subcommands move the
 * security state, start resets and config updates that finish later through vcpu events, and copy
 * data memory into the MAC buffer. Reads are answered byte by byte from that state. From the bus,
 * data memory changes only in commit_block, which needs the gauge unsealed, in config update and
 * given a matching length and checksum.
 */
#include "bq27220_model.h"

namespace bq27220_model {

namespace {

constexpr uint64_t kCyclesPerUs = vcpu::kCoreHz / 1'000'000;

constexpr uint16_t kSubcmdControlStatus = 0x0000;
constexpr uint16_t kSubcmdDeviceNumber = 0x0001;
constexpr uint16_t kSubcmdFwVersion = 0x0002;
constexpr uint16_t kSubcmdSeal = 0x0030;
constexpr uint16_t kSubcmdReset = 0x0041;
constexpr uint16_t kSubcmdEnterCfgUpdate = 0x0090;
constexpr uint16_t kSubcmdExitCfgUpdateReinit = 0x0091;
constexpr uint16_t kSubcmdExitCfgUpdate = 0x0092;

constexpr uint8_t kRegControl = 0x00;
constexpr uint8_t kRegOperationStatus = 0x3A;
constexpr uint8_t kRegMacSubcmd = 0x3E;
constexpr uint8_t kRegMacData = 0x40;
constexpr uint8_t kRegMacDataSum = 0x60;
constexpr uint8_t kRegMacDataLen = 0x61;

uint8_t lo(uint16_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}

uint8_t hi(uint16_t v) {
    return static_cast<uint8_t>(v >> 8);
}

} // namespace

const std::vector<Parameter> kBoardProfile = {
    {0x929B, 2, 0x0D31}, {0x929D, 2, 1300}, {0x929F, 2, 1300}, {0x92A3, 2, 3679}, {0x92A9, 2, 430},
    {0x92AB, 2, 334},    {0x92AD, 2, 4626}, {0x92AF, 2, 408},  {0x92B1, 1, 11},   {0x92B2, 1, 0},
    {0x92BD, 2, 4044},   {0x92BF, 2, 3905}, {0x92C1, 2, 3807}, {0x92C3, 2, 3718}, {0x92C5, 2, 3642},
    {0x92C7, 2, 3585},   {0x92C9, 2, 3546}, {0x92CB, 2, 3514}, {0x92CD, 2, 3477}, {0x92CF, 2, 3411},
    {0x92D1, 2, 3299},   {0x92B4, 2, 3300}, {0x92B7, 2, 3321}, {0x92BA, 2, 3355}, {0x91DE, 1, 1},
    {0x9217, 2, 1},
};

void Gauge::power_on() {
    security_ = Security::Sealed;
    initcomp_ = true;
    cfgupdate_ = false;
    previous_valid_ = false;
    mac_subcommand_ = 0;
    mac_data_.fill(0);
    pointer_ = 0;
    written_.clear();
    // The profile is loaded on the first power-on only, so later changes to data memory outlast a
    // power cycle.
    if(!loaded_) {
        load_profile(kBoardProfile);
        loaded_ = true;
    }
}

void Gauge::set_keys(const uint16_t unseal[2], const uint16_t full_access[2]) {
    unseal_key_[0] = unseal[0];
    unseal_key_[1] = unseal[1];
    full_access_key_[0] = full_access[0];
    full_access_key_[1] = full_access[1];
}

void Gauge::load_profile(const std::vector<Parameter>& profile) {
    for(const Parameter& p : profile) set_parameter(p);
}

// Data memory is big-endian: 0x0D31 in two bytes is stored as 0x0D, then 0x31.
void Gauge::set_parameter(const Parameter& p) {
    for(uint8_t i = 0; i < p.size; i++) {
        // An address below the base wraps to a huge offset, so the one comparison drops bytes on
        // either side of the memory.
        uint32_t offset = static_cast<uint32_t>(p.address - kDataMemoryBase) + i;
        if(offset < kDataMemorySize) dm_[offset] = static_cast<uint8_t>(p.value >> (8 * (p.size - 1 - i)));
    }
}

// The inverse of set_parameter: the first byte ends up highest, and bytes outside the memory count
// as zero.
uint32_t Gauge::parameter(uint16_t address, uint8_t size) const {
    uint32_t value = 0;
    for(uint8_t i = 0; i < size; i++) {
        uint32_t offset = static_cast<uint32_t>(address - kDataMemoryBase) + i;
        value = (value << 8) | (offset < kDataMemorySize ? dm_[offset] : 0);
    }
    return value;
}

bool Gauge::holds(const std::vector<Parameter>& profile) const {
    for(const Parameter& p : profile) {
        // Only the bytes a parameter occupies are compared. Four bytes are a case of their own
        // because shifting 1u by 32 is undefined.
        uint32_t mask = p.size >= 4 ? 0xFFFFFFFFu : ((1u << (8 * p.size)) - 1);
        if(parameter(p.address, p.size) != (p.value & mask)) return false;
    }
    return true;
}

uint16_t Gauge::operation_status() const {
    // The enumerator's own number goes out from bit 1 up, so renumbering Security would change
    // what the host reads.
    uint16_t status = static_cast<uint16_t>(static_cast<uint16_t>(security_) << 1);
    if(initcomp_) status |= 1u << 5;
    if(cfgupdate_) status |= 1u << 10;
    return status;
}

uint16_t Gauge::control_status() const {
    return batt_id_;
}

bool Gauge::start(bool read) {
    // Reset has its own slot, while entering and leaving config update share one, so a new request
    // there replaces the one still waiting. The slot is a member of the gauge, so the callback may
    // keep a reference to it.
    stop();
    if(!responding_) return false;
    pointer_expected_ = !read;
    return true;
}

bool Gauge::write(uint8_t byte) {
    if(pointer_expected_) {
        // Reads advance pointer_, while first_ stays at the register where the written data begin;
        // stop needs it to place each byte.
        pointer_ = first_ = byte;
        pointer_expected_ = false;
        written_.clear();
    } else {
        written_.push_back(byte);
    }
    return true;
}

uint8_t Gauge::read() {
    return register_byte(pointer_++);
}

uint8_t Gauge::register_byte(uint8_t reg) const {
    // Registers are little-endian, unlike data memory: 3900 is 0x0F3C, so 0x08 gives 0x3C and 0x09
    // gives 0x0F.
    auto word = [reg](uint8_t base, uint16_t value) { return reg == base ? lo(value) : hi(value); };
    switch(reg) {
    case 0x00:
    case 0x01:
        return word(0x00, control_status());
    case 0x06:
    case 0x07:
        return word(0x06, 2982); // 25 C in 0.1 K
    case 0x08:
    case 0x09:
        return word(0x08, 3900); // mV
    case 0x12:
    case 0x13:
        // Taken from data memory, so a committed change shows at the next read.
        return word(0x12, static_cast<uint16_t>(parameter(0x929D, 2)));
    case 0x2C:
    case 0x2D:
        return word(0x2C, 80); // %
    case 0x3A:
    case 0x3B:
        return word(0x3A, operation_status());
    case 0x3C:
    case 0x3D:
        return word(0x3C, static_cast<uint16_t>(parameter(0x929F, 2)));
    case 0x3E:
    case 0x3F:
        return word(0x3E, mac_subcommand_);
    case kRegMacDataSum:
        return mac_sum_;
    case kRegMacDataLen:
        return mac_len_;
    default:
        if(reg >= kRegMacData && reg < kRegMacData + mac_data_.size()) return mac_data_[reg - kRegMacData];
        return 0;
    }
}

void Gauge::stop() {
    // Nothing is collected after a pointer-only write or a read, so those have no effect here.
    if(written_.empty()) return;
    std::vector<uint8_t> bytes;
    // The swap empties written_, so the stop that the next start makes cannot run the same write
    // twice.
    bytes.swap(written_);
    bool control[2] = {false, false};
    bool subcmd[2] = {false, false};
    bool data = false;
    bool length = false;
    uint16_t control_word = 0;
    uint16_t subcmd_word = 0;
    for(size_t i = 0; i < bytes.size(); i++) {
        // Registers are numbered in 32 bits, so a long write runs past 0xFF instead of coming
        // round to the control register.
        uint32_t reg = first_ + i;
        uint8_t b = bytes[i];
        if(reg == kRegControl || reg == kRegControl + 1) {
            control[reg - kRegControl] = true;
            control_word = static_cast<uint16_t>(reg == kRegControl ? (control_word & 0xFF00) | b
                                                                    : (control_word & 0x00FF) | (b << 8));
        } else if(reg == kRegMacSubcmd || reg == kRegMacSubcmd + 1) {
            subcmd[reg - kRegMacSubcmd] = true;
            subcmd_word = static_cast<uint16_t>(reg == kRegMacSubcmd ? (subcmd_word & 0xFF00) | b
                                                                     : (subcmd_word & 0x00FF) | (b << 8));
        } else if(reg >= kRegMacData && reg < kRegMacData + mac_data_.size()) {
            mac_data_[reg - kRegMacData] = b;
            data = true;
        } else if(reg == kRegMacDataSum) {
            mac_sum_ = b;
        } else if(reg == kRegMacDataLen) {
            mac_len_ = b;
            length = true;
        }
    }
    // A command needs both of its bytes in the same transaction; half a word is ignored.
    if(control[0] && control[1]) subcommand(control_word);
    if(subcmd[0] && subcmd[1]) {
        // Running the address as a subcommand would refill the MAC buffer and overwrite the data
        // just received.
        if(data)
            mac_subcommand_ = subcmd_word; // a block write: the data follow the address
        else
            subcommand(subcmd_word);
    }
    // Writing the length is what triggers the commit. It comes last so that address, data and
    // checksum sent in the same write are already in place.
    if(length) commit_block();
}

void Gauge::later(uint64_t us, void (Gauge::*action)()) {
    vcpu::EventId& slot = action == &Gauge::initcomp_done ? initcomp_event_ : cfgupdate_event_;
    if(slot) vcpu::cancel(slot);
    slot = vcpu::schedule_in(us * kCyclesPerUs, [this, action, &slot] {
        // Cleared before the action runs, so the id of a fired event is not cancelled later.
        slot = 0;
        (this->*action)();
    });
}

void Gauge::subcommand(uint16_t command) {
    counters_.control_writes++;
    bool previous_valid = previous_valid_;
    uint16_t previous = previous_control_;
    // Every command is remembered, because a key is two words that must arrive one directly after
    // the other.
    previous_control_ = command;
    previous_valid_ = true;
    if(previous_valid && security_ == Security::Sealed && previous == unseal_key_[0] && command == unseal_key_[1]) {
        security_ = Security::Unsealed;
        counters_.unseals++;
        // Forgetting the last word keeps the end of this key from serving as the start of the next
        // one.
        previous_valid_ = false;
        return;
    }
    // Full access is reached only from Unsealed, so the host must send the two keys in that order.
    if(previous_valid && security_ == Security::Unsealed && previous == full_access_key_[0] &&
       command == full_access_key_[1]) {
        security_ = Security::FullAccess;
        counters_.full_accesses++;
        previous_valid_ = false;
        return;
    }
    mac_subcommand_ = command;
    bool sealed = security_ == Security::Sealed;
    switch(command) {
    case kSubcmdControlStatus:
        break;
    case kSubcmdDeviceNumber:
        mac_data_.fill(0);
        mac_data_[0] = lo(device_number_);
        mac_data_[1] = hi(device_number_);
        break;
    case kSubcmdFwVersion:
        mac_data_.fill(0);
        mac_data_[0] = lo(device_number_);
        mac_data_[1] = hi(device_number_);
        mac_data_[2] = 0x01;
        mac_data_[3] = 0x02;
        break;
    case kSubcmdSeal:
        if(!sealed) {
            security_ = Security::Sealed;
            counters_.seals++;
        }
        break;
    case kSubcmdReset:
        if(sealed) break;
        // The flag stays down until the delayed event raises it; with initcomp_stuck_ set no event
        // is scheduled, and a host that waits for it sees no completion.
        initcomp_ = false;
        cfgupdate_ = false;
        counters_.resets++;
        if(!initcomp_stuck_) later(kInitCompUs, &Gauge::initcomp_done);
        break;
    case kSubcmdEnterCfgUpdate:
        if(sealed || cfgupdate_) break;
        counters_.cfgupdate_entries++;
        // cfgupdate_ is not set here, so a block committed before the delay has passed is
        // rejected.
        later(kCfgUpdateEnterUs, &Gauge::cfgupdate_entered);
        break;
    case kSubcmdExitCfgUpdateReinit:
    case kSubcmdExitCfgUpdate:
        if(cfgupdate_) later(kCfgUpdateExitUs, &Gauge::cfgupdate_left);
        break;
    default:
        // An address inside data memory, sent as a command, loads the block that starts there.
        if(command >= kDataMemoryBase && command < kDataMemoryBase + kDataMemorySize) select_block(command);
        break;
    }
}

void Gauge::select_block(uint16_t address) {
    // Cleared first, so a sealed gauge and bytes past the end of the memory read as zero and not
    // as the last block.
    mac_data_.fill(0);
    // Sealed, the data memory is not readable.
    if(security_ == Security::Sealed) return;
    for(size_t i = 0; i < mac_data_.size(); i++) {
        uint32_t offset = static_cast<uint32_t>(address - kDataMemoryBase) + i;
        if(offset < kDataMemorySize) mac_data_[i] = dm_[offset];
    }
}

void Gauge::commit_block() {
    uint16_t address = mac_subcommand_;
    bool in_dm = address >= kDataMemoryBase && address < kDataMemoryBase + kDataMemorySize;
    // The length counts two address bytes, the checksum and itself besides the data, so a two-byte
    // parameter has length 6 and 4 would mean no data.
    if(mac_len_ <= 4 || mac_len_ > 4 + mac_data_.size() || !in_dm) {
        counters_.dm_rejected++;
        return;
    }
    size_t size = mac_len_ - 4u;
    uint32_t sum = lo(address) + hi(address);
    for(size_t i = 0; i < size; i++) sum += mac_data_[i];
    // The checksum is the complement of the low byte of the sum. Writing 1300 (0x0514) to 0x929D
    // sums 0x9D + 0x92 + 0x05 + 0x14 = 0x148, so 0xB7 is expected.
    if(mac_sum_ != static_cast<uint8_t>(~sum) || !cfgupdate_ || security_ == Security::Sealed) {
        counters_.dm_rejected++;
        return;
    }
    // A block that reaches past the end of data memory is written as far as it fits and still
    // counts as one write.
    for(size_t i = 0; i < size; i++) {
        uint32_t offset = static_cast<uint32_t>(address - kDataMemoryBase) + i;
        if(offset < kDataMemorySize) dm_[offset] = mac_data_[i];
    }
    counters_.dm_writes++;
}

Gauge& gauge() {
    static Gauge instance;
    return instance;
}

} // namespace bq27220_model
