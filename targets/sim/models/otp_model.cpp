/*
 * Keeps the OTP image in one array, erased when first used, and builds the factory layout into a
 * fresh image that load can put in place.
 */
#include "otp_model.h"

#include <cstring>

namespace otp_model {

Image& data() {
    static Image image = [] {
        Image i;
        i.fill(0xFF);
        return i;
    }();
    return image;
}

void load(const Image& image) {
    data() = image;
}

Image factory_v2(const FactoryV2& f) {
    Image i;
    i.fill(0xFF);
    i[0] = 0xBE;
    i[1] = 0xBA; // magic 0xBABE, little-endian
    i[2] = 2;
    i[3] = 0;
    for(int b = 0; b < 4; b++) i[4 + b] = static_cast<uint8_t>(f.timestamp >> (8 * b));
    i[8] = f.board_version;
    i[9] = f.board_target;
    i[10] = f.board_body;
    i[11] = f.board_connect;
    i[12] = f.board_display;
    std::memset(&i[13], 0, 3);
    i[16] = f.board_color;
    if(f.board_color != 0xFF) {
        i[17] = f.board_region;
        std::memset(&i[18], 0, 6);
        std::memset(&i[24], 0, 8);
        // Zeroed above, so "Simdev" ends in two zero bytes, while eight characters fill the field
        // without a terminator.
        std::memcpy(&i[24], f.name.data(), f.name.size() < 8 ? f.name.size() : 8);
    }
    return i;
}

} // namespace otp_model
