// The BQ27220 fuel gauge on the power bus: standard commands read through an
// auto-incrementing register pointer, control subcommands (register 0x00 or the MAC
// subcommand register 0x3E), the security states sealed / unsealed / full access with
// their two-word keys, and the data memory (0x9000-0x9FFF) read by block through MACData
// and written in configuration-update mode with a checksum and length commit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "i2c_model.h"

namespace bq27220_model {

constexpr uint16_t kAddress = 0xAA >> 1;
constexpr uint16_t kDeviceNumber = 0x0220;
// The gauge's keys as shipped (the board configuration carries the same words).
constexpr uint16_t kUnsealKey[2] = {0x0414, 0x3672};
constexpr uint16_t kFullAccessKey[2] = {0xFFFF, 0xFFFF};
constexpr uint64_t kInitCompUs = 1'000'000;   // INITCOMP after a reset
constexpr uint64_t kCfgUpdateEnterUs = 3'000; // CFGUPDATE set after the request
constexpr uint64_t kCfgUpdateExitUs = 3'000;  // CFGUPDATE clear after the exit
constexpr uint16_t kDataMemoryBase = 0x9000;
constexpr uint32_t kDataMemorySize = 0x1000;

enum class Security : uint8_t { FullAccess = 1, Unsealed = 2, Sealed = 3 };

// One parameter of a battery profile: `size` bytes, stored most significant first.
struct Parameter {
    uint16_t address;
    uint8_t size;
    uint32_t value;
};

// The profile the device's firmware leaves in the gauge (a device out of the factory).
extern const std::vector<Parameter> kBoardProfile;

struct Counters {
    uint32_t resets = 0;
    uint32_t seals = 0;
    uint32_t unseals = 0;
    uint32_t full_accesses = 0;
    uint32_t dm_writes = 0;          // committed block writes
    uint32_t dm_rejected = 0;        // commits refused (checksum, length, mode)
    uint32_t cfgupdate_entries = 0;
    uint32_t control_writes = 0;
};

class Gauge : public i2c_model::Device {
public:
    Gauge() { power_on(); }

    // Host controls ---------------------------------------------------------------------------
    // Battery inserted: sealed, initialised, configuration mode off; the data memory stays.
    void power_on();
    void set_responding(bool responding) { responding_ = responding; }
    void set_device_number(uint16_t number) { device_number_ = number; }
    void set_keys(const uint16_t unseal[2], const uint16_t full_access[2]);
    // INITCOMP never comes back after a reset.
    void set_initcomp_stuck(bool stuck) { initcomp_stuck_ = stuck; }
    void set_batt_id(uint8_t id) { batt_id_ = id & 7; }
    void load_profile(const std::vector<Parameter>& profile);
    void set_parameter(const Parameter& parameter);
    uint32_t parameter(uint16_t address, uint8_t size) const;
    // Every parameter of `profile` holds its value.
    bool holds(const std::vector<Parameter>& profile) const;
    void erase_data_memory() { dm_.fill(0); }

    Security security() const { return security_; }
    bool initcomp() const { return initcomp_; }
    bool cfgupdate() const { return cfgupdate_; }
    uint16_t operation_status() const;
    uint16_t control_status() const;
    const Counters& counters() const { return counters_; }

    // Bus side ------------------------------------------------------------------------------
    bool start(bool read) override;
    bool write(uint8_t byte) override;
    uint8_t read() override;
    void stop() override;

private:
    uint8_t register_byte(uint8_t reg) const;
    void subcommand(uint16_t command);
    void select_block(uint16_t address);
    void commit_block();
    void later(uint64_t us, void (Gauge::*action)());
    void initcomp_done() { initcomp_ = true; }
    void cfgupdate_entered() { cfgupdate_ = true; }
    void cfgupdate_left() { cfgupdate_ = false; }

    bool responding_ = true;
    uint16_t device_number_ = kDeviceNumber;
    uint16_t unseal_key_[2] = {kUnsealKey[0], kUnsealKey[1]};
    uint16_t full_access_key_[2] = {kFullAccessKey[0], kFullAccessKey[1]};
    bool initcomp_stuck_ = false;
    uint8_t batt_id_ = 0;

    Security security_ = Security::Sealed;
    bool initcomp_ = true;
    bool cfgupdate_ = false;
    uint16_t previous_control_ = 0;
    bool previous_valid_ = false;

    std::array<uint8_t, kDataMemorySize> dm_{};
    uint16_t mac_subcommand_ = 0;
    std::array<uint8_t, 32> mac_data_{};
    uint8_t mac_sum_ = 0;
    uint8_t mac_len_ = 0;

    // The transaction in progress.
    uint8_t pointer_ = 0;
    bool pointer_expected_ = false;
    uint8_t first_ = 0;
    std::vector<uint8_t> written_;

    vcpu::EventId initcomp_event_ = 0;
    vcpu::EventId cfgupdate_event_ = 0;
    bool loaded_ = false;
    Counters counters_;
};

Gauge& gauge();

} // namespace bq27220_model
