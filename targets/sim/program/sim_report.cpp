/*
 * Turns the summary of a finished run into the JSON report. report_json adds up figures over the
 * boots, describes each boot on a common time line, decodes the RTC registers and option bytes,
 * and asks updater_result how the update ended. Everything is gathered in an ordered JSON value,
 * so the order of assignment is the order in the output, and layout then prints it. Parts with no
 * usable data become null, so their keys stay present.
 */
#include "sim_report.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>

#include "flash.h"
#include "update_stages.h"
#include "state_device.h"
#include "vcpu.h"

namespace sim {

namespace {

using Json = nlohmann::ordered_json;

// Times in seconds, kept to the microsecond (printed with six decimals, see layout).
double seconds(uint64_t cycles) { return static_cast<double>(cycles) / vcpu::kCoreHz; }

// The report's layout: the top-level members one per line, the boots one per line and the RTC's
// members one per line; everything else on one line with ", " and ": " between its parts, and
// numbers with a fraction (the times) with six decimals.
void layout(std::string& out, const Json& j, int depth, bool expand) {
    // Tested first so that times get fixed decimals: 1.5 prints as 1.500000, while counts, held as
    // integers, print without a fraction.
    if(j.is_number_float()) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", j.get<double>());
        out += text;
        return;
    }
    if(!j.is_structured()) {
        out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    const bool object = j.is_object();
    out += object ? '{' : '[';
    if(j.empty()) {
        out += object ? '}' : ']';
        return;
    }
    const std::string indent(2 * (depth + 1), ' ');
    bool first = true;
    for(auto it = j.begin(); it != j.end(); ++it) {
        out += first ? "" : ",";
        // An expanded container starts each member on a new line; otherwise a space follows each
        // comma and none follows the opening bracket.
        out += expand ? "\n" + indent : first ? "" : " ";
        first = false;
        if(object) {
            out += Json(it.key()).dump(-1, ' ', false, Json::error_handler_t::replace) + ": ";
            // The depth test limits expansion to the report's own top-level keys; a nested "boots"
            // or "rtc", say inside the radio state, stays on one line.
            layout(out, *it, depth + 1, depth == 0 && (it.key() == "boots" || it.key() == "rtc"));
        } else {
            layout(out, *it, depth + 1, false);
        }
    }
    out += expand ? "\n" + std::string(2 * depth, ' ') : "";
    out += object ? '}' : ']';
}

// The cases mix the processor's exit codes with the program's own, so the two sets must not share
// a value. A status not listed reads as an internal error.
const char* end_name(int status) {
    switch(status) {
    case 0: return "stopped";
    case vcpu::ExitReset: return "reset";
    case vcpu::ExitCrash: return "crash";
    case vcpu::ExitDeadlock: return "deadlock";
    case vcpu::ExitStall: return "stall";
    case vcpu::ExitTimeLimit: return "time-limit";
    case vcpu::ExitInterrupted: return "interrupted";
    case ExitUsage: return "usage-error";
    case ExitState: return "state-error";
    case ExitUnmodelled: return "unmodelled";
    case ExitKilled: return "killed";
    default: return "internal-error";
    }
}

// Serves both a single boot and the run's total, which report_json adds up in a BootRecord of its
// own.
Json flash_json(const BootRecord& b) {
    return {{"erases", b.flash_erases},
            {"fast_rows", b.flash_rows},
            {"double_words", b.flash_double_words},
            {"option_programs", b.flash_option_programs},
            {"busy_s", seconds(b.flash_busy_cycles)}};
}

Json stacks_json(const std::vector<BootRecord::Stack>& stacks) {
    // Made an array explicitly, so that no stacks gives [] and not null.
    Json list = Json::array();
    for(const BootRecord::Stack& st : stacks)
        list.push_back({{"thread", st.thread}, {"size_bytes", st.size}, {"min_free_bytes", st.min_free}});
    return list;
}

// A text that is null when empty.
Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// Each thread's least free stack over the whole run, in the order the threads first started.
std::vector<BootRecord::Stack> lowest_stacks(const std::vector<BootRecord>& boots) {
    std::vector<BootRecord::Stack> lowest;
    for(const BootRecord& b : boots) {
        for(const BootRecord::Stack& st : b.stacks) {
            auto it = std::find_if(lowest.begin(), lowest.end(), [&](const BootRecord::Stack& l) {
                // Name and size together identify a thread. A thread "main" of 1024 bytes with 300
                // free in one boot and 220 in the next gives one entry of 220; a "main" of another
                // size gets its own entry.
                return l.thread == st.thread && l.size == st.size;
            });
            if(it == lowest.end()) lowest.push_back(st);
            else it->min_free = std::min(it->min_free, st.min_free);
        }
    }
    return lowest;
}

} // namespace

// Describes the last boot that recorded any updater activity. An empty result means no boot did,
// which report_json turns into null.
Updater updater_result(const std::vector<BootRecord>& boots) {
    Updater u;
    for(size_t i = 0; i < boots.size(); i++) {
        const BootRecord& b = boots[i];
        // A negative stage means that no stage line arrived.
        if(b.updater_stage < 0 && b.updater_failure.empty()) continue;
        // Clears what an earlier boot left, so that its checkpoint or status can't mix with this
        // one's.
        u = {};
        u.boot = static_cast<int>(i) + 1; // counted from 1, as check counts them
        u.stage = b.updater_stage;
        if(!b.updater_failure.empty()) {
            u.result = "failure";
            // Splits a trailing checkpoint from the message: "Bad file #[7-40]" gives status "Bad
            // file", checkpoint "#[7-40]" and stage 7. Without the mark, rfind returns npos and
            // substr keeps the whole text as the status.
            const size_t mark = b.updater_failure.rfind(" #[");
            u.status = b.updater_failure.substr(0, mark);
            if(mark != std::string::npos) {
                u.checkpoint = b.updater_failure.substr(mark + 1);
                unsigned stage = 0;
                // The stage in the checkpoint replaces the last one reported; if no number parses,
                // the reported one stays.
                if(std::sscanf(u.checkpoint.c_str(), "#[%u-", &stage) == 1) u.stage = static_cast<int>(stage);
            }
        } else {
            // With no failure recorded, only the completed stage counts as success; a boot that
            // ended at any other stage is unfinished.
            u.result = u.stage == UpdateTaskStageCompleted ? "success" : "unfinished";
            u.status = update_stage_text(static_cast<uint8_t>(u.stage));
        }
        // Looked up last, because the checkpoint may have changed the stage.
        u.stage_text = update_stage_text(static_cast<uint8_t>(u.stage));
    }
    return u;
}

std::string report_json(const RunSummary& s) {
    Json r;
    r["outcome"] = s.outcome;
    r["stop_condition"] = s.stop;
    r["exit_status"] = s.exit_status;
    r["virtual_time_s"] = seconds(s.total_cycles);
    r["state_dir"] = s.temporary_state ? Json(nullptr) : Json(s.state_dir);
    uint32_t resets = 0;
    for(const BootRecord& b : s.boots)
        if(b.status == vcpu::ExitReset) resets++;
    r["boot_count"] = s.boots.size();
    r["reset_count"] = resets;
    uint64_t sd_blocks_read = 0;
    for(const BootRecord& b : s.boots) sd_blocks_read += b.sd_blocks_read;
    r["sd_blocks_read"] = sd_blocks_read;
    // Used only as an accumulator, so that flash_json can print the totals in the same shape as
    // each boot's figures.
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
    r["flash_operations"] = flash_json(flash_total);
    r["power_cuts"] = power_cuts;
    uint64_t display_frames = 0;
    for(const BootRecord& b : s.boots) display_frames += b.display_frames;
    r["display_frames"] = display_frames;
    Json shots = Json::array();
    for(const BootRecord& b : s.boots)
        for(const std::string& f : b.stage_shots) shots.push_back(f);
    r["stage_screenshots"] = shots;
    std::string radio;
    // Each boot that reported a radio state replaces the previous one, so the run shows the
    // latest.
    for(const BootRecord& b : s.boots)
        if(!b.radio.empty()) radio = b.radio;
    // The state arrives as JSON text and is parsed so that it nests as a value, not as a quoted
    // string. Text that doesn't parse is discarded without an exception and becomes null on the
    // next line.
    const Json radio_state = radio.empty() ? Json(nullptr) : Json::parse(radio, nullptr, false);
    r["radio"] = radio_state.is_discarded() ? Json(nullptr) : radio_state;
    r["stacks"] = stacks_json(lowest_stacks(s.boots));
    Json boots = Json::array();
    // Cycles spent in the boots before this one. With boots of 2 s and 3 s, the second starts at 2
    // and, if it ends in a reset, has reset_at_s 5.
    uint64_t start = 0;
    for(size_t i = 0; i < s.boots.size(); i++) {
        const BootRecord& b = s.boots[i];
        Json boot;
        // Counted from 0, unlike the updater's "boot", which counts from 1: updater boot 2 is
        // index 1 here.
        boot["index"] = i;
        boot["start_s"] = seconds(start);
        boot["duration_s"] = seconds(b.cycles);
        // A recorded power cut takes precedence over whatever status the boot ended with.
        boot["end"] = b.power_cut.empty() ? end_name(b.status) : "power-cut";
        if(!b.power_cut.empty()) boot["power_cut_by"] = b.power_cut;
        if(b.status == vcpu::ExitReset) {
            boot["reset_cause"] = b.reset_cause;
            boot["reset_at_s"] = seconds(start + b.cycles);
        }
        // Measured from the boot's own start, without adding `start`. Negative means startup never
        // completed and gives null; 0 is a valid time.
        boot["startup_complete_s"] =
            b.startup_complete >= 0 ? Json(seconds(static_cast<uint64_t>(b.startup_complete))) : Json(nullptr);
        boot["heap_total_bytes"] = b.heap_total;
        boot["heap_min_free_bytes"] = b.heap_min_free;
        boot["sd_blocks_read"] = b.sd_blocks_read;
        boot["flash_operations"] = flash_json(b);
        boot["display_frames"] = b.display_frames;
        boot["stacks"] = stacks_json(b.stacks);
        boot["light_sequences"] = b.lights;
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%08x", b.reset_flags_at_start);
        boot["reset_flags"] = flags;
        boots.push_back(boot);
        start += b.cycles;
    }
    r["boots"] = boots;
    // Registers are decoded only from an image of exactly the expected size; otherwise both the
    // RTC and the final boot mode are null.
    if(s.rtc.size() == state_device::kRtcSize) {
        uint32_t header = state_device::rtc_register(s.rtc, 0);
        uint32_t system = state_device::rtc_register(s.rtc, 1);
        r["final_boot_mode"] = (system >> 16) & 0xF;
        Json rtc;
        rtc["header_valid"] = header == 0x10F1;
        Json registers = Json::array();
        for(uint32_t i = 0; i < 20; i++) registers.push_back(state_device::rtc_register(s.rtc, i));
        rtc["registers"] = registers;
        // Unpacks the fields of register 1 by shift and mask. For 0x00020105, log_level is 5,
        // flags is 1 and boot_mode is 2.
        rtc["system"] = {{"log_level", system & 0xF},
                         {"flags", (system >> 8) & 0xFF},
                         {"boot_mode", (system >> 16) & 0xF},
                         {"heap_track_mode", (system >> 20) & 3},
                         {"locale_units", (system >> 22) & 1},
                         {"locale_timeformat", (system >> 23) & 1},
                         {"locale_dateformat", (system >> 24) & 3},
                         {"log_device", (system >> 26) & 3},
                         {"log_baud_rate", (system >> 28) & 7}};
        // The position in this table is the bit within the flags field, so the order matters:
        // entry 0 is bit 8 of the register and entry 7 is bit 15.
        static const char* const flag_names[8] = {"debug",      "storage_format_internal", "lock",
                                                  "c2_update",  "hand_orient",             "legacy_sleep",
                                                  "stealth_mode", "detailed_filename"};
        Json flag_values;
        // A register of 0x0800 has only bit 11 set, so f = 3 and just "c2_update" is true.
        for(int f = 0; f < 8; f++) flag_values[flag_names[f]] = ((system >> (8 + f)) & 1) != 0;
        rtc["flags"] = flag_values;
        rtc["update_folder_index"] = state_device::rtc_register(s.rtc, 6);
        r["rtc"] = rtc;
    } else {
        r["final_boot_mode"] = nullptr;
        r["rtc"] = nullptr;
    }
    if(s.option_bytes.size() == flash::kObImageSize) {
        // Builds the first word in little-endian order: bytes 11 22 33 44 (hex) give 0x44332211,
        // and "rdp" is its low byte, 0x11. Each byte is widened before its shift, as a top byte of
        // 0x80 or more would not fit a signed int.
        uint32_t user = static_cast<uint32_t>(s.option_bytes[0]) | static_cast<uint32_t>(s.option_bytes[1]) << 8 |
                        static_cast<uint32_t>(s.option_bytes[2]) << 16 | static_cast<uint32_t>(s.option_bytes[3]) << 24;
        r["read_protection"] = {{"rdp", user & 0xFF}, {"level", flash::read_protection_level_of(user)}};
    } else {
        r["read_protection"] = nullptr;
    }
    const Updater u = updater_result(s.boots);
    if(u.result.empty()) {
        r["updater"] = nullptr;
    } else {
        r["updater"] = {{"result", u.result},        {"boot", u.boot},     {"stage", u.stage},
                        {"stage_text", u.stage_text}, {"status", u.status}, {"checkpoint", text_or_null(u.checkpoint)}};
    }
    r["crash_message"] = text_or_null(s.crash_message);
    r["error"] = text_or_null(s.error);
    std::string out;
    // Depth 0 with expansion on puts each top-level member on its own line.
    layout(out, r, 0, true);
    return out + "\n";
}

} // namespace sim
