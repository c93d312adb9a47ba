/*
 * Moves device state between the files of a state directory and the live models.
 * add_device_files() registers the files with their factory contents and, on its first call, hooks
 * up the OTP and RTC models. load_models() then hands file bytes to the hooks, and save_models()
 * asks the hooks for bytes again and passes on the files that differ. The hook list and the reset
 * cause are shared by the whole process, not kept per directory.
 */
#include "state_device.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "flash.h"
#include "number_text.h"
#include "otp_model.h"
#include "radio.h"
#include "rtc_model.h"

namespace state_device {

namespace {

struct Hook {
    std::string file;
    LoadHook load;
    SaveHook save;
};

// The list is built on the first call, so hook() also works from another file's static
// initialiser.
std::vector<Hook>& hooks() {
    static std::vector<Hook> list;
    return list;
}

// Little-endian, the inverse of rtc_register(); `b` must already hold at + 4 bytes. 0x10F1 is
// stored as F1 10 00 00.
void put32(state_dir::Bytes& b, size_t at, uint32_t v) {
    for(int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

state_dir::Bytes text_bytes(const std::string& s) {
    return state_dir::Bytes(s.begin(), s.end());
}

// These names must stay the ones parse_rtc_clock() accepts, or a saved file could not be loaded
// again.
const char* clock_name(rtc_model::Clock c) {
    switch(c) {
    case rtc_model::Clock::Lse: return "lse";
    case rtc_model::Clock::Lsi: return "lsi";
    case rtc_model::Clock::HseDiv32: return "hse";
    default: return "none";
    }
}

std::string format_rtc_clock(const rtc_model::Persistent& p) {
    std::ostringstream o;
    o << "# The RTC backup domain beside rtc.bin (vantrel-sim). The calendar stands still while\n"
         "# the simulator is not running.\n";
    o << "lse=" << (p.lse_on ? "on" : "off") << "\n";
    if(p.lse_startup_left_us) o << "lse_startup_left_us=" << p.lse_startup_left_us << "\n";
    o << "rtc_clock=" << clock_name(p.clock) << "\n";
    o << "rtc_enabled=" << (p.rtc_enabled ? "yes" : "no") << "\n";
    o << "prescalers=" << p.prediv_a << "," << p.prediv_s << "\n";
    o << "calendar=" << rtc_model::format_calendar(p.tr, p.dr) << "\n";
    // Written after the calendar because the parser puts both into `dr`: in this order the weekday
    // field is set last.
    o << "weekday=" << ((p.dr >> 13) & 7) << "\n";
    return o.str();
}

// Parses rtc_clock.txt into `p` (backup registers untouched); error text on failure.
std::string parse_rtc_clock(const state_dir::Bytes& bytes, rtc_model::Persistent& p) {
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    // Bit 0 records the calendar, the one mandatory line. A missing optional key leaves its field
    // as the caller passed it in.
    int seen = 0;
    while(std::getline(in, line)) {
        if(line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if(eq == std::string::npos) return "line without '=': " + line;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if(key == "lse") {
            if(value != "on" && value != "off") return "lse must be on or off";
            p.lse_on = value == "on";
        } else if(key == "lse_startup_left_us") {
            uint64_t left = 0;
            if(!number_text::parse(value, rtc_model::kLseStartupUs, left))
                return "lse_startup_left_us must be 0-" + std::to_string(rtc_model::kLseStartupUs);
            p.lse_startup_left_us = left;
        } else if(key == "rtc_clock") {
            if(value == "none") p.clock = rtc_model::Clock::None;
            else if(value == "lse") p.clock = rtc_model::Clock::Lse;
            else if(value == "lsi") p.clock = rtc_model::Clock::Lsi;
            else if(value == "hse") p.clock = rtc_model::Clock::HseDiv32;
            else return "rtc_clock must be none, lse, lsi or hse";
        } else if(key == "rtc_enabled") {
            if(value != "yes" && value != "no") return "rtc_enabled must be yes or no";
            p.rtc_enabled = value == "yes";
        } else if(key == "prescalers") {
            uint64_t f[2];
            // parse_fields() applies one limit to both numbers, so the smaller limit of A needs
            // its own test: 127,255 passes and 128,255 is refused.
            if(!number_text::parse_fields(value, ",", 32767, f) || f[0] > 127)
                return "prescalers must be A,S with A <= 127 and S <= 32767";
            p.prediv_a = static_cast<uint32_t>(f[0]);
            p.prediv_s = static_cast<uint32_t>(f[1]);
        } else if(key == "calendar") {
            if(!rtc_model::parse_calendar(value, p.tr, p.dr)) return "calendar must be YYYY-MM-DD hh:mm:ss (2000-2099)";
            seen |= 1;
        } else if(key == "weekday") {
            uint64_t w = 0;
            if(!number_text::parse(value, 7, w)) return "weekday must be 0-7";
            // Replaces bits 13 to 15 and keeps the date around them; weekday 3 sets 0x6000.
            p.dr = (p.dr & ~(7u << 13)) | (static_cast<uint32_t>(w) << 13);
        } else {
            return "unknown key " + key;
        }
    }
    if(!(seen & 1)) return "no calendar line";
    return "";
}

// Keeps a second add_device_files() call, for another directory say, from registering the same
// hooks twice.
bool hooked_here = false;

void hook_builtin_models() {
    if(hooked_here) return;
    hooked_here = true;
    hook(
        "otp.bin",
        [](const state_dir::Bytes& b) {
            otp_model::Image image;
            // Copies the whole file, so it must not be longer than the image; add_device_files()
            // registers it with kOtpSize.
            std::copy(b.begin(), b.end(), image.begin());
            otp_model::load(image);
            return std::string();
        },
        [] {
            const otp_model::Image& image = otp_model::data();
            return state_dir::Bytes(image.begin(), image.end());
        });
    hook(
        "rtc_clock.txt",
        [](const state_dir::Bytes& b) {
            // rtc_clock.txt and rtc.bin each carry a part of one Persistent. Both load hooks start
            // from the model's current state and replace their own part; starting from an empty
            // one would wipe what the other hook loaded.
            rtc_model::Persistent p = rtc_model::save();
            std::string error = parse_rtc_clock(b, p);
            // After an error `p` may be half filled, so it is dropped and the model keeps its
            // state.
            if(error.empty()) rtc_model::load(p);
            return error;
        },
        [] { return text_bytes(format_rtc_clock(rtc_model::save())); });
    hook(
        "rtc.bin",
        [](const state_dir::Bytes& b) {
            rtc_model::Persistent p = rtc_model::save();
            // Registers past the end of a short file read as 0.
            for(uint32_t i = 0; i < rtc_model::kBackupRegisters; i++) p.backup[i] = rtc_register(b, i);
            rtc_model::load(p);
            return std::string();
        },
        [] {
            rtc_model::Persistent p = rtc_model::save();
            state_dir::Bytes b(kRtcSize, 0);
            // Register i takes bytes 4 * i to 4 * i + 3, so register 3 is at 12 to 15; bytes after
            // the last register stay 0.
            for(uint32_t i = 0; i < rtc_model::kBackupRegisters; i++) put32(b, i * 4, p.backup[i]);
            return b;
        });
}

} // namespace

namespace {
std::string& cause() {
    static std::string c = "software";
    return c;
}
} // namespace

void note_reset_cause(const std::string& c) {
    cause() = c;
}

// Returns a reference to the shared string, so its text changes with the next note_reset_cause();
// copy it to keep the old cause.
const std::string& reset_cause() {
    return cause();
}

uint32_t rtc_register(const state_dir::Bytes& rtc, uint32_t index) {
    // The whole register must be there: index 2 needs at least 12 bytes.
    if(rtc.size() < (index + 1) * 4) return 0;
    uint32_t v = 0;
    for(int i = 0; i < 4; i++) v |= static_cast<uint32_t>(rtc[index * 4 + i]) << (8 * i);
    return v;
}

void add_device_files(state_dir::StateDir& dir, const Factory& factory) {
    hook_builtin_models();
    dir.add({"flash.bin", kFlashSize, [] { return sim::radio::factory_flash(); }, nullptr});
    dir.add({"option_bytes.bin", kOptionBytesSize,
             [] {
                 const sim::flash::ObImage image = sim::flash::factory_option_bytes();
                 return state_dir::Bytes(image.begin(), image.end());
             },
             nullptr});
    // `factory` is captured by value so that the function stays valid if it is called after the
    // caller's object is gone.
    dir.add({"otp.bin", kOtpSize,
             [factory] {
                 otp_model::FactoryV2 f;
                 f.board_target = factory.otp_target;
                 f.board_display = factory.display;
                 otp_model::Image image = otp_model::factory_v2(f);
                 return state_dir::Bytes(image.begin(), image.end());
             },
             nullptr});
    dir.add({"rtc.bin", kRtcSize,
             [factory] {
                 state_dir::Bytes b(kRtcSize, 0);
                 put32(b, 0, 0x10F1);                  // header: magic 0x10F1, version 0
                 // The mode fills bits 16 to 19, and higher bits of it are cut off: mode 2 gives
                 // 0x00020000.
                 put32(b, 4, (factory.boot_mode & 0xF) << 16); // system: boot mode, log on USART at 230400
                 return b;
             },
             nullptr});
    dir.add({"rtc_clock.txt", 0, [] { return text_bytes(format_rtc_clock(rtc_model::running_device())); },
             [](const state_dir::Bytes& b) {
                 // Parsed into a throwaway object, so checking the file does not touch the model.
                 rtc_model::Persistent p;
                 return parse_rtc_clock(b, p);
             }});
    dir.add({"radio.json", 0,
             [] {
                 return text_bytes(sim::radio::factory_state_json());
             },
             [](const state_dir::Bytes& b) { return sim::radio::check_state_json(std::string(b.begin(), b.end())); }});
}

void hook(const std::string& file, LoadHook load, SaveHook save) {
    hooks().push_back({file, std::move(load), std::move(save)});
}

std::string load_models(state_dir::StateDir& dir) {
    for(const Hook& h : hooks()) {
        // A directory need not have every hooked file; those it lacks are skipped. The first error
        // ends the loop, and models loaded before it keep their new state.
        if(!dir.has(h.file)) continue;
        std::string error = h.load(dir.bytes(h.file));
        if(!error.empty()) return dir.path() + "/" + h.file + ": " + error;
    }
    return "";
}

std::string save_models(state_dir::StateDir& dir) {
    std::vector<std::string> changed;
    for(const Hook& h : hooks()) {
        if(!dir.has(h.file)) continue;
        state_dir::Bytes now = h.save();
        // Comparing bytes leaves an unchanged file out of the list to be written.
        if(now == dir.bytes(h.file)) continue;
        dir.bytes(h.file) = std::move(now);
        // Two hooks may name the same file; it is listed once, and the bytes of the later hook are
        // the ones kept.
        if(std::find(changed.begin(), changed.end(), h.file) == changed.end()) changed.push_back(h.file);
    }
    std::string error;
    return dir.save_files(changed, error) ? "" : error;
}

} // namespace state_device
