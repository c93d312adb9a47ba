// The OTP area and the unique id, backed by the OTP model.
#include <cstring>

#include "ll/ll_otp.h"
#include "otp_model.h"

extern "C" {

void ll_otp_read(uint32_t offset, void* out, size_t size) {
    auto* bytes = static_cast<uint8_t*>(out);
    const otp_model::Image& image = otp_model::data();
    for(size_t i = 0; i < size; i++) bytes[i] = offset + i < image.size() ? image[offset + i] : 0xFF;
}

uint32_t ll_uid64_device_number(void) {
    return otp_model::kDeviceNumber;
}

uint8_t ll_uid64_device_id(void) {
    return otp_model::kDeviceId;
}

uint32_t ll_uid64_company_id(void) {
    return otp_model::kCompanyId;
}

} // extern "C"
