// The OTP area and the 64-bit unique id, read from the system memory.
#include "ll/ll_otp.h"
#include "ll_regs.h"

extern "C" {

void ll_otp_read(uint32_t offset, void* out, size_t size) {
    auto* bytes = static_cast<uint8_t*>(out);
    const auto* otp = reinterpret_cast<const volatile uint8_t*>(LL_REG_PTR(LL_OTP_BASE));
    for(size_t i = 0; i < size; i++) bytes[i] = offset + i < LL_OTP_SIZE ? otp[offset + i] : 0xFFu;
}

uint32_t ll_uid64_device_number(void) {
    return reg::read(uid64::UDN);
}

uint8_t ll_uid64_device_id(void) {
    return static_cast<uint8_t>(reg::read(uid64::IDS));
}

uint32_t ll_uid64_company_id(void) {
    return reg::read(uid64::IDS) >> 8;
}

} // extern "C"
