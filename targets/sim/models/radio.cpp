/*
 * Models the radio coprocessor behind the shared-memory mailbox: it answers system commands, sends
 * events and installs or deletes the wireless stack in flash, in virtual time. CPU1's flag changes
 * arrive through the ipcc listener, which schedules command handling or buffer return after a
 * delay. Responses overwrite the command buffer, while events wait in a queue until the channel
 * and buffers are free. The lasting State can be saved and loaded as text; the rest of the single
 * Model belongs to one boot. arm_wakeup_event has to come before boot, or the core does not become
 * ready.
 */
#include "radio.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <sstream>
#include <vector>

#include "../../mcu/ble_glue/ble_tl_layout.h"
#include "flash.h"
#include "hsem.h"
#include "ipcc.h"
#include "mailbox_lists.h"
#include "number_text.h"
#include "state_device.h"
#include "vcpu.h"

namespace sim::radio {

namespace {

constexpr uint32_t kChannelSystem = 1u << (BLE_TL_CHANNEL_SYSTEM - 1);
constexpr uint32_t kChannelMm = 1u << (BLE_TL_CHANNEL_MM - 1);
constexpr uint32_t kFaultMagic = 0x1170FD0Fu;
constexpr uint32_t kRowsPerPage = flash::kPageSize / flash::kRowSize;
constexpr uint64_t kPageWriteNs = flash::kPageEraseNs + kRowsPerPage * flash::kFastRowNs;

using mailbox::list_insert_tail;
using mailbox::list_ready;
using mailbox::list_remove_head;
using mailbox::mem;
using mailbox::read32;
using mailbox::write32;

uint64_t cycles(uint64_t ns) {
    return flash::cycles_of_ns(ns);
}

const char* opcode_name(uint16_t opcode) {
    switch(opcode) {
    case BLE_TL_OPCODE_FUS_GET_STATE: return "FUS_GET_STATE";
    case BLE_TL_OPCODE_FUS_FW_UPGRADE: return "FUS_FW_UPGRADE";
    case BLE_TL_OPCODE_FUS_FW_DELETE: return "FUS_FW_DELETE";
    case BLE_TL_OPCODE_FUS_START_WS: return "FUS_START_WS";
    case BLE_TL_OPCODE_FLASH_ERASE_ACTIVITY: return "FLASH_ERASE_ACTIVITY";
    case BLE_TL_OPCODE_SET_SYSTEM_CLOCK: return "SET_SYSTEM_CLOCK";
    default: return "UNKNOWN";
    }
}

// The core's whole state in one object. Its scheduled actions and hooks capture this, so it must
// not move; the static in model() keeps it in place.
struct Model {
    State state;
    std::function<void()> on_reset;
    std::function<void(const std::string&)> observer;
    // This boot only.
    bool wakeup_armed = false;
    bool booted = false;
    bool ready_sent = false;
    bool dead = false;
    bool erase_window = false; // CPU1 announced erase activity
    uint64_t flash_request_hold_ns = kEraseWindowSetupNs;
    FlashHold flash_request_hold_by = FlashHold::Semaphore;
    bool answering = true;
    uint8_t fus_state = kFusStateIdle;
    uint8_t fus_error = kFusErrorNone;
    uint32_t stack_get_state_count = 0;
    bool pool_carved = false;
    std::vector<uint32_t> free_buffers;
    // Event payloads not yet sent, each starting with its subevent in little-endian order.
    std::deque<std::vector<uint8_t>> held_events;
    std::vector<vcpu::EventId> timers;

    void note(const std::string& line) {
        if(observer) observer(line);
    }

    // SRAM2a starts with 32-bit addresses of the mailbox tables: index 3, the system table, is
    // read at base + 12. It is read anew on each call, so a table set up later is still found, and
    // callers take 0 as absent.
    uint32_t ref(uint32_t index) const { return read32(BLE_TL_SRAM2A_BASE + index * 4); }
    uint32_t sys_table() const { return ref(3); }
    uint32_t mm_table() const { return ref(4); }

    void after(uint64_t ns, std::function<void()> action) {
        timers.push_back(vcpu::schedule_in(cycles(ns), std::move(action)));
    }

    // The caller must have put state in its final form, since the next boot is meant to start from
    // it. Without a reset handler the simulated CPU is halted with the reset exit code.
    void restart_device() {
        note("restart");
        state_device::note_reset_cause("radio core");
        if(on_reset) on_reset();
        else vcpu::halt(vcpu::ExitReset);
    }

    void fill_device_info() {
        uint32_t table = ref(0);
        if(!table) return;
        BleTlDeviceInfoTable info{};
        const StackVersion& f = state.fus;
        // Version parts sit one per byte from the top: 1.2.0 becomes 0x01020000.
        info.fus_version = uint32_t(f.major) << 24 | uint32_t(f.minor) << 16 | uint32_t(f.sub) << 8;
        info.fus_memory_size = 0u << 24 | 4u << 16 | kFusPages;
        if(state.stack_installed) {
            const StackVersion& s = state.stack;
            // Branch and release share the lowest byte, four bits each: 1.13.3.0.5 becomes
            // 0x010D0305. Without a stack these fields stay zero.
            info.wireless_version = uint32_t(s.major) << 24 | uint32_t(s.minor) << 16 | uint32_t(s.sub) << 8 |
                                    uint32_t(s.branch & 0xF) << 4 | (s.release & 0xF);
            info.wireless_memory_size = 24u << 24 | 12u << 16 | 0u << 8 | (state.stack_pages & 0xFF);
            // The stack type is known only while the stack runs.
            info.wireless_info = state.mode == Mode::Stack ? state.stack_type : 0;
        }
        std::memcpy(mem(table), &info, sizeof(info));
    }

    void carve_pool() {
        // Carves once. While the pool's address and size are not filled in, it returns without
        // setting the flag, so the next flush tries again.
        if(pool_carved) return;
        uint32_t table = mm_table();
        if(!table) return;
        uint32_t pool = read32(table + 8), size = read32(table + 12);
        if(!pool || !size) return;
        // The test uses the buffer size rather than the stride: a last buffer counts if it fits
        // itself, even when the padding after it does not.
        for(uint32_t off = 0; off + BLE_TL_EVT_BUFFER_SIZE <= size; off += BLE_TL_POOL_BUFFER_STRIDE)
            free_buffers.push_back(pool + off);
        pool_carved = true;
    }

    void send_event(uint16_t subevent, const std::vector<uint8_t>& data) {
        // The subevent goes in front of the data, low byte first. Events always pass through the
        // queue, so one that cannot go out now keeps its place in the order.
        std::vector<uint8_t> payload{static_cast<uint8_t>(subevent), static_cast<uint8_t>(subevent >> 8)};
        payload.insert(payload.end(), data.begin(), data.end());
        held_events.push_back(std::move(payload));
        flush_events();
    }

    // Events go out while CPU1 has collected the previous batch and buffers are free.
    void flush_events() {
        // Nothing polls here. A blocked queue moves on when CPU1 clears the channel flag, through
        // the ipcc listener, or when take_back_buffers gets buffers back.
        if(dead || !answering || held_events.empty() || (ipcc::c2_to_c1_flags() & kChannelSystem)) return;
        uint32_t table = sys_table();
        // An empty circular list points to itself, so a zero head means the list has not been
        // initialised yet.
        if(!table || !list_ready(table + 4)) return;
        carve_pool();
        bool any = false;
        while(!held_events.empty() && !free_buffers.empty()) {
            uint32_t buffer = free_buffers.back();
            free_buffers.pop_back();
            const std::vector<uint8_t>& payload = held_events.front();
            uint8_t* p = mem(buffer);
            p[BLE_TL_PKT_TYPE] = BLE_TL_TYPE_SYS_EVT;
            p[BLE_TL_EVT_CODE] = BLE_TL_EVT_VENDOR;
            p[BLE_TL_EVT_PLEN] = static_cast<uint8_t>(payload.size());
            std::memcpy(p + BLE_TL_EVT_PAYLOAD, payload.data(), payload.size());
            list_insert_tail(table + 4, buffer);
            held_events.pop_front();
            any = true;
        }
        // One flag covers the batch, and none is raised when no buffer was free.
        if(any) ipcc::c2_set(kChannelSystem);
    }

    void take_back_buffers() {
        // CPU1 hands back used event buffers in the list at table + 16. Once they are collected
        // the channel is freed, and the flush sends events that were waiting for a buffer.
        uint32_t table = mm_table();
        if(table && list_ready(table + 16)) {
            uint32_t buffer;
            while(list_remove_head(table + 16, &buffer)) free_buffers.push_back(buffer);
        }
        ipcc::c2_clear(kChannelMm);
        flush_events();
    }

    void send_ready() {
        // Filled in before the event, so that the table is valid when CPU1 hears of it.
        fill_device_info();
        ready_sent = true;
        note(state.mode == Mode::Fus ? "ready FUS" : "ready Stack");
        send_event(BLE_TL_SUBEVT_READY, {static_cast<uint8_t>(state.mode == Mode::Fus ? 1 : 0)});
        // A job sets pending when it starts and clears it when it ends, so one still pending here
        // did not finish in an earlier boot and begins again from its first step.
        if(state.mode == Mode::Fus) {
            if(state.pending == State::Pending::Install) start_install(state.pending_source);
            else if(state.pending == State::Pending::Delete) start_delete();
        }
    }

    // FUS's own flash work: the flash semaphore first (CPU1 may hold it), then CPU1's new
    // operations suspended and one in progress let finish.
    void with_flash(std::function<void()> work) {
        // The lock is tried, not waited for: on failure the work moves into a new event and the
        // whole step repeats after kFlashSemaphoreRetryNs.
        if(!hsem::lock(kSemaphoreFlash, hsem::kCoreCpu2, 0)) {
            after(kFlashSemaphoreRetryNs, [this, work = std::move(work)]() mutable { with_flash(std::move(work)); });
            return;
        }
        flash::set_operation_suspended(true);
        note("flash taken");
        // Suspending only keeps new operations out, so the work waits for the cycles the current
        // one still needs. The work has to end in release_flash, or CPU1 stays locked out.
        uint64_t left = flash::busy_cycles_left();
        if(!left) return work();
        timers.push_back(vcpu::schedule_in(left, std::move(work)));
    }
    void release_flash() {
        flash::set_operation_suspended(false);
        hsem::release(kSemaphoreFlash, hsem::kCoreCpu2, 0);
        note("flash released");
    }

    void start_delete() {
        // Also reached from send_ready, where pending is already set. From here FUS_GET_STATE
        // reports the service as ongoing and fus_busy refuses further jobs, even while the flash
        // semaphore is still awaited.
        state.pending = State::Pending::Delete;
        fus_state = kFusStateServiceOngoing;
        fus_error = kFusErrorNone;
        with_flash([this] { delete_stack(); });
    }

    void delete_stack() {
        // A stack of 10 pages occupies kFusStartPage - 10 to kFusStartPage - 1. Without a stack
        // only kDeleteExtraNs passes and no page is erased.
        uint32_t pages = state.stack_installed ? state.stack_pages : 0;
        after(pages * flash::kPageEraseNs + kDeleteExtraNs, [this, pages] {
            if(pages) flash::radio_core_erase(kFusStartPage - pages, pages);
            flash::set_secure_start_page(kFusStartPage);
            state.stack_installed = false;
            state.stack = {};
            state.stack_type = 0;
            state.stack_pages = 0;
            // Cleared together with the flash change, so a state saved during the wait still says
            // delete and the next FUS boot repeats the job.
            state.pending = State::Pending::None;
            note("deleted");
            release_flash();
            restart_device();
        });
    }

    void fail_install(uint8_t error) {
        // A failure causes no restart: FUS stays up, reports the error through FUS_GET_STATE and,
        // with pending cleared, takes the next job.
        state.pending = State::Pending::None;
        fus_state = kFusStateError;
        fus_error = error;
        note("install failed " + std::to_string(error));
    }

    void start_install(uint32_t source) {
        state.pending = State::Pending::Install;
        state.pending_source = source;
        fus_state = kFusStateFwUpgradeOngoing;
        fus_error = kFusErrorNone;
        after(kInstallCheckNs, [this, source] { check_install(source); });
    }

    void check_install(uint32_t source) {
        // The staged image must lie in CPU1's flash, below the secure area.
        uint32_t free_end = flash::kBase + flash::secure_start_page() * flash::kPageSize;
        if(source < flash::kBase || source >= free_end) return fail_install(kFusErrorImageNotFound);
        uint32_t offset = source - flash::kBase;
        std::span<const uint8_t> staged(flash::contents() + offset, free_end - source);
        StackImageInfo info;
        switch(check_stack_image(staged, &info)) {
        case ImageError::None: break;
        case ImageError::NotFound: return fail_install(kFusErrorImageNotFound);
        case ImageError::BadSize: return fail_install(kFusErrorImageSize);
        case ImageError::Corrupt: return fail_install(kFusErrorImageCorrupt);
        }
        // Rounds up: one byte more than a page takes two pages.
        uint32_t pages = (info.size + flash::kPageSize - 1) / flash::kPageSize;
        if(pages >= kFusStartPage) return fail_install(kFusErrorNoSpace);
        // A copy, because the pages erased for the new stack may hold the staged image itself. It
        // is made before the wait for the flash semaphore, so later changes by CPU1 do not reach
        // it.
        std::vector<uint8_t> image(staged.begin(), staged.begin() + info.size);
        with_flash([this, image = std::move(image), info, pages]() mutable { install_stack(std::move(image), info, pages); });
    }

    void install_stack(std::vector<uint8_t> image, StackImageInfo info, uint32_t pages) {
        // The delay charges two erase-and-write passes over the pages; the flash itself changes in
        // one go at its end. Until then the old stack and the pending job remain.
        after(2 * pages * kPageWriteNs, [this, image = std::move(image), info, pages] {
            uint32_t first = kFusStartPage - pages;
            flash::radio_core_erase(first, kFusStartPage - first);
            flash::radio_core_write(first * flash::kPageSize, image);
            flash::set_secure_start_page(first);
            state.stack_installed = true;
            state.stack = info.version;
            state.stack_type = info.type;
            state.stack_pages = pages;
            state.pending = State::Pending::None;
            // The new stack starts with the next boot.
            state.mode = Mode::Stack;
            note("installed " + format_stack(info.version, info.type));
            release_flash();
            restart_device();
        });
    }

    // True from the accepted command through checking, waiting and flash work, until success or
    // failure clears pending.
    bool fus_busy() const { return state.pending != State::Pending::None; }

    void process_command() {
        // When the core is dead or told not to answer, the channel flag stays set, so CPU1 sees
        // its command as not taken.
        if(dead || !answering) return;
        uint32_t table = sys_table();
        uint32_t buffer = table ? read32(table) : 0;
        if(!buffer) return;
        uint8_t* p = mem(buffer);
        uint16_t opcode = static_cast<uint16_t>(p[BLE_TL_CMD_OPCODE] | p[BLE_TL_CMD_OPCODE + 1] << 8);
        uint8_t plen = p[BLE_TL_CMD_PLEN];
        // Copied because the response is written over the command in the same buffer.
        std::vector<uint8_t> payload(p + BLE_TL_CMD_PAYLOAD, p + BLE_TL_CMD_PAYLOAD + plen);
        note(std::string("cmd ") + opcode_name(opcode));
        // Stays in place for unknown opcodes, and for the FUS delete, upgrade and start commands
        // while the stack is running, since their cases then set nothing.
        uint8_t status = BLE_TL_STATUS_UNKNOWN_COMMAND;
        std::vector<uint8_t> data;
        bool fus = state.mode == Mode::Fus;
        switch(opcode) {
        case BLE_TL_OPCODE_FUS_GET_STATE:
            if(fus) {
                // Here the status byte carries the FUS state and the data byte its error, instead
                // of a plain success code.
                status = fus_state;
                data.push_back(fus_error);
            } else {
                // The stack does not know the command; a second one restarts into FUS.
                status = kFusStateError;
                data.push_back(0);
                // The count covers one boot. The mode switches at once but the restart comes after
                // kRestartNs, which leaves time for this response; a third request in between is
                // already answered as FUS and starts no second restart.
                if(++stack_get_state_count == 2) {
                    state.mode = Mode::Fus;
                    after(kRestartNs, [this] { restart_device(); });
                }
            }
            break;
        case BLE_TL_OPCODE_FUS_FW_DELETE:
            // start_delete sets pending at once, so a second job sent before the restart fails.
            if(fus && !fus_busy()) {
                status = BLE_TL_STATUS_SUCCESS;
                start_delete();
            } else if(fus) {
                status = BLE_TL_STATUS_FAILED;
            }
            break;
        case BLE_TL_OPCODE_FUS_FW_UPGRADE:
            // Success only means that the job was accepted. A bad image shows up later in the FUS
            // state, while a payload too short for the 4-byte address fails here.
            if(fus && !fus_busy() && plen >= 4) {
                uint32_t source;
                std::memcpy(&source, payload.data(), 4);
                status = BLE_TL_STATUS_SUCCESS;
                start_install(source);
            } else if(fus) {
                status = BLE_TL_STATUS_FAILED;
            }
            break;
        case BLE_TL_OPCODE_FUS_START_WS:
            // Needs an installed stack and no job in progress. The restart is delayed so that the
            // response goes out first.
            if(fus && state.stack_installed && !fus_busy()) {
                status = BLE_TL_STATUS_SUCCESS;
                state.mode = Mode::Stack;
                after(kRestartNs, [this] { restart_device(); });
            } else if(fus) {
                status = BLE_TL_STATUS_FAILED;
            }
            break;
        case BLE_TL_OPCODE_FLASH_ERASE_ACTIVITY:
            status = BLE_TL_STATUS_SUCCESS;
            erase_window = plen && payload[0];
            note(erase_window ? "erase-activity on" : "erase-activity off");
            if(erase_window && !fus) hold_flash_requests();
            break;
        case BLE_TL_OPCODE_SET_SYSTEM_CLOCK:
            status = BLE_TL_STATUS_SUCCESS;
            break;
        default: break;
        }
        p[BLE_TL_PKT_TYPE] = BLE_TL_TYPE_SYS_RSP;
        p[BLE_TL_EVT_CODE] = BLE_TL_EVT_CMD_COMPLETE;
        // The length covers the fixed fields before the data too: with one data byte it is
        // BLE_TL_CC_DATA + 1.
        p[BLE_TL_EVT_PLEN] = static_cast<uint8_t>(BLE_TL_CC_DATA + data.size());
        uint8_t* cc = p + BLE_TL_EVT_PAYLOAD;
        cc[0] = 1;
        cc[BLE_TL_CC_OPCODE] = static_cast<uint8_t>(opcode);
        cc[BLE_TL_CC_OPCODE + 1] = static_cast<uint8_t>(opcode >> 8);
        cc[BLE_TL_CC_STATUS] = status;
        if(!data.empty()) std::memcpy(cc + BLE_TL_CC_DATA, data.data(), data.size());
        // Last, because the freed channel tells CPU1 that the response is complete and can raise
        // its transmit interrupt.
        ipcc::c2_clear(kChannelSystem);
    }

    // The stack moves its radio activity out of CPU1's erase window: CPU1's flash requests
    // wait meanwhile.
    void hold_flash_requests() {
        // Held back already (for something else of the stack's): that ends it.
        if(hsem::is_locked(kSemaphoreBlockCpu1) || flash::operation_suspended()) return;
        // Captured by value below, so the hold ends the way it began even if
        // set_flash_request_hold changes the method meanwhile.
        const bool suspend = flash_request_hold_by == FlashHold::Suspend;
        if(suspend) flash::set_operation_suspended(true);
        else hsem::lock(kSemaphoreBlockCpu1, hsem::kCoreCpu2, 0);
        const uint64_t start = vcpu::now(), end = start + cycles(flash_request_hold_ns);
        if(vcpu::TraceSink* trace = vcpu::trace()) trace->slice("radio core", "holds CPU1's flash requests", start, end, {});
        timers.push_back(vcpu::schedule_at(end, [suspend] {
            if(suspend) flash::set_operation_suspended(false);
            else hsem::release(kSemaphoreBlockCpu1, hsem::kCoreCpu2, 0);
        }));
    }

    // CPU1 asks for a flash operation: a running wireless stack stalls on the flash for its
    // length, which it survives only when the handshake told it so.
    void cpu1_operation(bool erase) {
        // FUS, and a stack that has not reported ready, are not disturbed by CPU1's operations.
        if(dead || !ready_sent || state.mode != Mode::Stack) return;
        const char* broken = nullptr;
        // CPU1 must own both its semaphores, the stack must not hold requests back, and an erase
        // needs the announced window, which programming does not. The first rule broken names the
        // cause in the note.
        if(hsem::owner_core(kSemaphoreFlash) != hsem::kCoreCpu1) broken = "without the flash semaphore";
        else if(hsem::owner_core(kSemaphoreCpu1Request) != hsem::kCoreCpu1) broken = "without its flash request";
        else if(hsem::owner_core(kSemaphoreBlockCpu1) == hsem::kCoreCpu2) broken = "while the stack holds requests back";
        else if(erase && !erase_window) broken = "an erase not announced";
        if(!broken) return;
        note(std::string("flash operation ") + broken);
        hard_fault(kStalledStackPc, kStalledStackLr, kStalledStackSp);
    }

    void attach() {
        flash::set_operation_hook([this](bool erase) { cpu1_operation(erase); });
        // A command is handled kCommandNs after CPU1 raises the flag, not inside CPU1's own call.
        // Clearing the system channel means a batch of events was collected, so the next one may
        // go out at once.
        ipcc::set_listener({
            [this](uint32_t channels) {
                if(channels & kChannelSystem) after(kCommandNs, [this] { process_command(); });
                if(channels & kChannelMm) after(kCommandNs, [this] { take_back_buffers(); });
            },
            [this](uint32_t channels) {
                if(channels & kChannelSystem) flush_events();
            },
        });
    }
};

Model& model() {
    static Model m;
    return m;
}

bool parse_version3(const std::string& text, StackVersion* v) {
    uint64_t f[3];
    if(!number_text::parse_fields(text, "..", 255, f)) return false;
    *v = {uint8_t(f[0]), uint8_t(f[1]), uint8_t(f[2]), 0, 0};
    return true;
}

} // namespace

State state() {
    return model().state;
}

void set_state(const State& s) {
    // Replaces the lasting state only; the flash and this boot's fields stay as they are.
    model().state = s;
}

std::string save_state() {
    // Writes the key=value lines that parse_state reads. The page count has its own line because
    // the stack's text holds only version and type.
    const State& s = model().state;
    std::ostringstream out;
    out << "mode=" << (s.mode == Mode::Fus ? "fus" : "stack") << "\n";
    out << "fus=" << unsigned(s.fus.major) << "." << unsigned(s.fus.minor) << "." << unsigned(s.fus.sub) << "\n";
    out << "stack=" << (s.stack_installed ? format_stack(s.stack, s.stack_type) : "none") << "\n";
    out << "stack_pages=" << s.stack_pages << "\n";
    out << "pending=";
    if(s.pending == State::Pending::None) out << "none";
    else if(s.pending == State::Pending::Delete) out << "delete";
    else {
        char address[16];
        std::snprintf(address, sizeof(address), "0x%08X", s.pending_source);
        out << "install:" << address;
    }
    out << "\n";
    return out.str();
}

namespace {

bool parse_u32(const std::string& text, uint32_t max, uint32_t* out, bool hex) {
    uint64_t v;
    if(!number_text::parse(text, max, v, hex)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool parse_state(const std::string& text, State& s, std::string* error) {
    // Fills the caller's state line by line, so it can be half changed on failure; callers pass a
    // local one. Keys not given keep their defaults, and a repeated key overrides the earlier one.
    std::istringstream in(text);
    std::string line;
    auto bad = [&](const std::string& why) {
        if(error) *error = why;
        return false;
    };
    while(std::getline(in, line)) {
        if(line.empty() || line[0] == '#') continue;
        size_t eq = line.find('=');
        if(eq == std::string::npos) return bad("no '=' in: " + line);
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if(key == "mode") {
            if(value == "fus") s.mode = Mode::Fus;
            else if(value == "stack") s.mode = Mode::Stack;
            else return bad("bad mode: " + value);
        } else if(key == "fus") {
            if(!parse_version3(value, &s.fus)) return bad("bad FUS version: " + value);
        } else if(key == "stack") {
            if(value == "none") {
                s.stack_installed = false;
                s.stack = {};
                s.stack_type = 0;
            } else {
                auto info = parse_stack(value);
                if(!info) return bad("bad stack (MAJOR.MINOR.SUB.BRANCH.RELEASE:TYPE with TYPE 1-7): " + value);
                s.stack_installed = true;
                s.stack = info->version;
                s.stack_type = info->type;
            }
        } else if(key == "stack_pages") {
            if(!parse_u32(value, kFusStartPage - 1, &s.stack_pages, false)) return bad("bad stack_pages: " + value);
        } else if(key == "pending") {
            if(value == "none") s.pending = State::Pending::None;
            else if(value == "delete") s.pending = State::Pending::Delete;
            else if(value.rfind("install:", 0) == 0 && parse_u32(value.substr(8), UINT32_MAX, &s.pending_source, true))
                s.pending = State::Pending::Install;
            else return bad("bad pending: " + value);
        } else {
            return bad("unknown key: " + key);
        }
    }
    // Checked after the loop because the keys may come in any order.
    if(!s.stack_installed) s.stack_pages = 0;
    if(!s.stack_installed && s.mode == Mode::Stack) return bad("mode stack without a stack");
    return true;
}

} // namespace

bool load_state(const std::string& text, std::string* error) {
    State s;
    if(!parse_state(text, s, error)) return false;
    model().state = s;
    return true;
}

bool set_factory(const std::string& text, std::string* error, uint32_t stack_pages) {
    State s;
    if(text == "none") {
        s.mode = Mode::Fus;
        s.stack_installed = false;
        s.stack = {};
        s.stack_type = 0;
        s.stack_pages = 0;
    } else {
        auto info = parse_stack(text);
        if(!info || stack_pages == 0 || stack_pages >= kFusStartPage) {
            if(error) *error = "expected MAJOR.MINOR.SUB.BRANCH.RELEASE:TYPE or none, got: " + text;
            return false;
        }
        s.mode = Mode::Stack;
        s.stack = info->version;
        s.stack_type = info->type;
        s.stack_pages = stack_pages;
    }
    // With "none", stack_pages is 0: first equals kFusStartPage, no page is erased and the secure
    // area begins at FUS.
    uint32_t first = kFusStartPage - s.stack_pages;
    flash::radio_core_erase(first, kFusStartPage - first);
    if(s.stack_installed)
        flash::radio_core_write(first * flash::kPageSize,
                                make_stack_image(s.stack, s.stack_type, s.stack_pages * flash::kPageSize));
    flash::set_secure_start_page(first);
    model().state = s;
    return true;
}

namespace {

// The index is the type number; 0 has no name, so searches start at 1.
const char* const kTypeNames[] = {nullptr, "full", "hci", "light", "beacon", "basic", "full-ext", "hci-ext"};

// A flat JSON object of strings and whole numbers.
bool parse_flat_json(const std::string& text, std::vector<std::pair<std::string, std::string>>& out,
                     std::string& error) {
    size_t i = 0;
    auto skip = [&] {
        while(i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
    };
    auto string_at = [&](std::string& value) {
        if(i >= text.size() || text[i] != '"') return false;
        size_t end = text.find('"', i + 1);
        if(end == std::string::npos) return false;
        value = text.substr(i + 1, end - i - 1);
        // Escapes are refused rather than decoded, so looking for the next quote is enough to find
        // the end.
        if(value.find('\\') != std::string::npos) return false;
        i = end + 1;
        return true;
    };
    skip();
    if(i >= text.size() || text[i++] != '{') return error = "not a JSON object", false;
    skip();
    if(i < text.size() && text[i] == '}') return true;
    while(true) {
        std::string key, value;
        skip();
        if(!string_at(key)) return error = "expected a key", false;
        skip();
        if(i >= text.size() || text[i++] != ':') return error = "expected ':' after " + key, false;
        skip();
        if(i < text.size() && text[i] == '"') {
            if(!string_at(value)) return error = "bad string for " + key, false;
        } else {
            // A number stays text here and parse_state checks its range later. A sign or a
            // fraction is refused.
            size_t start = i;
            while(i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) i++;
            if(start == i) return error = "bad value for " + key, false;
            value = text.substr(start, i - start);
        }
        out.emplace_back(key, value);
        skip();
        if(i < text.size() && text[i] == ',') {
            i++;
            continue;
        }
        if(i < text.size() && text[i] == '}') break;
        return error = "expected ',' or '}'", false;
    }
    i++;
    skip();
    if(i != text.size()) return error = "text after the object", false;
    return true;
}

} // namespace

std::string save_state_json() {
    const State& s = model().state;
    char text[512];
    char pending[32] = "none";
    if(s.pending == State::Pending::Delete) std::snprintf(pending, sizeof(pending), "delete");
    if(s.pending == State::Pending::Install) std::snprintf(pending, sizeof(pending), "install:0x%08X", s.pending_source);
    std::string stack = "none", type = "0";
    if(s.stack_installed) {
        char v[32];
        std::snprintf(v, sizeof(v), "%u.%u.%u.%u.%u", s.stack.major, s.stack.minor, s.stack.sub, s.stack.branch,
                      s.stack.release);
        stack = v;
        // A type without a name is written as its number, which json_to_text also accepts.
        type = s.stack_type < 8 && kTypeNames[s.stack_type] ? kTypeNames[s.stack_type] : std::to_string(s.stack_type);
    }
    std::snprintf(text, sizeof(text),
                  "{\n  \"mode\": \"%s\",\n  \"fus_version\": \"%u.%u.%u\",\n  \"stack_version\": \"%s\",\n"
                  "  \"stack_type\": \"%s\",\n  \"stack_pages\": %u,\n  \"pending\": \"%s\"\n}\n",
                  s.mode == Mode::Fus ? "fus" : "wireless-stack", s.fus.major, s.fus.minor, s.fus.sub, stack.c_str(),
                  type.c_str(), s.stack_pages, pending);
    return text;
}

namespace {

// The JSON state as the key=value text; a stack without "stack_pages" takes its size from
// the secure start page `sfsa`.
bool json_to_text(const std::string& text, uint32_t sfsa, std::string& kv, std::string* error) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string why;
    if(!parse_flat_json(text, fields, why)) {
        if(error) *error = why;
        return false;
    }
    bool pages_given = false, stack_none = false;
    // Collected first and joined after the loop, since either key may come first.
    std::string version, type;
    for(auto& [key, value] : fields) {
        if(key == "mode") kv += "mode=" + std::string(value == "wireless-stack" ? "stack" : value) + "\n";
        else if(key == "fus_version") kv += "fus=" + value + "\n";
        else if(key == "stack_version") {
            stack_none = value == "none";
            version = value;
        } else if(key == "stack_type") {
            type = value;
            for(unsigned t = 1; t < 8; t++)
                if(value == kTypeNames[t]) type = std::to_string(t);
        } else if(key == "stack_pages") {
            kv += "stack_pages=" + value + "\n";
            pages_given = true;
        } else if(key == "pending") kv += "pending=" + value + "\n";
        else {
            if(error) *error = "unknown key: " + key;
            return false;
        }
    }
    // A missing version counts as no stack.
    if(stack_none || version.empty()) {
        kv += "stack=none\n";
    } else {
        // Three-part versions have branch and release 0.
        if(std::count(version.begin(), version.end(), '.') == 2) version += ".0.0";
        // Version 1.13.3 with type "light" gives stack=1.13.3.0.0:3.
        kv += "stack=" + version + ":" + type + "\n";
        // The stack reaches from the secure start page up to FUS: a start 10 pages below
        // kFusStartPage gives 10.
        if(!pages_given) kv += "stack_pages=" + std::to_string(sfsa < kFusStartPage ? kFusStartPage - sfsa : 0) + "\n";
    }
    return true;
}

} // namespace

bool load_state_json(const std::string& text, std::string* error) {
    std::string kv;
    return json_to_text(text, flash::secure_start_page(), kv, error) && load_state(kv, error);
}

std::string check_state_json(const std::string& text) {
    std::string kv, error;
    // Takes the parsed result, so a check leaves the model alone; an empty return means valid.
    State ignored;
    // Any secure start page gives a valid size: the check does not depend on it.
    if(!json_to_text(text, kFusStartPage, kv, &error) || !parse_state(kv, ignored, &error)) return error;
    return "";
}

void arm_wakeup_event() {
    model().wakeup_armed = true;
}

void boot() {
    Model& m = model();
    if(m.booted) return;
    m.booted = true;
    m.attach();
    // Without its wake-up event armed CPU2 never sees the mailbox.
    if(!m.wakeup_armed) {
        m.note("boot without wake-up event");
        return;
    }
    m.after(kBootToReadyNs, [&m] { m.send_ready(); });
}

bool booted() {
    return model().booted;
}

void hard_fault(uint32_t pc, uint32_t lr, uint32_t sp) {
    Model& m = model();
    // Set before the writes below: the fault record covers the first four table addresses, so the
    // system table's pointer at offset 12 becomes sp. flush_events and process_command check dead
    // before they read it.
    m.dead = true;
    // Anything in progress, such as an install or the ready event, then does not complete.
    for(vcpu::EventId id : m.timers) vcpu::cancel(id);
    m.timers.clear();
    write32(BLE_TL_SRAM2A_BASE + 0, kFaultMagic);
    write32(BLE_TL_SRAM2A_BASE + 4, pc);
    write32(BLE_TL_SRAM2A_BASE + 8, lr);
    write32(BLE_TL_SRAM2A_BASE + 12, sp);
    m.note("hard fault");
}

void set_reset_handler(std::function<void()> handler) {
    model().on_reset = std::move(handler);
}

void set_observer(std::function<void(const std::string&)> observer) {
    model().observer = std::move(observer);
}

void set_answering(bool answering) {
    // While false, commands stay unanswered and events stay queued.
    model().answering = answering;
}

void set_flash_request_hold(uint64_t ns, FlashHold how) {
    // Takes effect at the next announced erase; a hold in progress keeps its length.
    model().flash_request_hold_ns = ns;
    model().flash_request_hold_by = how;
}

void set_fus_state(uint8_t state, uint8_t error) {
    // Changes what FUS_GET_STATE reports in FUS mode; fus_busy looks at pending and is not
    // affected.
    model().fus_state = state;
    model().fus_error = error;
}

uint8_t fus_state() {
    return model().fus_state;
}

uint8_t fus_error() {
    return model().fus_error;
}

} // namespace sim::radio
