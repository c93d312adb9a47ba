// An emulated Cortex-M4F that runs the microcontroller image on the simulated device's
// virtual clock. The instruction set (Thumb-2 and the FPU) comes from the CPU emulator
// library; this class adds what the processor has around it: the System Control Space
// (NVIC, SCB, SysTick, MPU, FPU control, debug and the DWT cycle counter), the exception
// model (entry and return with the basic or the extended frame on MSP or PSP, tail of
// priorities, BASEPRI/PRIMASK/FAULTMASK, escalation to HardFault), WFI as idle and the
// faults the processor raises for accesses it refuses.
//
// Time: every instruction costs the same number of core cycles (kCycleQuartersPerInstruction
// / 4, an average for this kind of code running from SRAM with no wait states); the device
// models add their own delays when polled, as they do on the host build. Pending interrupts
// are taken at the start of the next translated block, which ends after every write to a
// special register, CPS and ISB, so masking takes effect where the architecture says.
//
// The interrupt controller's pending, enabled and level state is the virtual CPU's (the
// models raise their lines there); this processor takes the interrupts.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "spin_loop.h"

struct uc_struct;

namespace sim::cpu {

class ElfImage;

// 1.25 core cycles per instruction.
constexpr uint64_t kCycleQuartersPerInstruction = 5;

// A block of memory-mapped registers.
class Peripheral {
public:
    virtual ~Peripheral() = default;
    // False: the register at `offset` is not modelled; the run stops with a report naming
    // the address and the instruction.
    virtual bool read(uint32_t offset, unsigned size, uint32_t& value) = 0;
    virtual bool write(uint32_t offset, unsigned size, uint32_t value) = 0;
};

enum class StopReason {
    Halted,     // breakpoint, lockup, or a loop with interrupts off the processor never leaves
    Reset,      // the image asked for a system reset
    Deadlock,   // waiting for an interrupt that no event will bring
    Unmodelled, // an access to something the simulation does not model
    Requested,  // request_stop()
};

struct Stop {
    StopReason reason;
    std::string text;
};

// Why the run stopped for a debugger.
enum class DebugEvent {
    Reset,      // the processor is at its reset handler, before the first instruction
    Breakpoint, // at a breakpoint's address, before its instruction
    Step,       // one instruction (or the entry to an exception) done
    Watchpoint, // a watched access happened in the block before this one
    Interrupt,  // interrupt_for_debugger()
    Halted,     // for good (a halt, a lockup, a deadlock, something not modelled): the boot ends
};
constexpr int kWatchRead = 1, kWatchWrite = 2;
struct DebugStop {
    DebugEvent event;
    uint32_t address = 0; // Watchpoint: the data address of the access
    int access = 0;       // Watchpoint: kWatchRead or kWatchWrite
    std::string text{};   // Halted: why
};

class CortexM4 {
public:
    CortexM4();
    ~CortexM4();
    CortexM4(const CortexM4&) = delete;
    CortexM4& operator=(const CortexM4&) = delete;

    // Memory map ----------------------------------------------------------------------------
    // Memory the processor reads and writes directly (`host` stays owned by the caller).
    void map_memory(uint32_t base, uint32_t size, uint8_t* host);
    // Registers (base and size multiples of 1 KiB). `name` appears in reports.
    void map_peripheral(uint32_t base, uint32_t size, Peripheral* peripheral, std::string name);
    // Copies the image's loadable segments into mapped memory.
    bool load(const ElfImage& image, std::string& error);
    // Names functions in reports.
    void set_symbols(const ElfImage* image) { symbols_ = image; }
    // Addresses that belong to something the simulation does not model (a peripheral
    // block without a model, debug components): an access there stops the run with a
    // report instead of the bus fault unmapped addresses give.
    void mark_unmodelled(uint32_t base, uint32_t size, std::string what);

    // Running -------------------------------------------------------------------------------
    // Power-on reset: the main stack pointer and the reset handler from the vector table at
    // `vector_table`, which is where VTOR starts (the boot memory alias of this device).
    void reset(uint32_t vector_table);
    // Runs until something stops the processor.
    Stop run();
    // Stops the run before the next block (from a peripheral or an event).
    void request_stop(StopReason reason, std::string text);
    // From a peripheral: the bus answers the access to `address` with an error, a precise
    // bus fault (memory this core may not read, such as another core's flash).
    void bus_error(uint32_t address, bool write);
    // Busy waits on the cycle counter are run ahead: the iterations that would only branch
    // back pass at once, with their time and instructions. Off only to compare a run
    // without it (the results are the same).
    void set_run_ahead(bool enabled) { run_ahead_ = enabled; }
    // Instructions that passed so.
    uint64_t instructions_run_ahead() const { return instructions_run_ahead_; }
    // SYSRESETREQ: by default the run stops with StopReason::Reset.
    void set_system_reset_handler(std::function<void()> handler) { on_system_reset_ = std::move(handler); }
    // Calls `fn` with the exception's number whenever a handler returns (for the timeline:
    // it must not change the processor's or the devices' state).
    void on_exception_return(std::function<void(uint32_t exception)> fn) { on_exception_return_ = std::move(fn); }

    // State ---------------------------------------------------------------------------------
    uint64_t instructions() const { return instructions_; }
    uint32_t read_register(int uc_register) const;
    bool read_memory(uint32_t address, void* out, size_t size) const;
    bool write_memory(uint32_t address, const void* data, size_t size);
    // "0x20001234 (function+0x10): str r1, [r0, #4]" for the instruction at `pc`.
    std::string describe_instruction(uint32_t pc) const;
    std::string describe_address(uint32_t address) const;
    // Brings the virtual clock up to the instructions run so far (before a model is asked).
    void sync_clock();
    // The cycle the instructions run so far have reached, without moving the clock there.
    uint64_t cycle_now() const;

    // Debugging -----------------------------------------------------------------------------
    // A debugger's stub drives these; until it sets a breakpoint, a watchpoint or a step the
    // run takes no hook of theirs. `stopped` runs whenever the run stops for the debugger:
    // the processor is between instructions, virtual time stands still, and the run goes on
    // exactly as without a debugger when it returns (unless it changed registers or memory).
    void set_debugger(std::function<void(const DebugStop&)> stopped) { debugger_ = std::move(stopped); }
    void add_breakpoint(uint32_t address);
    void remove_breakpoint(uint32_t address);
    // Accesses of `access` (kWatchRead | kWatchWrite) to [address, address + length) of RAM;
    // false for other memory.
    bool add_watchpoint(uint32_t address, uint32_t length, int access);
    void remove_watchpoint(uint32_t address, uint32_t length, int access);
    void remove_debug_points();
    // On: the run stops again after the next instruction.
    void set_stepping(bool on);
    // From any thread: the run stops before its next block.
    void interrupt_for_debugger() { debug_flags_.fetch_or(kDebugInterrupt, std::memory_order_relaxed); }
    // RAM, and the models' registers (a read goes to the model as the processor's would);
    // false where nothing answers.
    bool debug_read(uint32_t address, void* out, size_t size) {
        return debug_access(address, static_cast<uint8_t*>(out), size, false);
    }
    bool debug_write(uint32_t address, const void* data, size_t size) {
        return debug_access(address, static_cast<uint8_t*>(const_cast<void*>(data)), size, true);
    }
    void write_register(int uc_register, uint32_t value) { reg_write(uc_register, value); }

private:
    struct Mapping {
        uint32_t base, size;
        Peripheral* peripheral;
        std::string name;
        CortexM4* cpu;
        bool guarded = false; // a range the MPU may refuse lies here
    };
    struct WatchedPage {
        uint32_t base;
        uint8_t* host;
        CortexM4* cpu;
        bool no_access; // else read-only
    };
    struct MpuRegion {
        uint32_t rbar = 0, rasr = 0;
    };

    struct Hooks;
    friend struct Hooks;

    void block(uint32_t address, uint32_t size);
    void interrupt(uint32_t intno);
    uint32_t peripheral_read(const Mapping& m, uint32_t offset, unsigned size);
    void peripheral_write(const Mapping& m, uint32_t offset, unsigned size, uint32_t value);
    void unmodelled(const Mapping& m, uint32_t offset, unsigned size, bool write, uint32_t value);

    // Exceptions.
    int32_t priority(uint32_t exception) const;
    int32_t group(int32_t priority) const;
    int32_t execution_priority() const;
    bool preempts(int32_t priority) const;
    void update_active_priority();
    bool take_pending(uint32_t return_address);
    // Enters `exception` with `return_address` stacked; false when stacking itself faulted
    // and the fault was entered instead.
    void enter(uint32_t exception, uint32_t return_address);
    void exception_return(uint32_t exc_return);
    // A synchronous fault: the handler if it may run, else HardFault, else lockup.
    void fault(uint32_t exception, uint32_t return_address);
    void memory_fault(uint32_t address, bool write, bool fetch, uint32_t pc);
    uint32_t locate_access(uint32_t address) const;
    bool halting_loop(uint32_t address, uint32_t size);
    void run_ahead(uint32_t address, uint32_t size, const uint8_t* code, uint32_t count);
    void idle();

    // The System Control Space and the DWT.
    class Scs;
    class Dwt;
    friend class Scs;
    friend class Dwt;
    void systick_schedule();
    void systick_wrap();
    uint32_t systick_current() const;
    void mpu_changed();
    bool dwt_counting() const;
    uint32_t dwt_count() const;
    void dwt_restart(uint32_t count);
    bool mpu_denies(uint32_t address, bool write, bool fetch) const;
    bool mpu_ranges_deny(uint32_t address, bool write, bool fetch) const; // the ranges alone

    void reg_write(int uc_register, uint32_t value);
    void stop(StopReason reason, std::string text);

    // Debugging (cortex_m4_debug.cpp).
    struct DebugHooks;
    friend struct DebugHooks;
    static constexpr uint8_t kDebugInterrupt = 1, kDebugWatchHit = 2, kDebugMidBlock = 4;
    // Checked at every block: nonzero only while a debugger has something to say there.
    std::atomic<uint8_t> debug_flags_{0};
    bool debug_block(uint32_t address, uint32_t size);
    void debug_code(uint32_t address, DebugEvent event);
    void debug_watch_hit(uint32_t address, int access);
    void debug_halt();
    bool debug_access(uint32_t address, uint8_t* data, size_t size, bool write);
    bool debug_register(uint32_t address, unsigned size, uint32_t& value, bool write);
    std::function<void(const DebugStop&)> debugger_;
    bool reset_stop_ = false;
    bool debug_stop_ = false; // a hook asked the run to stop for the debugger
    // Where: the library's program counter may still be a block behind in a block hook
    // (after a chained jump), and writing it there restarts the block instead of stopping.
    uint32_t debug_stop_pc_ = 0;
    DebugStop debug_event_{DebugEvent::Interrupt};
    // The block a code hook stopped in was counted whole; its rest is not counted again.
    uint32_t counted_from_ = 0, counted_to_ = 0;
    struct DebugPoint {
        uint32_t address, length;
        int access; // 0: a breakpoint
        size_t hook;
    };
    std::vector<DebugPoint> debug_points_;
    size_t step_hook_ = 0;
    unsigned step_seen_ = 0;
    // A breakpoint at the address the run resumes from does not stop its first instruction.
    uint32_t debug_resume_pc_ = 0;
    bool skip_resume_breakpoint_ = false;
    uint32_t watch_address_ = 0; // the first watched access since the run last resumed
    int watch_access_ = 0;

    uc_struct* uc_ = nullptr;
    std::vector<std::unique_ptr<Mapping>> mappings_;
    struct Memory {
        uint32_t base, size;
        uint8_t* host;
        std::vector<std::pair<uint32_t, uint32_t>> pieces; // as mapped now: base, size
    };
    std::vector<Memory> memory_;
    // Pages under a range the MPU may refuse, mapped as registers.
    std::vector<std::unique_ptr<WatchedPage>> watched_;
    uint32_t page_size_ = 0;
    void map_pieces(Memory& m);
    bool watched(uint32_t page) const;
    bool guard_refuses(uint32_t address, bool write);
    struct Unmodelled {
        uint32_t base, size;
        std::string what;
    };
    std::vector<Unmodelled> unmodelled_;
    uint8_t* host_pointer(uint32_t address, size_t size) const;
    // The unmapped access that ended the last emulation step.
    bool unmapped_ = false;
    uint32_t unmapped_address_ = 0;
    int unmapped_type_ = 0;
    void* disassembler_ = nullptr;
    std::unique_ptr<Scs> scs_;
    std::unique_ptr<Dwt> dwt_;
    const ElfImage* symbols_ = nullptr;
    std::function<void()> on_system_reset_;

    // Time.
    uint64_t instructions_ = 0;
    bool run_ahead_ = true;
    uint64_t instructions_run_ahead_ = 0;
    // Blocks that branch back to themselves, by address: their code, and the loop if they
    // are one that can be run ahead.
    struct SelfLoop {
        std::vector<uint8_t> code;
        std::optional<SpinLoop> spin;
    };
    std::unordered_map<uint32_t, SelfLoop> self_loops_;
    uint64_t unsynced_quarters_ = 0;
    uint64_t next_due_ = 0;
    uint64_t sync_at_ = 0; // unsynced quarters at which the block hook syncs the clock
    void set_due(uint64_t due);
    void advance_clock(); // sync_clock() without looking up the next event

    // The block running now and what stops the run.
    uint32_t block_address_ = 0, block_size_ = 0;
    bool stopping_ = false;
    Stop stop_{StopReason::Requested, {}};
    uint32_t resume_pc_ = 0;
    bool resume_set_ = false;
    // A guarded access seen during the block: taken as a fault before the next one.
    bool guard_fault_ = false;
    uint32_t guard_address_ = 0;
    bool guard_write_ = false;

    // Exception state.
    std::array<bool, 16 + 64> active_{};
    std::array<uint64_t, 16 + 64> entered_at_{}; // for the timeline's interrupt slices
    std::function<void(uint32_t)> on_exception_return_;
    int32_t active_priority_ = 256;
    uint32_t vtor_ = 0;
    uint32_t prigroup_ = 0;
    uint32_t ccr_ = 0x200; // STKALIGN
    uint32_t shcsr_ = 0;
    uint32_t cfsr_ = 0, hfsr_ = 0, mmfar_ = 0, bfar_ = 0;
    uint32_t scr_ = 0, cpacr_ = 0, actlr_ = 0;
    uint32_t fpccr_ = 0xC0000000u, fpcar_ = 0, fpdscr_ = 0;
    uint32_t demcr_ = 0;
    bool nmi_pending_ = false;
    // SysTick.
    uint32_t syst_csr_ = 0, syst_rvr_ = 0;
    uint32_t syst_cvr_ = 0;          // while stopped
    uint64_t syst_zero_at_ = 0;      // while running: the cycle the counter next reaches 0
    uint64_t syst_event_ = 0;
    bool syst_countflag_ = false;
    // MPU.
    uint32_t mpu_ctrl_ = 0, mpu_rnr_ = 0;
    std::array<MpuRegion, 8> mpu_{};
    // DWT.
    uint32_t dwt_ctrl_ = 0x40000000u; // four comparators
    uint64_t dwt_base_ = 0;           // CYCCNT = cycles since this (mod 2^32) while counting
    uint32_t dwt_frozen_ = 0;
};

} // namespace sim::cpu
