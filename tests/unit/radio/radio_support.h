// Shared by the flash and radio tests: a device state that survives the restarts of a test
// (each boot is one child process), and the radio core's start.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ble_glue.h"
#include "core/log.h"
#include "flash.h"
#include "ll/ll_cortex.h"
#include "radio.h"
#include "rtc_model.h"
#include "rtos/rtos_port.h"
#include "tovi_hal_bt.h"
#include "tovi_hal_flash.h"
#include "vcpu.h"

namespace test {

// What survives a reset, kept in a directory between the boots of one test.
class SavedDevice {
public:
    SavedDevice() {
        char name[] = "/tmp/vantrel-radio-XXXXXX";
        dir_ = mkdtemp(name);
    }
    ~SavedDevice() { std::filesystem::remove_all(dir_); }

    // In the child, first thing: the state of the previous boot (if any), and saving at halt.
    void boot() const {
        std::string radio = read("radio.txt");
        std::string flash = read("flash.bin");
        std::string ob = read("option_bytes.bin");
        if(!radio.empty()) {
            EXPECT_TRUE(sim::radio::load_state(radio));
        }
        if(flash.size() == sim::flash::kSize && ob.size() == sim::flash::kObImageSize) {
            sim::flash::ObImage image;
            std::copy(ob.begin(), ob.end(), image.begin());
            sim::flash::load({reinterpret_cast<const uint8_t*>(flash.data()), flash.size()}, image);
        }
        std::string backup = read("backup.bin");
        if(keep_backup_ && backup.size() == sizeof(rtc_model::Persistent::backup)) {
            for(uint32_t i = 0; i < rtc_model::kBackupRegisters; i++) {
                uint32_t value;
                std::memcpy(&value, backup.data() + i * 4, 4);
                rtc_model::set_backup_direct(i, value);
            }
        }
        std::string dir = dir_;
        const bool keep_backup = keep_backup_;
        vcpu::on_halt([dir, keep_backup](int) {
            if(keep_backup) {
                const auto saved = rtc_model::save().backup;
                write(dir, "backup.bin", std::string(reinterpret_cast<const char*>(saved.data()), sizeof(saved)));
            }
            write(dir, "radio.txt", sim::radio::save_state());
            auto f = sim::flash::flash_image();
            write(dir, "flash.bin", std::string(f.begin(), f.end()));
            auto o = sim::flash::option_bytes();
            write(dir, "option_bytes.bin", std::string(o.begin(), o.end()));
        });
    }
    std::string radio_state() const { return read("radio.txt"); }
    sim::flash::ObImage option_bytes() const {
        std::string ob = read("option_bytes.bin");
        sim::flash::ObImage image{};
        if(ob.size() == image.size()) std::copy(ob.begin(), ob.end(), image.begin());
        return image;
    }
    std::string flash() const { return read("flash.bin"); }
    // The RTC backup registers survive the boots too (most tests start each boot without).
    void keep_backup_registers() { keep_backup_ = true; }

private:
    std::string read(const char* name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void write(const std::string& dir, const char* name, const std::string& data) {
        std::ofstream(dir + "/" + name, std::ios::binary) << data;
    }
    std::string dir_;
    bool keep_backup_ = false;
};

// The start-up steps of the radio link, then the wait for CPU2's ready event.
inline bool start_radio(uint32_t timeout_ms = 1000) {
    tovi_hal_flash_init();
    tovi_hal_bt_init();
    return ble_glue_wait_for_c2_start(static_cast<int32_t>(timeout_ms));
}

// The same start-up with a CPU2 that never reports: the link exists, CPU2 is not alive.
inline void start_without_cpu2() {
    sim::radio::set_answering(false);
    tovi_hal_flash_init();
    tovi_hal_bt_init();
}

// Stages `image` in free flash at `address` through the flash driver, page by page.
inline void stage(const std::vector<uint8_t>& image, uint32_t address) {
    for(size_t offset = 0; offset < image.size(); offset += 4096) {
        const size_t length = std::min<size_t>(4096, image.size() - offset);
        tovi_hal_flash_program_page(static_cast<uint8_t>(tovi_hal_flash_get_page_number(address + offset)),
                                    image.data() + offset, static_cast<uint16_t>(length));
    }
}

inline double ms_now() {
    return static_cast<double>(vcpu::now()) * 1000.0 / vcpu::kCoreHz;
}

} // namespace test
