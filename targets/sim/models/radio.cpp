/*
 * Plays the radio core (CPU2) of a simulated STM32WB55, either as its firmware upgrade service
 * (FUS) or as a running wireless stack. A boot reads the mailbox tables CPU1 left in shared SRAM2
 * and sends a ready event; after that, IPCC channel flags drive everything through timers on the
 * virtual clock, and answers go back through the same SRAM. Installs and deletes change the
 * simulated flash and the secure start page, and may take several restarts: the persistent state
 * carries the pending step from one boot to the next, while the per-boot fields are dropped. That
 * persistent state is also read from and written to radio.json.
 */
#include "radio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "flash.h"
#include "hsem.h"
#include "ipcc.h"
#include "mailbox_lists.h"
#include "number_text.h"
#include "otp_model.h"
#include "radio_mailbox.h"
#include "rcc_model.h"
#include "state_device.h"
#include "vcpu.h"

namespace sim::radio {

namespace {

using mailbox::list_insert_tail;
using mailbox::list_ready;
using mailbox::list_remove_head;
using mailbox::mem;
using mailbox::read16;
using mailbox::read32;
using mailbox::write16;
using mailbox::write32;

// Written by fault() to the first word of SRAM2a, with pc, lr and sp in the three words after it.
// When the reference table sits at the start of SRAM2a, the record replaces its first four
// pointers.
constexpr uint32_t kFaultMagic = 0x1170FD0Fu;
constexpr uint32_t kRowsPerPage = flash::kPageSize / flash::kRowSize;
// One page erase plus the fast writes of all its rows. Image copies and the moves of stored data
// are timed in units of this.
constexpr uint64_t kPageWriteNs = flash::kPageEraseNs + kRowsPerPage * flash::kFastRowNs;
// Figures the table reports that the facts leave open (plausible values of our own).
constexpr uint32_t kSafeBootVersion = 0x01010000u;
constexpr uint32_t kFusMemoryWord = 0x00040000u | kFusPages; // SRAM2a 4 KiB, its flash pages
constexpr uint16_t kDeviceId = 0x495;                        // STM32WB55
// A stack image whose signature block is not ours is taken as vendor-signed; it reports this
// type once it runs (the model cannot read a real stack's encrypted code).
constexpr uint8_t kVendorStackType = 0x01;
// The clock configuration's hardware semaphore, taken by whichever core changes the clocks,
// and how often CPU2 looks again while CPU1 holds it (a figure of our own).
constexpr uint32_t kSemaphoreClock = 3;
constexpr uint64_t kClockSemaphoreRetryNs = 10'000;
// "set system clock" payloads.
constexpr uint8_t kClockHseToPll = 0, kClockPllOnToHse = 1, kClockPllOffToHse = 2;

uint64_t cycles(uint64_t ns) {
    return flash::cycles_of_ns(ns);
}

// process_command() compares the result with "UNKNOWN" to decide whether to trace the raw number,
// so the default text and that comparison have to change together.
const char* opcode_name(uint16_t opcode) {
    switch(opcode) {
    case mb::kOpFusGetState: return "FUS_GET_STATE";
    case mb::kOpFusFwUpgrade: return "FUS_FW_UPGRADE";
    case mb::kOpFusFwDelete: return "FUS_FW_DELETE";
    case mb::kOpFusStartWs: return "FUS_START_WS";
    case mb::kOpFlashEraseActivity: return "FLASH_ERASE_ACTIVITY";
    case mb::kOpFlashEraseData: return "FLASH_ERASE_DATA";
    case mb::kOpFlashActivityControl: return "FLASH_ACTIVITY_CONTROL";
    case mb::kOpSetSystemClock: return "SET_SYSTEM_CLOCK";
    default: return "UNKNOWN";
    }
}

// Besides the trace lines this writes "stack_memory" in radio.json, so the 0x form has to stay one
// that json_whole() reads back.
std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", v);
    return text;
}

// A running stack answers these with "FUS command not supported" and other opcodes it does not
// know with "unknown command".
bool is_fus_command(uint16_t opcode) {
    return opcode == mb::kOpFusGetState || opcode == mb::kOpFusFwUpgrade || opcode == mb::kOpFusFwDelete ||
           opcode == mb::kOpFusStartWs;
}

// An asynchronous event waiting for its turn. It stays in held_events until CPU1 has taken the
// previous batch and a buffer is there for it.
struct Event {
    uint16_t subevent;
    std::vector<uint8_t> payload;
    bool fus_buffer; // in FUS's own buffer, never lent to CPU1
};

// An image FUS found in the free flash.
struct Found {
    uint32_t start = 0; // offset in flash
    ImageInfo info;
    ImageError error = ImageError::NotFound;
};

// Everything CPU2 knows. `state` outlives restarts and is what radio.json holds; the fields from
// wakeup_armed on mostly belong to one boot and are cleared by forget_boot(). The handlers, the
// hold settings and last_place survive a reset too.
struct Model {
    State state;
    std::function<void()> on_reset;
    std::function<void(const std::string&)> observer;
    uint64_t flash_request_hold_ns = kEraseWindowSetupNs;
    FlashHold flash_request_hold_by = FlashHold::Semaphore;
    InstallPlace last_place;
    // This boot only.
    bool wakeup_armed = false;
    bool booted = false;
    bool ready_sent = false;
    // Set by fault() and cleared by forget_boot(). While it is set, reach() returns 0 and the
    // mailbox handlers return at once, so CPU1 sees its flags stay as they are.
    bool dead = false;
    // When false, commands stay unanswered with their channel flag still set, and events are held
    // back. Returned buffers are still collected.
    bool answering = true;
    bool erase_window = false;     // CPU1 announced erase activity
    bool semaphore7_control = false; // "flash activity control": semaphore 7 in place of PESD
    uint8_t fus_state = kFusStateIdle;
    uint8_t fus_error = kFusErrorNone;
    uint32_t stack_get_state_count = 0;
    // Replaced in boot() by the address the option bytes give. A reset keeps the value until the
    // next boot() that gets that far.
    uint32_t ref_table = mb::kSram2aBase;
    bool pool_carved = false;
    // Used as a stack: the next buffer is taken from the back, and a returned one goes to the back
    // again.
    std::vector<uint32_t> free_buffers;
    std::set<uint32_t> lent; // event buffers CPU1 holds and must return
    std::deque<Event> held_events;
    // Pending timers with their due cycle: the ones due before now have run and go at the next
    // timer, so a long run or a fuzzer's inputs do not keep every timer that ever fired.
    std::vector<std::pair<uint64_t, vcpu::EventId>> timers;

    // A timer due in exactly this cycle stays in the list, since it may not have run yet and must
    // still be cancellable.
    void keep_timer(uint64_t due, vcpu::EventId id) {
        const uint64_t now = vcpu::now();
        std::erase_if(timers, [now](const auto& t) { return t.first < now; });
        timers.push_back({due, id});
    }

    void note(const std::string& line) {
        if(observer) observer(line);
    }

    // CPU2 reaches only SRAM2, where the vendor puts every mailbox table and buffer: a
    // pointer elsewhere stops it (0: not set up, nothing to read).
    uint32_t reach(uint32_t address, uint32_t size) {
        // Callers take 0 as "stop here". Because this call can itself end in a fault, a caller
        // that has made several of them checks `dead` or the returned address before it goes on.
        if(!address || dead) return 0;
        // The whole range must lie in shared memory, not just its first byte: for 8 bytes the last
        // accepted address is kSharedEnd - 8, and 4 bytes higher is a fault.
        if(address >= mb::kSharedBegin && address <= mb::kSharedEnd - size) return address;
        note("cannot reach " + hex32(address));
        fault(kUnreachablePc, address, 0);
        return 0;
    }
    // Read again at each use, so a pointer CPU1 fills in or changes after the boot is seen.
    uint32_t ref(uint32_t index) const { return read32(ref_table + index * 4); }
    uint32_t sys_table() { return reach(ref(mb::kRefSystem), 8); }
    uint32_t mm_table() { return reach(ref(mb::kRefMemoryManager), 28); }
    uint32_t sys_queue() {
        uint32_t table = sys_table();
        return table ? reach(read32(table + mb::kSysEventQueue), 8) : 0;
    }
    // A list head CPU1 set up, and its last node, both where CPU2 can reach them.
    bool head_ready(uint32_t head) {
        return list_ready(head) && reach(read32(head), 8) && reach(read32(head + 4), 8);
    }
    // FUS's own ready-event packet: the first bytes of CPU2's secure SRAM2b.
    uint32_t fus_buffer() const { return mb::kSram2bBase + flash::snbrsa_kb() * 1024; }

    // Runs the action later on the virtual clock, never inside this call. Commands rely on that:
    // their answer is written before a restart they have asked for. The timer is remembered so
    // that a fault or a reset can cancel it.
    void after(uint64_t ns, std::function<void()> action) {
        const uint64_t due = vcpu::now() + cycles(ns);
        keep_timer(due, vcpu::schedule_at(due, std::move(action)));
    }

    void cancel_timers() {
        for(const auto& [due, id] : timers) vcpu::cancel(id);
        timers.clear();
    }

    // The next boot starts from `state`, so callers finish changing it and release the flash
    // before they come here. The per-boot fields are not cleared here but by reset_boot().
    void restart_device() {
        note("restart");
        state_device::note_reset_cause("radio core");
        if(on_reset) on_reset();
        else vcpu::halt(vcpu::ExitReset);
    }

    // The secure area runs from the secure start page up to FUS. If FUS starts at page 244, a
    // secure start page of 206 gives 38 pages; a start page at or above FUS means no stack and
    // gives 0.
    uint32_t installed_pages() const {
        uint32_t sfsa = flash::secure_start_page();
        return sfsa < kFusStartPage ? kFusStartPage - sfsa : 0;
    }

    void fill_device_info() {
        // The two modes lay the table out differently and in different sizes. The size passed here
        // is the one cleared and filled below, so all the writes stay inside the checked range.
        uint32_t table = reach(ref(mb::kRefDeviceInfo), state.mode == Mode::Fus ? mb::kFusInfoSize : mb::kStackInfoSize);
        if(!table) return;
        const State& s = state;
        // Without an installed stack the version, memory word and type are reported as 0, whatever
        // the state still holds in those fields.
        const uint32_t stack_version = s.stack_installed ? s.stack.word() : 0;
        const uint32_t stack_memory = s.stack_installed ? s.stack_memory : 0;
        const uint8_t type = s.stack_installed ? s.stack_type : 0;
        if(s.mode == Mode::Fus) {
            std::memset(mem(table), 0, mb::kFusInfoSize);
            write32(table + mb::kFusInfoKeywordAt, mb::kFusInfoKeyword);
            mem(table)[mb::kFusInfoLastFusState] = fus_state;
            mem(table)[mb::kFusInfoLastStackState] = 0;
            mem(table)[mb::kFusInfoStackType] = type;
            write32(table + mb::kFusInfoSafeBoot, kSafeBootVersion);
            write32(table + mb::kFusInfoFusVersion, s.fus.word());
            write32(table + mb::kFusInfoFusMemory, kFusMemoryWord);
            write32(table + mb::kFusInfoStackVersion, stack_version);
            write32(table + mb::kFusInfoStackMemory, stack_memory);
            write32(table + mb::kFusInfoBleInfo, type);
            write32(table + mb::kFusInfoThreadInfo, 0);
            write32(table + mb::kFusInfoUid, otp_model::kDeviceNumber);
            // The upper half of the UID64 has the company id above the device id byte: 0x0080E1 <<
            // 8 | 0x26 gives 0x0080E126.
            write32(table + mb::kFusInfoUid + 4, otp_model::kCompanyId << 8 | otp_model::kDeviceId);
            write16(table + mb::kFusInfoDeviceId, kDeviceId);
        } else {
            std::memset(mem(table), 0, mb::kStackInfoSize);
            write32(table + mb::kStackInfoSafeBoot, kSafeBootVersion);
            write32(table + mb::kStackInfoFusVersion, s.fus.word());
            write32(table + mb::kStackInfoFusMemory, kFusMemoryWord);
            write32(table + mb::kStackInfoStackVersion, stack_version);
            write32(table + mb::kStackInfoStackMemory, stack_memory);
            write32(table + mb::kStackInfoStackInfo, type);
        }
    }

    // The stack takes the pool and the spare buffers at its start; FUS uses neither.
    void carve_pool() {
        // Runs once per boot, at the first flush that finds the queue ready, because CPU1 may set
        // its tables up late.
        if(pool_carved || state.mode != Mode::Stack) return;
        uint32_t table = mm_table();
        // Without a table pool_carved stays false, so the next flush tries again.
        if(!table) return;
        uint32_t size = read32(table + mb::kMmBlePoolSize);
        uint32_t pool = size >= mb::kEventBufferSize ? reach(read32(table + mb::kMmBlePool), size) : 0;
        // The size test counts the buffer and not the stride, so the last buffer needs no padding
        // behind it. With buffers of 10 bytes every 12, a pool of 34 bytes gives offsets 0, 12 and
        // 24.
        for(uint32_t off = 0; pool && off + mb::kEventBufferSize <= size; off += mb::kEventBufferStride)
            free_buffers.push_back(pool + off);
        // Buffers are taken from the back, so after the reversal they go out in rising address
        // order.
        std::reverse(free_buffers.begin(), free_buffers.end());
        // The spare system buffer last: used when the pool is out.
        if(uint32_t spare = reach(read32(table + mb::kMmSpareSystem), mb::kEventBufferSize))
            free_buffers.insert(free_buffers.begin(), spare);
        pool_carved = !dead;
    }

    // Goes through held_events even when the mailbox is free, so a new event never overtakes one
    // that is still waiting.
    void send_event(uint16_t subevent, const std::vector<uint8_t>& data, bool fus_own = false) {
        held_events.push_back({subevent, data, fus_own});
        flush_events();
    }

    void write_event(uint32_t buffer, const Event& e) {
        uint8_t* p = mem(buffer);
        p[mb::kEvtType] = mb::kTypeSysEvent;
        p[mb::kEvtCode] = mb::kEventVendor;
        // The length counts the 2-byte subevent code as well: the ready event with its one payload
        // byte has length 3. As the field is a single byte, it has room for at most 253 payload
        // bytes.
        p[mb::kEvtLength] = static_cast<uint8_t>(2 + e.payload.size());
        write16(buffer + mb::kEvtSubevent, e.subevent);
        if(!e.payload.empty()) std::memcpy(p + mb::kEvtPayload, e.payload.data(), e.payload.size());
    }

    // Events go out while CPU1 has collected the previous batch and buffers are free; one
    // notification carries every packet queued meanwhile.
    void flush_events() {
        // A system flag still set towards CPU1 means the last batch is not collected yet. Nothing
        // is lost by returning: the flush is repeated when CPU1 clears the flag and when it hands
        // buffers back.
        if(dead || !answering || held_events.empty() || (ipcc::c2_to_c1_flags() & mb::kChannelSystem)) return;
        uint32_t queue = sys_queue();
        // A queue CPU1 has not initialised keeps the events held; a link that points outside
        // shared memory ends in a fault.
        if(!head_ready(queue)) return;
        carve_pool();
        bool any = false;
        while(!held_events.empty() && !dead) {
            const Event& e = held_events.front();
            uint32_t buffer;
            if(e.fus_buffer) {
                buffer = fus_buffer();
            } else {
                // Out of buffers: the rest waits for take_back_buffers(), while the packets linked
                // so far are still announced below. An event at the front that needs a buffer also
                // holds up those behind it.
                if(free_buffers.empty()) break;
                buffer = free_buffers.back();
                free_buffers.pop_back();
                lent.insert(buffer);
            }
            // `e` refers to the front of held_events, so the packet has to be written before the
            // element is popped.
            write_event(buffer, e);
            list_insert_tail(queue, buffer);
            held_events.pop_front();
            any = true;
        }
        // Raised after the last packet is linked, so CPU1's interrupt finds the whole batch in the
        // queue.
        if(any) ipcc::c2_set(mb::kChannelSystem);
    }

    // Empties the queue of buffers CPU1 has finished with, then clears the channel so that CPU1
    // can post again, and last sends the events that were short of a buffer.
    void take_back_buffers() {
        if(dead) return;
        uint32_t table = mm_table();
        uint32_t queue = table ? reach(read32(table + mb::kMmFreeQueue), 8) : 0;
        if(head_ready(queue)) {
            // The first node is unlinked in each round, so reading the queue head again gives the
            // next one; the list is empty when the head points to itself.
            for(uint32_t buffer = read32(queue); buffer != queue; buffer = read32(queue)) {
                note("mm return " + buffer_kind(buffer) + " " + hex32(buffer));
                // erase() doubles as the check: it returns 0 for a buffer not on loan, which also
                // catches the same buffer returned twice.
                if(!lent.erase(buffer)) {
                    // Not one CPU2 lent (FUS's own ready buffer, or any other memory): CPU2
                    // would take it into its pool; the model stops there.
                    note("returned buffer " + hex32(buffer) + " was never lent");
                    ipcc::c2_clear(mb::kChannelMemoryManager);
                    return fault(kForeignBufferPc, buffer, 0);
                }
                const uint32_t next = read32(buffer);
                // The next node is written to just below, so it must be reachable first. The queue
                // head itself was checked by head_ready().
                if(next != queue && !reach(next, 8)) return;
                // Unlinks the first node: the head now points to `next`, and the back link of
                // `next` (its second word) points to the head. With a single node both writes hit
                // the head and leave it empty.
                write32(queue, next);
                write32(next + 4, queue);
                free_buffers.push_back(buffer);
            }
        }
        ipcc::c2_clear(mb::kChannelMemoryManager);
        flush_events();
    }

    void fault(uint32_t pc, uint32_t lr, uint32_t sp);

    // What a buffer CPU1 hands back is, for the observer.
    std::string buffer_kind(uint32_t buffer) {
        uint32_t table = mm_table();
        // Tested before the memory manager's table, because FUS's buffer has a fixed place and can
        // be named even when CPU1 set no table up.
        if(buffer == fus_buffer()) return "fus-ready";
        if(!table) return "unknown";
        if(buffer == read32(table + mb::kMmSpareSystem)) return "spare-system";
        if(buffer == read32(table + mb::kMmSpareBle)) return "spare-ble";
        const uint32_t pool = read32(table + mb::kMmBlePool), size = read32(table + mb::kMmBlePoolSize);
        // The subtraction cannot wrap after the first test, whereas pool + size could for a large
        // size in CPU1's table.
        if(buffer >= pool && buffer - pool < size) return "pool";
        return "unknown";
    }

    // FUS 2.x reports a boot that saves or restores stored data with ready values of its own, so
    // CPU1 can tell it from an ordinary FUS boot.
    uint8_t ready_value() const {
        if(state.mode == Mode::Stack) return mb::kReadyStack;
        if(state.fus2() && state.pending == State::Pending::NvmBackup) return mb::kReadyNvmBackup;
        if(state.fus2() && state.pending == State::Pending::NvmRestore) return mb::kReadyNvmRestore;
        return mb::kReadyFus;
    }

    void send_ready() {
        // Filled in before the event goes out, since CPU1 may read the table as soon as it sees
        // the ready event.
        fill_device_info();
        ready_sent = true;
        note(state.mode == Mode::Fus ? "ready FUS" : "ready Stack");
        send_event(mb::kSubeventReady, {ready_value()}, state.mode == Mode::Fus);
        if(state.mode == Mode::Fus) {
            // Takes up the work an earlier boot left pending. An install or delete cut off by a
            // reset is still pending in the state and starts over here; in stack mode it stays
            // untouched until FUS boots.
            switch(state.pending) {
            case State::Pending::Install: start_install(); break;
            case State::Pending::NvmBackup: start_install(true); break;
            case State::Pending::NvmRestore: restore_nvm(); break;
            case State::Pending::Delete: start_delete(); break;
            case State::Pending::None: break;
            }
        }
    }

    // FUS's own flash work: it waits while CPU1 holds the flash or blocks CPU2, then takes the
    // flash, suspends CPU1's new operations and lets one in progress finish.
    void with_flash(std::function<void()> work) {
        // The blocking semaphore is tested first, so CPU2 does not take the flash semaphore while
        // CPU1 keeps it out. There is no limit on the retries: the work waits as long as CPU1
        // holds either one.
        if(hsem::owner_core(kSemaphoreCpu1BlocksCpu2) == hsem::kCoreCpu1 ||
           !hsem::lock(kSemaphoreFlash, hsem::kCoreCpu2, 0)) {
            after(kFlashSemaphoreRetryNs, [this, work = std::move(work)]() mutable { with_flash(std::move(work)); });
            return;
        }
        // Suspended before the remaining time is read, so CPU1 cannot start another operation
        // between the two steps.
        flash::set_operation_suspended(true);
        note("flash taken");
        uint64_t left = flash::busy_cycles_left();
        // With the flash idle the work runs inside this call, otherwise from a timer. It therefore
        // must not count on its caller having returned, and it has to call release_flash() itself.
        if(!left) return work();
        keep_timer(vcpu::now() + left, vcpu::schedule_in(left, std::move(work)));
    }
    void release_flash() {
        // The suspension ends before the semaphore is given up, so CPU1 does not get the semaphore
        // with its operations still blocked.
        flash::set_operation_suspended(false);
        hsem::release(kSemaphoreFlash, hsem::kCoreCpu2, 0);
        note("flash released");
    }

    void start_delete() {
        // Recorded before any waiting, so a reset in the middle makes the next FUS boot start the
        // delete again.
        state.pending = State::Pending::Delete;
        fus_state = kFusStateServiceOngoing;
        fus_error = kFusErrorNone;
        with_flash([this] { delete_stack(); });
    }

    // The stack's pages (its stored data and any gap below FUS included) are erased and the
    // secure area shrinks to FUS's own.
    void delete_stack() {
        // Counted once the flash is held and passed on to the timer, so the time charged and the
        // pages erased match: 38 pages take 38 page erases plus the fixed extra. With no stack it
        // is just the extra, followed by the same restart.
        uint32_t pages = installed_pages();
        after(pages * flash::kPageEraseNs + kDeleteExtraNs, [this, pages] {
            if(pages) flash::radio_core_erase(kFusStartPage - pages, pages);
            // The boundary moves after the erase, so the pages are already blank when they leave
            // the secure area.
            flash::set_secure_start_page(kFusStartPage);
            state.stack_installed = false;
            state.stack = {};
            state.stack_type = 0;
            state.stack_pages = 0;
            state.stack_nvm = false;
            state.stack_memory = 0;
            state.pending = State::Pending::None;
            note("deleted");
            release_flash();
            restart_device();
        });
    }

    // Leaves flash and the installed stack as they were and does not restart: FUS keeps running,
    // and CPU1 learns the reason from "get state". As nothing is pending any more, a new upgrade
    // can be asked for at once.
    void fail_install(uint8_t error) {
        state.pending = State::Pending::None;
        fus_state = kFusStateError;
        fus_error = error;
        note("install failed " + std::to_string(error));
    }

    // `backing_up`: this boot saves the installed stack's stored data first.
    void start_install(bool backing_up = false) {
        // A backup boot keeps NvmBackup pending during the wait, so a reset then leads to another
        // backup boot.
        if(!backing_up) state.pending = State::Pending::Install;
        fus_state = kFusStateFwUpgradeOngoing;
        fus_error = kFusErrorNone;
        // The backup is modelled as time alone. The data stays in the top pages below FUS, which
        // install_stack() leaves out of its erase.
        const uint64_t backup = backing_up ? kNvmExtraPages * kPageWriteNs : 0;
        after(kInstallCheckNs + backup, [this, backing_up] { check_install(backing_up); });
    }

    // Whether this install keeps the installed stack's stored data (FUS 2.x replacing a
    // new-format stack).
    bool keeps_nvm() const {
        return state.fus2() && state.stack_installed && state.stack_nvm && flash::secure_start_page() < kFusStartPage;
    }

    void restore_nvm() {
        fus_state = kFusStateFwUpgradeOngoing;
        fus_error = kFusErrorNone;
        // As with the backup, just the time passes: install_stack() never erased the data. The
        // mode changes to the stack at the end, so an interrupted restore is repeated by the next
        // FUS boot.
        after(kNvmExtraPages * kPageWriteNs, [this] {
            state.pending = State::Pending::None;
            state.mode = Mode::Stack;
            fus_state = kFusStateIdle;
            note("stored data restored");
            restart_device();
        });
    }

    bool kind_known(const ImageInfo& info) const {
        // An older FUS passes over a new-format image as if it were not there, so the search goes
        // on below it.
        return info.kind != ImageKind::NvmStack || state.fus2();
    }

    // The highest image in the free flash whose footer holds (a kind this FUS knows).
    Found find_image() const {
        const uint8_t* array = flash::contents();
        const uint32_t free_end = flash::secure_start_page() * flash::kPageSize;
        // Looks at each word position from the secure boundary downwards for the footer's last
        // word. The bound leaves room for a whole footer below `end`, and ends the loop before the
        // unsigned value could go below 0.
        for(uint32_t end = free_end; end >= kFooterSize; end -= 4) {
            uint32_t magic;
            std::memcpy(&magic, array + end - 4, 4);
            if(magic != kTrailerMagic) continue;
            uint32_t memory;
            std::memcpy(&memory, array + end - 96, 4);
            // The low byte of the footer's memory word is the image's size in pages.
            const uint32_t pages = memory & 0xFFu;
            const uint32_t last_page = (end - 1) / flash::kPageSize;
            // A count of 0, or one reaching below the start of flash, cannot belong to an image:
            // the magic was a chance match, and the search continues.
            if(!pages || pages - 1 > last_page) continue;
            // Images start on a page boundary but may end inside a page. With 38 pages and the end
            // in page 205, the start is page 205 - 37 = 168.
            const uint32_t start = (last_page - (pages - 1)) * flash::kPageSize;
            Found f;
            f.start = start;
            f.error = read_image({array + start, end - start}, &f.info);
            // A corrupt image or one that is not a stack ends the search and is reported, even if
            // a good image lies lower. Just the ones that are not images, or are of an unknown
            // kind, are passed over.
            if(f.error == ImageError::NotFound || (f.error == ImageError::None && !kind_known(f.info))) continue;
            return f;
        }
        return {};
    }

    void check_install(bool backed_up = false) {
        const Found found = find_image();
        // Cleared first, so a failure to find an image does not leave the place from an earlier
        // install behind.
        last_place = {};
        switch(found.error) {
        case ImageError::None: break;
        case ImageError::Corrupt: return fail_install(kFusErrorImageCorrupt);
        case ImageError::NotStack: return fail_install(kFusErrorImageNotAuthentic);
        default: return fail_install(kFusErrorImageNotFound);
        }
        const uint32_t sfsa = flash::secure_start_page();
        const uint32_t page = found.start / flash::kPageSize;
        const uint32_t expected = install_address(sfsa, found.info.pages, found.info.nvm());
        // install_address() gives UINT32_MAX when there is no room at all; that fails here and is
        // reported as an expected address of 0.
        const bool fits = expected <= kFusStartPage;
        last_place = {flash::kBase + found.start, fits ? flash::kBase + expected * flash::kPageSize : 0};
        note("image at " + hex32(last_place.found) + ", wanted at most " + hex32(last_place.expected));
        // Too high: the stack (and its stored data) would not fit below FUS.
        if(!fits || page > expected) return fail_install(kFusErrorNoSpace);
        if(keeps_nvm() && !backed_up) {
            // The stored data is saved in a boot of its own.
            state.pending = State::Pending::NvmBackup;
            note("stored data backup next");
            after(kRestartNs, [this] { restart_device(); });
            return;
        }
        // Copied at the time of the check, so what is installed is what was checked, even if CPU1
        // writes to the free flash while CPU2 waits for the semaphore.
        std::vector<uint8_t> image(flash::contents() + found.start,
                                   flash::contents() + found.start + found.info.size);
        with_flash([this, image = std::move(image), info = found.info, page]() mutable {
            install_stack(std::move(image), info, page);
        });
    }

    // With no stack the image stays where it is and the secure area grows down to it (a lower
    // image leaves a gap below FUS); with one installed, the old stack goes and the new one is
    // copied up below FUS.
    void install_stack(std::vector<uint8_t> image, ImageInfo info, uint32_t page) {
        after(2 * info.pages * kPageWriteNs, [this, image = std::move(image), info, page] {
            // Both this and the test below must come before the state is changed: keeps_nvm() has
            // to see the old stack, not the new one.
            const uint32_t sfsa = flash::secure_start_page();
            // The saved data goes back into the top pages, where the new stack keeps its own.
            const bool restore = keeps_nvm() && info.nvm();
            uint32_t first = page;
            if(sfsa < kFusStartPage) {
                first = kFusStartPage - info.footprint();
                // Takes out the old stack from its first page up to FUS, except for the top pages
                // when they hold data to be kept.
                flash::radio_core_erase(sfsa, kFusStartPage - sfsa - (restore ? kNvmExtraPages : 0));
                flash::radio_core_write(first * flash::kPageSize, image);
            }
            // A new-format stack without data to restore starts with blank data pages. The limit
            // keeps the erase out of FUS: with FUS at page 244, an image of 38 pages at page 200
            // leaves 6 pages at most.
            if(info.nvm() && !restore)
                flash::radio_core_erase(first + info.pages, std::min(kNvmExtraPages, kFusStartPage - first - info.pages));
            flash::set_secure_start_page(first);
            state.stack_installed = true;
            state.stack = info.version;
            state.stack_type = info.test_stack ? info.type : kVendorStackType;
            state.stack_pages = info.pages;
            state.stack_nvm = info.nvm();
            state.stack_memory = info.memory_word;
            // The new stack starts with the next boot, or after the restore of its data.
            state.pending = restore ? State::Pending::NvmRestore : State::Pending::None;
            state.mode = restore ? Mode::Fus : Mode::Stack;
            fus_state = kFusStateIdle;
            note("installed " + format_stack(info.version, state.stack_type) + " at page " + std::to_string(first));
            release_flash();
            restart_device();
        });
    }

    // One service at a time: while something is pending, delete, upgrade and start-stack are
    // refused.
    bool fus_busy() const { return state.pending != State::Pending::None; }

    uint8_t fus_command(uint16_t opcode, std::vector<uint8_t>& data) {
        switch(opcode) {
        case mb::kOpFusGetState:
            // This one answer hides the real state and error; from the second query on they are
            // reported. The flag is part of the saved state, so it happens once per part and not
            // once per boot.
            if(!state.fus_used) {
                // The first "get state" in the life of a part.
                state.fus_used = true;
                data.push_back(kFusErrorUnknown);
                return kFusStateError;
            }
            data.push_back(fus_error);
            return fus_state;
        case mb::kOpFusFwDelete:
            if(fus_busy()) return mb::kStatusDisallowed;
            start_delete();
            return mb::kStatusSuccess;
        case mb::kOpFusFwUpgrade:
            // The two address parameters are ignored: FUS looks for the image itself.
            if(fus_busy()) return mb::kStatusDisallowed;
            // Success means accepted, not installed: the check and the copy run later from timers,
            // and the outcome shows in "get state".
            start_install();
            return mb::kStatusSuccess;
        case mb::kOpFusStartWs:
            if(!state.stack_installed || fus_busy()) return mb::kStatusDisallowed;
            state.mode = Mode::Stack;
            after(kRestartNs, [this] { restart_device(); });
            return mb::kStatusSuccess;
        default: return mb::kStatusUnknownCommand;
        }
    }

    uint8_t stack_command(uint16_t opcode, const std::vector<uint8_t>& payload) {
        switch(opcode) {
        case mb::kOpFusGetState:
            // Not the stack's command; a second one restarts CPU2 into FUS.
            if(++stack_get_state_count == 2) {
                state.mode = Mode::Fus;
                after(kRestartNs, [this] { restart_device(); });
            }
            return mb::kStatusFusCommandNotSupported;
        case mb::kOpFlashEraseData:
            if(payload.size() < 1 || payload[0] > 1) return mb::kStatusInvalidParameters;
            erase_stored_data(payload[0]);
            return mb::kStatusSuccess;
        case mb::kOpFlashActivityControl:
            if(payload.size() < 1 || payload[0] > 1) return mb::kStatusInvalidParameters;
            // Holds for this boot: after a reset CPU2 is back to suspending flash operations
            // instead of using semaphore 7.
            semaphore7_control = payload[0] == 1;
            note(semaphore7_control ? "flash control semaphore 7" : "flash control PESD");
            return mb::kStatusSuccess;
        default: return is_fus_command(opcode) ? mb::kStatusFusCommandNotSupported : mb::kStatusUnknownCommand;
        }
    }

    // A new-format stack keeps its stored data in the pages above its image; it erases them
    // under the same flash rules as FUS.
    void erase_stored_data(uint8_t which) {
        // The choice between BLE and Thread shows in the trace alone; the same pages are erased
        // for both.
        note(which ? "erase stored data Thread" : "erase stored data BLE");
        const uint32_t first = flash::secure_start_page() + state.stack_pages;
        // An old-format stack has no pages of its own for data, so the command succeeds with
        // nothing to erase.
        if(!state.stack_nvm || first >= kFusStartPage) return;
        const uint32_t pages = std::min(kNvmExtraPages, kFusStartPage - first);
        // The command is answered while this is still waiting or erasing, so its success does not
        // mean the pages are blank yet.
        with_flash([this, first, pages] {
            after(pages * flash::kPageEraseNs, [this, first, pages] {
                flash::radio_core_erase(first, pages);
                release_flash();
            });
        });
    }

    // CPU2 switches the system clock it shares with CPU1, with the flash wait states the new
    // clock needs; PLL-off also stops the PLL.
    uint8_t set_system_clock(const std::vector<uint8_t>& payload) {
        if(payload.size() < 1 || payload[0] > kClockPllOffToHse) return mb::kStatusInvalidParameters;
        Rcc& r = rcc();
        // process_command() has already waited for CPU1 to give this semaphore up, and it is held
        // just for the switch.
        hsem::lock(kSemaphoreClock, hsem::kCoreCpu2, 0);
        switch(payload[0]) {
        case kClockHseToPll: r.c2_set_system_clock(0); break;
        case kClockPllOnToHse: r.c2_set_system_clock(1); break;
        default:
            r.c2_set_system_clock(1);
            // The PLL is stopped only once HSE really drives the system clock; if the switch did
            // not happen, stopping it would take away the running clock.
            if(r.sysclk() == SysClk::Hse) r.disable(Oscillator::Pll);
            break;
        }
        hsem::release(kSemaphoreClock, hsem::kCoreCpu2, 0);
        note("system clock " + std::to_string(payload[0]));
        return mb::kStatusSuccess;
    }

    void process_command() {
        // The channel flag stays set when CPU2 is dead or told not to answer, which CPU1 sees as a
        // command without a reply.
        if(dead || !answering) return;
        uint32_t table = sys_table();
        // The length byte has to be read before the size of the command is known, so the fixed
        // header is checked here and the full range, payload included, below.
        uint32_t buffer = table ? reach(read32(table + mb::kSysCommandBuffer), mb::kCmdPayload) : 0;
        if(!buffer) return;
        uint8_t* p = mem(buffer);
        const uint16_t opcode = read16(buffer + mb::kCmdOpcode);
        const uint8_t length = p[mb::kCmdLength];
        if(!reach(buffer, mb::kCmdPayload + length)) return;
        std::vector<uint8_t> payload(p + mb::kCmdPayload, p + mb::kCmdPayload + length);
        // Tested before anything is traced or changed, because the retry reads the whole command
        // again from the buffer. Meanwhile the channel flag stays set, so CPU1 still sees the
        // command as running.
        if(opcode == mb::kOpSetSystemClock && hsem::owner_core(kSemaphoreClock) == hsem::kCoreCpu1) {
            // The clock is CPU1's for now: CPU2 answers once it has the semaphore.
            after(kClockSemaphoreRetryNs, [this] { process_command(); });
            return;
        }
        // Known commands by name, others by opcode.
        char line[48];
        if(std::strcmp(opcode_name(opcode), "UNKNOWN")) std::snprintf(line, sizeof(line), "cmd %s", opcode_name(opcode));
        else std::snprintf(line, sizeof(line), "cmd 0x%04X", opcode);
        note(line);
        std::vector<uint8_t> data;
        uint8_t status;
        // A packet of another type still gets an answer, so CPU1 is not left waiting for the flag.
        if(p[mb::kCmdType] != mb::kTypeSysCommand) {
            status = mb::kStatusUnknownCommand;
        } else if(opcode == mb::kOpFlashEraseActivity) {
            status = mb::kStatusSuccess;
            // An empty payload counts as "off". The window is recorded in both modes, but only a
            // stack holds CPU1 back because of it.
            erase_window = length && payload[0];
            note(erase_window ? "erase-activity on" : "erase-activity off");
            if(erase_window && state.mode == Mode::Stack) hold_flash_requests();
        } else if(opcode == mb::kOpSetSystemClock) {
            status = set_system_clock(payload);
        } else if(state.mode == Mode::Fus) {
            status = fus_command(opcode, data);
        } else {
            status = stack_command(opcode, payload);
        }
        // The answer goes over the command's node, from byte 0.
        p[mb::kRspType] = mb::kTypeSysAnswer;
        p[mb::kRspEvent] = mb::kEventCommandComplete;
        // Four bytes come before any data: the command count, the 2-byte opcode and the status.
        // "Get state" with its one error byte therefore has length 5.
        p[mb::kRspLength] = static_cast<uint8_t>(4 + data.size());
        p[mb::kRspCommands] = 1;
        write16(buffer + mb::kRspOpcode, opcode);
        p[mb::kRspStatus] = status;
        if(!data.empty()) std::memcpy(p + mb::kRspPayload, data.data(), data.size());
        // Cleared last: this is CPU1's signal that the answer is complete, and it may read or
        // reuse the buffer from then on.
        ipcc::c2_clear(mb::kChannelSystem);
    }

    // The stack moves its radio activity out of CPU1's erase window: CPU1's flash requests
    // wait meanwhile, by PESD, or by semaphore 7 once it was told so.
    void hold_flash_requests() {
        // A hold already in place is not extended, and a suspension by FUS-style flash work is
        // left to the code that set it.
        if(hsem::owner_core(kSemaphoreCpu2BlocksCpu1) == hsem::kCoreCpu2 || flash::operation_suspended()) return;
        const bool semaphore = semaphore7_control && flash_request_hold_by == FlashHold::Semaphore;
        // CPU1 holds semaphore 7 only around one operation of its own: the stack takes it after.
        if(semaphore && !hsem::lock(kSemaphoreCpu2BlocksCpu1, hsem::kCoreCpu2, 0)) return;
        if(!semaphore) flash::set_operation_suspended(true);
        const uint64_t start = vcpu::now(), end = start + cycles(flash_request_hold_ns);
        if(vcpu::TraceSink* trace = vcpu::trace()) trace->slice("radio core", "holds CPU1's flash requests", start, end, {});
        // Remembers which way the hold was made, so the same one is undone even if CPU1 switches
        // the control method before it ends.
        keep_timer(end, vcpu::schedule_at(end, [semaphore] {
            if(semaphore) hsem::release(kSemaphoreCpu2BlocksCpu1, hsem::kCoreCpu2, 0);
            else flash::set_operation_suspended(false);
        }));
    }

    // CPU1 asks for a flash operation: a running wireless stack stalls on the flash for its
    // length, which it survives only when the handshake told it so.
    void cpu1_operation(bool erase) {
        // Before the ready event, and in FUS mode, no stack is running that could stall, so the
        // handshake is not checked.
        if(dead || !ready_sent || state.mode != Mode::Stack) return;
        const char* broken = nullptr;
        // The first broken rule is the one reported. A write needs no announced window, and
        // semaphore 7 counts only after CPU1 asked for that method.
        if(hsem::owner_core(kSemaphoreFlash) != hsem::kCoreCpu1) broken = "without the flash semaphore";
        else if(erase && !erase_window) broken = "an erase not announced";
        else if(semaphore7_control && hsem::owner_core(kSemaphoreCpu2BlocksCpu1) != hsem::kCoreCpu1)
            broken = "without semaphore 7";
        if(!broken) return;
        note(std::string("flash operation ") + broken);
        fault(kStalledStackPc, kStalledStackLr, kStalledStackSp);
    }

    void attach() {
        flash::set_operation_hook([this](bool erase) { cpu1_operation(erase); });
        // The first callback hears CPU1 raising a channel (a command, or buffers returned), the
        // second hears it clearing one of CPU2's, which lets the next batch of events out. Both
        // kinds of request are handled after a delay, not inside CPU1's register write.
        ipcc::set_listener({
            [this](uint32_t channels) {
                if(channels & mb::kChannelSystem) after(kCommandNs, [this] { process_command(); });
                if(channels & mb::kChannelMemoryManager) after(kCommandNs, [this] { take_back_buffers(); });
            },
            [this](uint32_t channels) {
                if(channels & mb::kChannelSystem) flush_events();
            },
        });
    }

    // What this boot knew goes; the persistent state and the settings stay.
    void forget_boot() {
        // Timers go first, so no action of the old boot can act on the new one. Semaphores and the
        // flash suspension are kept by hsem and flash and are not touched here.
        cancel_timers();
        wakeup_armed = booted = ready_sent = dead = erase_window = semaphore7_control = pool_carved = false;
        answering = true;
        fus_state = kFusStateIdle;
        fus_error = kFusErrorNone;
        stack_get_state_count = 0;
        free_buffers.clear();
        lent.clear();
        held_events.clear();
    }
};

void Model::fault(uint32_t pc, uint32_t lr, uint32_t sp) {
    // With the timers cancelled too, flash work in progress never finishes, and its pending step
    // stays in the state for a later FUS boot. CPU2 stays dead until reset_boot().
    dead = true;
    cancel_timers();
    write32(mb::kSram2aBase + 0, kFaultMagic);
    write32(mb::kSram2aBase + 4, pc);
    write32(mb::kSram2aBase + 8, lr);
    write32(mb::kSram2aBase + 12, sp);
    note("hard fault");
}

Model& model() {
    // Lives until the program ends, which the timers and hooks need: they keep a pointer to it.
    static Model m;
    return m;
}

// radio.json -----------------------------------------------------------------------------

using Json = nlohmann::json;

bool parse_version(const std::string& text, bool five_allowed, StackVersion* v) {
    uint64_t f[5] = {};
    const bool five = five_allowed && std::count(text.begin(), text.end(), '.') == 4;
    if(!number_text::parse_fields(text, five ? "...." : "..", 255, f)) return false;
    // The last two fields have a smaller range than the rest: "1.17.3.15.2" is accepted,
    // "1.17.3.16.2" is not.
    if(f[3] > 15 || f[4] > 15) return false;
    *v = {uint8_t(f[0]), uint8_t(f[1]), uint8_t(f[2]), uint8_t(f[3]), uint8_t(f[4])};
    return true;
}

// A whole number from a JSON number (47 or 47.0) or a text (decimal or 0x hex).
bool json_whole(const Json& v, uint64_t max, uint64_t& out) {
    if(v.is_number_unsigned()) out = v.get<uint64_t>();
    else if(v.is_number_integer()) {
        if(v.get<int64_t>() < 0) return false;
        out = static_cast<uint64_t>(v.get<int64_t>());
    } else if(v.is_number_float()) {
        const double d = v.get<double>();
        // Written as !(d >= 0) so that a NaN is refused too. The range is tested before the cast,
        // which is undefined for a value that does not fit. 47.0 gives 47, 47.5 is refused.
        if(!(d >= 0) || d != std::floor(d) || d > double(max)) return false;
        out = static_cast<uint64_t>(d);
    } else if(v.is_string()) {
        if(!number_text::parse(v.get<std::string>(), max, out, true)) return false;
    } else return false;
    // Integers are compared with the limit here, after `out` has been set, so callers must not use
    // `out` when this returns false.
    return out <= max;
}

std::string shown(const Json& v) {
    return v.dump();
}

// The state a radio.json text describes; a stack without "stack_pages" takes its size from
// the secure start page `sfsa`.
bool parse_json_state(const std::string& text, uint32_t sfsa, State& s, std::string& error) {
    // With exceptions turned off, bad text comes back as a discarded value instead of throwing.
    Json doc = Json::parse(text, nullptr, false);
    if(doc.is_discarded()) return error = "not valid JSON", false;
    if(!doc.is_object()) return error = "not a JSON object", false;
    // Keys the text leaves out keep the defaults of State. On failure `s` is left partly filled,
    // so callers pass a scratch object.
    s = State{};
    bool pages_given = false, memory_given = false, none = false;
    std::optional<uint8_t> type;
    for(auto it = doc.begin(); it != doc.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        // Empty for values that are not text, so the comparisons below fail and such a value ends
        // in bad().
        const std::string str = v.is_string() ? v.get<std::string>() : std::string();
        auto bad = [&](const char* what) {
            error = std::string("bad ") + key + " (" + what + "): " + shown(v);
            return false;
        };
        if(key == "mode") {
            if(str == "fus") s.mode = Mode::Fus;
            else if(str == "wireless-stack" || str == "stack") s.mode = Mode::Stack;
            else return bad("\"wireless-stack\" or \"fus\"");
        } else if(key == "fus_version") {
            if(!v.is_string() || !parse_version(str, false, &s.fus)) return bad("MAJOR.MINOR.SUB");
        } else if(key == "fus_used") {
            if(!v.is_boolean()) return bad("true or false");
            s.fus_used = v.get<bool>();
        } else if(key == "stack_version") {
            if(str == "none") none = true;
            else if(!v.is_string() || !parse_version(str, true, &s.stack) || (s.stack.major == 0 && s.stack.minor == 0))
                return bad("MAJOR.MINOR.SUB[.BRANCH.RELEASE] or \"none\"");
        } else if(key == "stack_type") {
            uint64_t code;
            if(v.is_string()) type = parse_stack_type(str);
            else if(json_whole(v, 255, code) && known_stack_type(static_cast<uint32_t>(code)))
                type = static_cast<uint8_t>(code);
            else type.reset();
            if(!type) return bad("a vendor stack type: a name such as \"full\" or a code");
        } else if(key == "stack_format") {
            if(str == "old") s.stack_nvm = false;
            else if(str == "new") s.stack_nvm = true;
            else return bad("\"old\" or \"new\"");
        } else if(key == "stack_pages") {
            uint64_t pages;
            if(!json_whole(v, kFusStartPage - 1, pages) || pages == 0) return bad("1 to 243 pages");
            s.stack_pages = static_cast<uint32_t>(pages);
            pages_given = true;
        } else if(key == "stack_memory") {
            uint64_t word;
            if(!json_whole(v, UINT32_MAX, word)) return bad("a 32-bit word");
            s.stack_memory = static_cast<uint32_t>(word);
            memory_given = true;
        } else if(key == "pending") {
            if(str == "none") s.pending = State::Pending::None;
            else if(str == "delete") s.pending = State::Pending::Delete;
            else if(str == "install") s.pending = State::Pending::Install;
            else if(str == "nvm-backup") s.pending = State::Pending::NvmBackup;
            else if(str == "nvm-restore") s.pending = State::Pending::NvmRestore;
            else if(str.rfind("install:", 0) == 0 && [&] {
                         uint64_t a;
                         // The number follows the 8 characters of "install:", in decimal or with
                         // 0x; "install:4096" sets pending_source to 4096.
                         if(!number_text::parse(str.substr(8), UINT32_MAX, a, true)) return false;
                         s.pending_source = static_cast<uint32_t>(a);
                         return true;
                     }())
                s.pending = State::Pending::Install;
            else return bad("\"none\", \"delete\", \"install\", \"nvm-backup\" or \"nvm-restore\"");
        } else {
            // An unknown key is an error, so a misspelt name does not quietly leave a default in
            // place.
            error = "unknown key: " + key;
            return false;
        }
    }
    // Decided after the loop, because keys may come in any order. Any other stack fields given are
    // dropped along with the version.
    if(none || !doc.contains("stack_version")) {
        s.stack_installed = false;
        s.stack = {};
        s.stack_type = 0;
        s.stack_pages = 0;
        s.stack_nvm = false;
        s.stack_memory = 0;
        if(s.mode == Mode::Stack) return error = "mode wireless-stack without a stack", false;
        return true;
    }
    s.stack_installed = true;
    s.stack_type = type.value_or(0x01);
    if(!pages_given) {
        // Works the size out from the secure area: with FUS at page 244 and a secure start page of
        // 206, an old-format stack has 38 pages, and a new-format one has kNvmExtraPages fewer.
        // The result is never below 1.
        const uint32_t footprint = sfsa < kFusStartPage ? kFusStartPage - sfsa : 0;
        const uint32_t extra = s.stack_nvm ? kNvmExtraPages : 0;
        s.stack_pages = footprint > extra ? footprint - extra : 1;
    }
    // The low byte carries the page count, as in an image's footer: 38 pages give 0x0F0AFF26.
    if(!memory_given) s.stack_memory = 0x0F0AFF00u | (s.stack_pages & 0xFFu);
    return true;
}

} // namespace

State state() {
    return model().state;
}

void set_state(const State& s) {
    // Replaces the persistent part alone. The running boot's fields, the flash and its secure
    // start page stay, so the caller keeps them in step.
    model().state = s;
}

std::string save_state_json() {
    const State& s = model().state;
    Json doc = Json::object();
    char v[32];
    doc["mode"] = s.mode == Mode::Fus ? "fus" : "wireless-stack";
    std::snprintf(v, sizeof(v), "%u.%u.%u", s.fus.major, s.fus.minor, s.fus.sub);
    doc["fus_version"] = v;
    doc["fus_used"] = s.fus_used;
    if(s.stack_installed) {
        std::snprintf(v, sizeof(v), "%u.%u.%u.%u.%u", s.stack.major, s.stack.minor, s.stack.sub, s.stack.branch,
                      s.stack.release);
        doc["stack_version"] = v;
        doc["stack_type"] = stack_type_name(s.stack_type);
        doc["stack_format"] = s.stack_nvm ? "new" : "old";
        doc["stack_pages"] = s.stack_pages;
        doc["stack_memory"] = hex32(s.stack_memory);
    } else {
        doc["stack_version"] = "none";
    }
    // Indexed by the enum's value, so the names must follow the order of State::Pending. A source
    // given as "install:..." is not written back.
    static const char* const kPending[] = {"none", "delete", "install", "nvm-backup", "nvm-restore"};
    doc["pending"] = kPending[static_cast<int>(s.pending)];
    // The fields in the order a reader expects them.
    static const char* const kOrder[] = {"mode",         "fus_version", "fus_used",     "stack_version", "stack_type",
                                         "stack_format", "stack_pages", "stack_memory", "pending"};
    // Put together by hand because nlohmann's default object sorts its keys by name.
    std::string out = "{\n";
    bool first = true;
    for(const char* key : kOrder) {
        if(!doc.contains(key)) continue;
        out += std::string(first ? "" : ",\n") + "  \"" + key + "\": " + doc[key].dump();
        first = false;
    }
    return out + "\n}\n";
}

bool load_state_json(const std::string& text, std::string* error) {
    State s;
    std::string why;
    // Parsed into a local state first, so a text with an error leaves the model as it was.
    if(!parse_json_state(text, flash::secure_start_page(), s, why)) {
        if(error) *error = why;
        return false;
    }
    model().state = s;
    return true;
}

// Returns an empty text when the state is valid, otherwise the reason; the model is not changed.
std::string check_state_json(const std::string& text) {
    State ignored;
    std::string error;
    // Any secure start page gives a valid size: the check does not depend on it.
    if(!parse_json_state(text, kFactoryStackFirstPage, ignored, error)) return error;
    return "";
}

std::string save_state() {
    return save_state_json();
}

bool load_state(const std::string& text, std::string* error) {
    return load_state_json(text, error);
}

std::string factory_state_json() {
    // The page count and the low byte of the memory word describe the same size: 38 is 0x26.
    return "{\n  \"mode\": \"wireless-stack\",\n  \"fus_version\": \"2.0.0\",\n  \"fus_used\": false,\n"
           "  \"stack_version\": \"1.17.3.0.2\",\n  \"stack_type\": \"full\",\n  \"stack_format\": \"old\",\n"
           "  \"stack_pages\": 38,\n  \"stack_memory\": \"0x0F0AFF26\",\n  \"pending\": \"none\"\n}\n";
}

std::vector<uint8_t> factory_flash() {
    std::vector<uint8_t> array(flash::kSize, 0xFF);
    const std::vector<uint8_t> stack = make_factory_stack();
    // Everything outside the stack stays 0xFF, the erased value, including the pages that belong
    // to FUS.
    std::copy(stack.begin(), stack.end(), array.begin() + kFactoryStackFirstPage * flash::kPageSize);
    return array;
}

bool set_factory(const std::string& text, std::string* error, uint32_t stack_pages) {
    State s;
    std::vector<uint8_t> image;
    s.fus_used = false;
    if(text == "none") {
        s.mode = Mode::Fus;
        s.stack_installed = false;
        s.stack = {};
        s.stack_type = 0;
        s.stack_pages = 0;
        s.stack_memory = 0;
    } else {
        auto info = parse_stack(text);
        // A page count of 0 asks for the default size. Bad input returns here, before flash or
        // state is touched.
        if(!info || stack_pages >= kFusStartPage) {
            if(error) *error = "expected MAJOR.MINOR.SUB.BRANCH.RELEASE:TYPE or none, got: " + text;
            return false;
        }
        // The default is a little over 37 pages of 4 KiB (151,552 bytes), so it occupies 38.
        const uint32_t size = stack_pages ? stack_pages * flash::kPageSize : 151'732;
        image = make_stack_image(info->version, info->type, size);
        ImageInfo footer;
        read_image(image, &footer);
        s.mode = Mode::Stack;
        s.stack = info->version;
        s.stack_type = info->type;
        s.stack_pages = footer.pages;
        s.stack_memory = footer.memory_word;
    }
    // The device's previous stack goes with it.
    const uint32_t first = kFusStartPage - s.stack_pages;
    // Starts at the lower of the old and new first pages, so nothing of a larger old stack
    // survives. With FUS at page 244, an old start of 200 and a new one of 206, pages 200 to 243
    // are erased. For "none" the new first page is FUS's own.
    const uint32_t erase_from = std::min(first, flash::secure_start_page());
    flash::radio_core_erase(erase_from, kFusStartPage - erase_from);
    if(!image.empty()) flash::radio_core_write(first * flash::kPageSize, image);
    flash::set_secure_start_page(first);
    model().state = s;
    return true;
}

// Gives the highest page at which an upgrade image may start, or UINT32_MAX if there is none.
// Without a stack it is the place right below FUS: 38 pages with FUS at page 244 give 206.
uint32_t install_address(uint32_t sfsa, uint32_t pages, bool nvm) {
    const uint32_t footprint = pages + (nvm ? kNvmExtraPages : 0);
    if(sfsa >= kFusStartPage) return footprint > kFusStartPage ? UINT32_MAX : kFusStartPage - footprint;
    const uint32_t installed = kFusStartPage - sfsa;
    // A larger stack also grows down into the free flash, and the uploaded image must lie clear of
    // that. With FUS at 244 and 38 pages installed (start 206), 50 new pages give 2 * 50 - 38 = 62
    // and page 144: the image ends before page 194, where the new stack will begin. One of 38
    // pages or fewer needs only its own size below 206.
    const uint32_t below = footprint <= installed ? footprint : 2 * footprint - installed;
    return below > sfsa ? UINT32_MAX : sfsa - below;
}

void arm_wakeup_event() {
    model().wakeup_armed = true;
}

void boot() {
    Model& m = model();
    // A second call in the same boot does nothing; reset_boot() makes the next one count.
    if(m.booted) return;
    m.booted = true;
    m.attach();
    // Without its wake-up event armed CPU2 never sees the mailbox.
    if(!m.wakeup_armed) {
        m.note("boot without wake-up event");
        return;
    }
    // CPU2 finds the reference table where the option bytes put it.
    const uint32_t ipccdba = flash::loaded_option_word(flash::kObWordIpccMail) & 0x3FFFu;
    // The option field counts words from the start of SRAM2a: 0x10 puts the table 0x40 bytes in.
    m.ref_table = mb::kSram2aBase + 4 * ipccdba;
    m.after(kBootToReadyNs, [&m] { m.send_ready(); });
}

bool booted() {
    return model().booted;
}

void reset_boot() {
    model().forget_boot();
}

void hard_fault(uint32_t pc, uint32_t lr, uint32_t sp) {
    model().fault(pc, lr, sp);
}

void set_reset_handler(std::function<void()> handler) {
    model().on_reset = std::move(handler);
}

void set_observer(std::function<void(const std::string&)> observer) {
    model().observer = std::move(observer);
}

void set_answering(bool answering) {
    // Turning this back on does not send the held events by itself; they go with the next flush. A
    // reset also turns it on.
    model().answering = answering;
}

void set_flash_request_hold(uint64_t ns, FlashHold how) {
    // Both settings survive a reset. The semaphore way takes effect only if CPU1 has also chosen
    // semaphore 7 control; otherwise the hold suspends flash operations.
    model().flash_request_hold_ns = ns;
    model().flash_request_hold_by = how;
}

void send_system_event(uint16_t subevent, const std::vector<uint8_t>& payload) {
    // Needs a buffer from the pool. FUS has no pool, so in FUS mode the event stays held.
    model().send_event(subevent, payload);
}

void send_system_events(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& events) {
    Model& m = model();
    // All are queued before the one flush, so they reach CPU1 as a single batch with one
    // notification, as far as the buffers go.
    for(const auto& [subevent, payload] : events) m.held_events.push_back({subevent, payload, false});
    m.flush_events();
}

void set_fus_state(uint8_t state, uint8_t error) {
    // Lasts until the next FUS service or reset writes these fields again.
    model().fus_state = state;
    model().fus_error = error;
}

uint8_t fus_state() {
    return model().fus_state;
}

uint8_t fus_error() {
    return model().fus_error;
}

uint32_t reference_table_address() {
    return model().ref_table;
}

InstallPlace last_install_place() {
    return model().last_place;
}

} // namespace sim::radio
