#include "sim_report.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "flash.h"
#include "update_stages.h"
#include "state_device.h"
#include "vcpu.h"

namespace sim {

namespace {

std::string quote(const std::string& s) {
    std::string out = "\"";
    for(unsigned char c : s) {
        switch(c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if(c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04x", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string seconds(uint64_t cycles) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(cycles) / vcpu::kCoreHz);
    return text;
}

const char* end_name(int status) {
    switch(status) {
    case 0: return "stopped";
    case vcpu::ExitReset: return "reset";
    case vcpu::ExitCrash: return "crash";
    case vcpu::ExitDeadlock: return "deadlock";
    case vcpu::ExitStall: return "stall";
    case vcpu::ExitTimeLimit: return "time-limit";
    case vcpu::ExitInterrupted: return "interrupted";
    case 2: return "usage-error";
    case 7: return "state-error";
    default: return "internal-error";
    }
}

std::string flash_json(const BootRecord& b) {
    std::ostringstream o;
    o << "{\"erases\": " << b.flash_erases << ", \"fast_rows\": " << b.flash_rows
      << ", \"double_words\": " << b.flash_double_words << ", \"option_programs\": " << b.flash_option_programs
      << ", \"busy_s\": " << seconds(b.flash_busy_cycles) << "}";
    return o.str();
}

std::string stacks_json(const std::vector<BootRecord::Stack>& stacks) {
    std::ostringstream o;
    o << "[";
    for(size_t i = 0; i < stacks.size(); i++)
        o << (i ? ", " : "") << "{\"thread\": " << quote(stacks[i].thread) << ", \"size_bytes\": " << stacks[i].size
          << ", \"min_free_bytes\": " << stacks[i].min_free << "}";
    return o.str() + "]";
}

// Each thread's least free stack over the whole run, in the order the threads first started.
std::vector<BootRecord::Stack> lowest_stacks(const std::vector<BootRecord>& boots) {
    std::vector<BootRecord::Stack> lowest;
    for(const BootRecord& b : boots) {
        for(const BootRecord::Stack& st : b.stacks) {
            auto it = std::find_if(lowest.begin(), lowest.end(), [&](const BootRecord::Stack& l) {
                return l.thread == st.thread && l.size == st.size;
            });
            if(it == lowest.end()) lowest.push_back(st);
            else it->min_free = std::min(it->min_free, st.min_free);
        }
    }
    return lowest;
}

} // namespace

Updater updater_result(const std::vector<BootRecord>& boots) {
    Updater u;
    for(size_t i = 0; i < boots.size(); i++) {
        const BootRecord& b = boots[i];
        if(b.updater_stage < 0 && b.updater_failure.empty()) continue;
        u = {};
        u.boot = static_cast<int>(i) + 1; // counted from 1, as check counts them
        u.stage = b.updater_stage;
        if(!b.updater_failure.empty()) {
            u.result = "failure";
            const size_t mark = b.updater_failure.rfind(" #[");
            u.status = b.updater_failure.substr(0, mark);
            if(mark != std::string::npos) {
                u.checkpoint = b.updater_failure.substr(mark + 1);
                unsigned stage = 0;
                if(std::sscanf(u.checkpoint.c_str(), "#[%u-", &stage) == 1) u.stage = static_cast<int>(stage);
            }
        } else {
            u.result = u.stage == UpdateTaskStageCompleted ? "success" : "unfinished";
            u.status = update_stage_text(static_cast<uint8_t>(u.stage));
        }
        u.stage_text = update_stage_text(static_cast<uint8_t>(u.stage));
    }
    return u;
}

std::string report_json(const RunSummary& s) {
    std::ostringstream o;
    o << "{\n";
    o << "  \"outcome\": " << quote(s.outcome) << ",\n";
    o << "  \"stop_condition\": " << quote(s.stop) << ",\n";
    o << "  \"exit_status\": " << s.exit_status << ",\n";
    o << "  \"virtual_time_s\": " << seconds(s.total_cycles) << ",\n";
    o << "  \"state_dir\": " << (s.temporary_state ? "null" : quote(s.state_dir)) << ",\n";
    uint32_t resets = 0;
    for(const BootRecord& b : s.boots)
        if(b.status == vcpu::ExitReset) resets++;
    o << "  \"boot_count\": " << s.boots.size() << ",\n";
    o << "  \"reset_count\": " << resets << ",\n";
    uint64_t sd_blocks_read = 0;
    for(const BootRecord& b : s.boots) sd_blocks_read += b.sd_blocks_read;
    o << "  \"sd_blocks_read\": " << sd_blocks_read << ",\n";
    BootRecord flash_total;
    uint32_t power_cuts = 0;
    for(const BootRecord& b : s.boots) {
        flash_total.flash_erases += b.flash_erases;
        flash_total.flash_rows += b.flash_rows;
        flash_total.flash_double_words += b.flash_double_words;
        flash_total.flash_option_programs += b.flash_option_programs;
        flash_total.flash_busy_cycles += b.flash_busy_cycles;
        if(!b.power_cut.empty()) power_cuts++;
    }
    o << "  \"flash_operations\": " << flash_json(flash_total) << ",\n";
    o << "  \"power_cuts\": " << power_cuts << ",\n";
    uint64_t display_frames = 0;
    for(const BootRecord& b : s.boots) display_frames += b.display_frames;
    o << "  \"display_frames\": " << display_frames << ",\n";
    o << "  \"stage_screenshots\": [";
    bool first_shot = true;
    for(const BootRecord& b : s.boots)
        for(const std::string& f : b.stage_shots) {
            o << (first_shot ? "" : ", ") << quote(f);
            first_shot = false;
        }
    o << "],\n";
    std::string radio;
    for(const BootRecord& b : s.boots)
        if(!b.radio.empty()) radio = b.radio;
    o << "  \"radio\": " << (radio.empty() ? "null" : radio) << ",\n";
    o << "  \"stacks\": " << stacks_json(lowest_stacks(s.boots)) << ",\n";
    o << "  \"boots\": [";
    uint64_t start = 0;
    for(size_t i = 0; i < s.boots.size(); i++) {
        const BootRecord& b = s.boots[i];
        o << (i ? ",\n" : "\n") << "    {\"index\": " << i << ", \"start_s\": " << seconds(start)
          << ", \"duration_s\": " << seconds(b.cycles)
          << ", \"end\": " << quote(b.power_cut.empty() ? end_name(b.status) : "power-cut");
        if(!b.power_cut.empty()) o << ", \"power_cut_by\": " << quote(b.power_cut);
        if(b.status == vcpu::ExitReset)
            o << ", \"reset_cause\": " << quote(b.reset_cause) << ", \"reset_at_s\": " << seconds(start + b.cycles);
        o << ", \"startup_complete_s\": " << (b.startup_complete >= 0 ? seconds(static_cast<uint64_t>(b.startup_complete)) : "null");
        o << ", \"heap_total_bytes\": " << b.heap_total << ", \"heap_min_free_bytes\": " << b.heap_min_free;
        o << ", \"sd_blocks_read\": " << b.sd_blocks_read;
        o << ", \"flash_operations\": " << flash_json(b);
        o << ", \"display_frames\": " << b.display_frames;
        o << ", \"stacks\": " << stacks_json(b.stacks);
        o << ", \"light_sequences\": [";
        for(size_t l = 0; l < b.lights.size(); l++) o << (l ? ", " : "") << quote(b.lights[l]);
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%08x", b.reset_flags_at_start);
        o << "], \"reset_flags\": " << quote(flags) << "}";
        start += b.cycles;
    }
    o << (s.boots.empty() ? "],\n" : "\n  ],\n");
    if(s.rtc.size() == state_device::kRtcSize) {
        uint32_t header = state_device::rtc_register(s.rtc, 0);
        uint32_t system = state_device::rtc_register(s.rtc, 1);
        o << "  \"final_boot_mode\": " << ((system >> 16) & 0xF) << ",\n";
        o << "  \"rtc\": {\n";
        o << "    \"header_valid\": " << (header == 0x10F1 ? "true" : "false") << ",\n";
        o << "    \"registers\": [";
        for(uint32_t i = 0; i < 20; i++) o << (i ? ", " : "") << state_device::rtc_register(s.rtc, i);
        o << "],\n";
        o << "    \"system\": {\"log_level\": " << (system & 0xF) << ", \"flags\": " << ((system >> 8) & 0xFF)
          << ", \"boot_mode\": " << ((system >> 16) & 0xF) << ", \"heap_track_mode\": " << ((system >> 20) & 3)
          << ", \"locale_units\": " << ((system >> 22) & 1) << ", \"locale_timeformat\": " << ((system >> 23) & 1)
          << ", \"locale_dateformat\": " << ((system >> 24) & 3) << ", \"log_device\": " << ((system >> 26) & 3)
          << ", \"log_baud_rate\": " << ((system >> 28) & 7) << "},\n";
        static const char* const flag_names[8] = {"debug",      "storage_format_internal", "lock",
                                                  "c2_update",  "hand_orient",             "legacy_sleep",
                                                  "stealth_mode", "detailed_filename"};
        o << "    \"flags\": {";
        for(int f = 0; f < 8; f++)
            o << (f ? ", " : "") << quote(flag_names[f]) << ": " << (((system >> (8 + f)) & 1) ? "true" : "false");
        o << "},\n";
        o << "    \"update_folder_index\": " << state_device::rtc_register(s.rtc, 6) << "\n";
        o << "  },\n";
    } else {
        o << "  \"final_boot_mode\": null,\n  \"rtc\": null,\n";
    }
    if(s.option_bytes.size() == flash::kObImageSize) {
        uint32_t user = static_cast<uint32_t>(s.option_bytes[0]) | static_cast<uint32_t>(s.option_bytes[1]) << 8 |
                        static_cast<uint32_t>(s.option_bytes[2]) << 16 | static_cast<uint32_t>(s.option_bytes[3]) << 24;
        o << "  \"read_protection\": {\"rdp\": " << (user & 0xFF) << ", \"level\": "
          << flash::read_protection_level_of(user) << "},\n";
    } else {
        o << "  \"read_protection\": null,\n";
    }
    const Updater u = updater_result(s.boots);
    if(u.result.empty()) {
        o << "  \"updater\": null,\n";
    } else {
        o << "  \"updater\": {\"result\": " << quote(u.result) << ", \"boot\": " << u.boot << ", \"stage\": " << u.stage
          << ", \"stage_text\": " << quote(u.stage_text) << ", \"status\": " << quote(u.status)
          << ", \"checkpoint\": " << (u.checkpoint.empty() ? "null" : quote(u.checkpoint)) << "},\n";
    }
    o << "  \"crash_message\": " << (s.crash_message.empty() ? "null" : quote(s.crash_message)) << ",\n";
    o << "  \"error\": " << (s.error.empty() ? "null" : quote(s.error)) << "\n";
    o << "}\n";
    return o.str();
}

} // namespace sim
