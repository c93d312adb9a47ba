#include "crc32_calc.h"

namespace {

// Entry i: the register after shifting nibble i through four rounds of the reflected
// polynomial 0xEDB88320. 64 bytes instead of the 1 KiB of a byte-wise table.
constexpr uint32_t kNibbleTable[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u,
    0x4DB26158u, 0x5005713Cu, 0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
    0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu,
};

} // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    crc = ~crc;
    for(size_t i = 0; i < size; i++) {
        crc = kNibbleTable[(crc ^ data[i]) & 0x0F] ^ (crc >> 4);
        crc = kNibbleTable[(crc ^ (data[i] >> 4)) & 0x0F] ^ (crc >> 4);
    }
    return ~crc;
}

int16_t crc32_calc_file_progress(uint32_t read_total, uint32_t size) {
    if(size == 0 || read_total == 0 || read_total % CRC32_CALC_FILE_BLOCK_SIZE) return -1;
    // 64-bit product: the 32-bit one wraps for files above 42 MB.
    return static_cast<int16_t>(static_cast<uint64_t>(read_total) * 100u / size);
}

int16_t crc32_calc_file_last_progress(uint32_t size) {
    return crc32_calc_file_progress(size - size % CRC32_CALC_FILE_BLOCK_SIZE, size);
}
