// The OTP area (1 KiB at 0x1FFF7000, erased bytes 0xFF) and the chip's 64-bit unique id.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace otp_model {

constexpr uint32_t kSize = 1024;
// The simulated chip's UID64: device number, device id byte (STM32WB55: 0x26), company id (ST).
constexpr uint32_t kDeviceNumber = 0x00A1B2C3;
constexpr uint8_t kDeviceId = 0x26;
constexpr uint32_t kCompanyId = 0x0080E1;

using Image = std::array<uint8_t, kSize>;

Image& data();
void load(const Image& image);

// Factory data in the version-2 layout. `name` of at most 8 characters; colour 0xFF leaves
// colour, region and name unprogrammed.
struct FactoryV2 {
    uint32_t timestamp = 1767225600; // 2026-01-01 00:00:00
    uint8_t board_version = 12;
    uint8_t board_target = 7;
    uint8_t board_body = 9;
    uint8_t board_connect = 6;
    uint8_t board_display = 1; // Erc
    uint8_t board_color = 1;   // Black
    uint8_t board_region = 4;  // World
    std::string name = "Simdev";
};
Image factory_v2(const FactoryV2& f);

} // namespace otp_model
