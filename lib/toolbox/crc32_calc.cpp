#include "crc32_calc.h"

namespace {

#if defined(__arm__)
// The image: entry i is the register after shifting nibble i through four rounds of the
// reflected polynomial 0xEDB88320. 64 bytes instead of the 1 KiB of a byte-wise table.
constexpr uint32_t kNibbleTable[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u,
    0x4DB26158u, 0x5005713Cu, 0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
    0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu,
};
#else
// Host builds (the simulator, vantrel-pkg) check megabytes per run: eight bytes a step
// through 8 KiB of tables. Table k, entry i: byte i followed by k zero bytes.
struct Tables {
    uint32_t t[8][256];
};

constexpr Tables make_tables() {
    Tables tables{};
    for(uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for(int bit = 0; bit < 8; bit++) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables.t[0][i] = c;
    }
    for(int k = 1; k < 8; k++)
        for(uint32_t i = 0; i < 256; i++)
            tables.t[k][i] = tables.t[0][tables.t[k - 1][i] & 0xFFu] ^ (tables.t[k - 1][i] >> 8);
    return tables;
}

constexpr Tables kTables = make_tables();
#endif

} // namespace

uint32_t crc32_calc_buffer(uint32_t crc, const void* buffer, size_t size) {
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    crc = ~crc;
#if defined(__arm__)
    for(size_t i = 0; i < size; i++) {
        crc = kNibbleTable[(crc ^ data[i]) & 0x0F] ^ (crc >> 4);
        crc = kNibbleTable[(crc ^ (data[i] >> 4)) & 0x0F] ^ (crc >> 4);
    }
#else
    const auto& t = kTables.t;
    for(; size >= 8; size -= 8, data += 8) {
        const uint32_t lo = crc ^ (uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 |
                                   uint32_t{data[3]} << 24);
        crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
              t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for(; size; size--, data++) crc = t[0][(crc ^ *data) & 0xFFu] ^ (crc >> 8);
#endif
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
