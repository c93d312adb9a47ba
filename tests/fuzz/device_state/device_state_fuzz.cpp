// libFuzzer target for what the device holds when this image starts: the RTC backup
// registers and the option bytes the main firmware leaves, and the factory data in OTP.
// Each input is put into the models, then the image's start-up reads it as it does at boot
// (RTC early and full initialisation, the device version) and the update worker's
// option-byte check runs against the demo package's reference, fixing and reloading.
//
// Input: 80 bytes of backup registers (20 words, little-endian), 128 bytes of option bytes
// as stored (16 pairs of value and complement), then up to 1 KiB of OTP. Missing bytes: a
// cleared backup domain, the factory option bytes, erased OTP.
#include <cstdint>
#include <cstring>

#include "ble_glue.h"
#include "core/log.h"
#include "flash.h"
#include "fuzz_input.h"
#include "ll_sim.h"
#include "otp_model.h"
#include "runtime_fuzz_main.h"
#include "storage_test_support.h"
#include "tovi_hal_bt.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_flash.h"
#include "tovi_hal_resources.h"
#include "tovi_hal_rtc.h"
#include "tovi_hal_version.h"
#include "update_task_i.h"

using fuzz_runtime::fail;

namespace {

constexpr uint32_t kBackupRegisters = 20;

void check_text(const char* text, size_t max, const char* what) {
    if(!text) return;
    if(strnlen(text, max + 1) > max) fail(what);
}

void setup() {
    // The start-up steps before these reads: bus clocks, and the radio link that flash
    // operations hand over with.
    tovi_hal_bus_init_early();
    tovi_hal_resources_init_early();
    tovi_hal_flash_init();
    tovi_hal_bt_init();
    if(!ble_glue_wait_for_c2_start(1000)) fail("the radio core did not start");
    storage_test::card() = storage_test::Card{};
    storage_test::start_storage();
    // Loading the option bytes resets the device; here the input simply ends there.
    sim::flash::set_reset_handler([] {});
}

int one_input(const uint8_t* data, size_t size) {
    fuzz_input::Bytes in(data, size);
    for(uint32_t i = 0; i < kBackupRegisters; i++) ll_sim::set_backup_register(i, in.u32());
    sim::flash::ObImage ob = sim::flash::factory_option_bytes();
    in.take(ob.data(), ob.size());
    sim::flash::load_option_bytes(ob);
    otp_model::Image otp;
    otp.fill(0xFF);
    in.take(otp.data(), otp.size());
    otp_model::load(otp);

    fuzz_runtime::HeapBalance balance;
    // In the start-up's order: the flash controller's errors of the load are cleared first.
    tovi_hal_flash_init();
    tovi_hal_rtc_init_early();
    if((tovi_hal_rtc_get_register(ToviHalRtcRegisterHeader) & 0xFFFFFFu) != 0x10F1u)
        fail("the header is not valid after the early start-up");
    tovi_hal_rtc_init();
    if(tovi_log_get_level() > ToviLogLevelTrace) fail("a log level past trace");
    // The rest of the input's lines would only slow the run down.
    tovi_log_set_level(ToviLogLevelNone);

    tovi_hal_version_init();
    check_text(tovi_hal_version_get_name_ptr(), 8, "a name longer than 8 characters");
    check_text(tovi_hal_version_get_device_name_ptr(), 20, "a device name longer than 20 characters");
    if(tovi_hal_version_get_device_name_ptr()[0] != 0x09) fail("the device name does not start with 0x09");
    if(tovi_hal_version_get_hw_target() == 0 && !tovi_hal_version_do_i_belong_here())
        fail("an unknown target was refused");

    const size_t free_end = tovi_hal_flash_get_free_end_address();
    if(free_end < tovi_hal_flash_get_base() || free_end > tovi_hal_flash_get_base() + sim::flash::kSize)
        fail("the free flash ends outside the flash");

    // The demo package's reference: word 2 must read 0x10 and may be written.
    const bool word_right = tovi_hal_flash_ob_get_raw_ptr()->obs[2].values.base == 0x10;
    UpdateTask* task = update_task_alloc();
    task->manifest->ob_reference.obs[2].values.base = 0x10;
    task->manifest->ob_compare_mask.obs[2].values.base = 0xFFFFFFFF;
    task->manifest->ob_write_mask.obs[2].values.base = 0xFFFFFFFF;
    if(update_task_validate_optionbytes(task) != word_right) fail("the check's result differs from the option word");
    update_task_free(task);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return fuzz_runtime::run(argc, argv, {setup, one_input});
}
