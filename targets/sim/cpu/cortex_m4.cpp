#include "cortex_m4.h"

#include <algorithm>
#include <capstone/capstone.h>
#include <cstdio>
#include <cstring>
#include <unicorn/unicorn.h>
#include <utility>

#include "elf_image.h"
#include "store_path.h"
#include "system_control.h"
#include "vcpu.h"

namespace sim::cpu {

namespace {

// 16 system exceptions followed by 64 interrupts. An exception's number is also its index in the
// vector table, in active_ and in entered_at_.
constexpr uint32_t kExceptionCount = 16 + 64;
constexpr uint32_t kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6, kSvc = 11, kPendSv = 14;
// The clock catches up at least this often, so the time limit and real-time pacing hold in
// code that touches no device.
constexpr uint64_t kMaxUnsyncedQuarters = 4 * 64'000;

// Configurable fault status bits.
constexpr uint32_t CFSR_IACCVIOL = 1u << 0, CFSR_DACCVIOL = 1u << 1, CFSR_MSTKERR = 1u << 4,
                   CFSR_MMARVALID = 1u << 7, CFSR_IBUSERR = 1u << 8, CFSR_PRECISERR = 1u << 9,
                   CFSR_STKERR = 1u << 12, CFSR_BFARVALID = 1u << 15, CFSR_UNDEFINSTR = 1u << 16,
                   CFSR_INVSTATE = 1u << 17, CFSR_INVPC = 1u << 18, CFSR_NOCP = 1u << 19,
                   CFSR_UNALIGNED = 1u << 24, CFSR_DIVBYZERO = 1u << 25;
// Set whenever a configurable fault is disabled or not urgent enough to be taken and becomes a
// HardFault instead.
constexpr uint32_t HFSR_FORCED = 1u << 30;
constexpr uint32_t CONTROL_SPSEL = 1u << 1, CONTROL_FPCA = 1u << 2;
constexpr uint32_t XPSR_T = 1u << 24;

// The library's exception numbers that reach the interrupt hook.
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpBkpt = 7, kExcpExceptionExit = 8, kExcpNocp = 17,
                   kExcpInvstate = 18, kExcpUnaligned = 22, kExcpDivbyzero = 23;

// Top five bits of 11101, 11110 or 11111 mark a four-byte instruction. 0xF000 masks to 0xF000 and
// is wide; 0xE7FE masks to 0xE000 and is two bytes long.
constexpr bool wide_thumb(uint16_t first) {
    return (first & 0xF800u) >= 0xE800u;
}

// Lies inside the DWT range the constructor maps. run_ahead() skips only loops whose load address
// works out to exactly this register.
constexpr uint32_t kDwtCyccnt = 0xE0001004u;

} // namespace

struct CortexM4::Hooks {
    static void block(uc_engine*, uint64_t address, uint32_t size, void* self) {
        static_cast<CortexM4*>(self)->block(static_cast<uint32_t>(address), size);
    }
    static void interrupt(uc_engine*, uint32_t intno, void* self) {
        static_cast<CortexM4*>(self)->interrupt(intno);
    }
    static bool unmapped(uc_engine*, uc_mem_type type, uint64_t address, int, int64_t, void* self) {
        CortexM4* cpu = static_cast<CortexM4*>(self);
        cpu->unmapped_ = true;
        cpu->unmapped_address_ = static_cast<uint32_t>(address);
        cpu->unmapped_type_ = type;
        return false;
    }
    // A RAM page under a guard: every access comes here and reaches the memory unless the MPU
    // refuses it.
    static uint64_t watched_read(uc_engine*, uint64_t offset, unsigned size, void* page) {
        const WatchedPage& p = *static_cast<const WatchedPage*>(page);
        const uint32_t address = p.base + static_cast<uint32_t>(offset);
        if(p.cpu->guard_refuses(address, false)) return 0;
        uint32_t value = 0;
        std::memcpy(&value, p.host + offset, size);
        return value;
    }
    // A store to a page mapped read-only under a guard: the library makes the store after this.
    static bool write_protected(uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* self) {
        static_cast<CortexM4*>(self)->guard_refuses(static_cast<uint32_t>(address), true);
        return true;
    }
    static void watched_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* page) {
        const WatchedPage& p = *static_cast<const WatchedPage*>(page);
        const uint32_t address = p.base + static_cast<uint32_t>(offset);
        if(p.cpu->guard_refuses(address, true)) return;
        const uint32_t word = static_cast<uint32_t>(value);
        std::memcpy(p.host + offset, &word, size);
    }
    static uint64_t read(uc_engine*, uint64_t offset, unsigned size, void* mapping) {
        const Mapping& m = *static_cast<const Mapping*>(mapping);
        if(m.guarded && m.cpu->guard_refuses(m.base + static_cast<uint32_t>(offset), false)) return 0;
        return m.cpu->peripheral_read(m, static_cast<uint32_t>(offset), size);
    }
    static void write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* mapping) {
        const Mapping& m = *static_cast<const Mapping*>(mapping);
        if(m.guarded && m.cpu->guard_refuses(m.base + static_cast<uint32_t>(offset), true)) return;
        m.cpu->peripheral_write(m, static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
    }
};

CortexM4::CortexM4() {
    if(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_) != UC_ERR_OK) {
        std::fprintf(stderr, "sim: cannot start the CPU emulator\n");
        std::abort();
    }
    // Must be the first call on the engine.
    if(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4) != UC_ERR_OK) {
        std::fprintf(stderr, "sim: the CPU emulator has no Cortex-M4\n");
        std::abort();
    }
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Hooks::block), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Hooks::interrupt), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Hooks::unmapped), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&Hooks::write_protected), this, 1, 0);
    csh handle;
    if(cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &handle) == CS_ERR_OK) {
        cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
        disassembler_ = reinterpret_cast<void*>(handle);
    }
    scs_ = std::make_unique<Scs>(*this);
    dwt_ = std::make_unique<Dwt>(*this);
    map_peripheral(0xE000E000u, 0x1000, scs_.get(), "SCS");
    map_peripheral(0xE0001000u, 0x1000, dwt_.get(), "DWT");
    mark_unmodelled(0xE0000000u, 0x100000, "the processor's debug and trace components");
    // The emulated processor takes the interrupts the models raise.
    vcpu::set_external_processor(true);
    // Settles which store path the library takes (and links it in) before the first run.
    (void)stores_without_page_locks();
    if(uc_ctl_get_page_size(uc_, &page_size_) != UC_ERR_OK || !page_size_ || (page_size_ & (page_size_ - 1))) {
        std::fprintf(stderr, "sim: the CPU emulator gives no page size\n");
        std::abort();
    }
    set_due(vcpu::next_event());
}

// The scheduled tick is cancelled first, so that it does not outlive this object, and vcpu is told
// that no external processor takes its interrupts any more.
CortexM4::~CortexM4() {
    if(syst_event_) vcpu::cancel(syst_event_);
    vcpu::set_external_processor(false);
    if(disassembler_) {
        csh handle = reinterpret_cast<csh>(disassembler_);
        cs_close(&handle);
    }
    uc_close(uc_);
}

void CortexM4::map_memory(uint32_t base, uint32_t size, uint8_t* host) {
    memory_.push_back({base, size, host, {}});
    map_pieces(memory_.back());
}

// Memory is mapped in pieces: plain runs of RAM, each page under a read-only range mapped
// read-only (its stores reach the write-protection hook), and each page under a no-access
// range as registers of its own (the library does not refuse reads of a page mapped without
// read access). The library's memory hooks would do the watching, but any memory hook sends
// every load and store of the whole address space through its slow path (libunicorn 2.0.1,
// even a hook bounded to a few bytes), which made the image run at 70 % of the speed. We
// know of no release that changes this; with one that does, the hooks can come back.
void CortexM4::map_pieces(Memory& m) {
    for(const auto& [base, size] : m.pieces) uc_mem_unmap(uc_, base, size);
    m.pieces.clear();
    bool ok = true;
    for(uint32_t at = 0; at < m.size && ok;) {
        const uint32_t address = m.base + at;
        auto page = std::find_if(watched_.begin(), watched_.end(),
                                 [&](const std::unique_ptr<WatchedPage>& p) { return p->base == address; });
        uint32_t size = page_size_;
        if(page != watched_.end() && (*page)->no_access) {
            WatchedPage* p = page->get();
            ok = uc_mmio_map(uc_, address, size, &Hooks::watched_read, p, &Hooks::watched_write, p) == UC_ERR_OK;
        } else if(page != watched_.end()) {
            ok = uc_mem_map_ptr(uc_, address, size, UC_PROT_READ | UC_PROT_EXEC, m.host + at) == UC_ERR_OK;
        } else {
            while(at + size < m.size && !watched(address + size)) size += page_size_;
            size = std::min(size, m.size - at);
            ok = uc_mem_map_ptr(uc_, address, size, UC_PROT_ALL, m.host + at) == UC_ERR_OK;
        }
        m.pieces.emplace_back(address, size);
        at += size;
    }
    if(!ok) {
        std::fprintf(stderr, "sim: cannot map memory at 0x%08x\n", m.base);
        std::abort();
    }
}

bool CortexM4::watched(uint32_t page) const {
    return std::any_of(watched_.begin(), watched_.end(), [&](const std::unique_ptr<WatchedPage>& p) { return p->base == page; });
}

// Taken as a fault after the access (which does not happen), before the next instruction.
bool CortexM4::guard_refuses(uint32_t address, bool write) {
    if(!mpu_denies(address, write, false)) return false;
    if(!guard_fault_) {
        guard_fault_ = true;
        guard_address_ = address;
        guard_write_ = write;
        uc_emu_stop(uc_);
    }
    return true;
}

void CortexM4::map_peripheral(uint32_t base, uint32_t size, Peripheral* peripheral, std::string name) {
    // Each Mapping has its own heap allocation because the engine keeps its address; stored by
    // value, it would move when the vector grows. The peripheral is a plain pointer and stays
    // owned by the caller.
    mappings_.push_back(std::make_unique<Mapping>(Mapping{base, size, peripheral, std::move(name), this}));
    Mapping* m = mappings_.back().get();
    if(uc_mmio_map(uc_, base, size, &Hooks::read, m, &Hooks::write, m) != UC_ERR_OK) {
        std::fprintf(stderr, "sim: cannot map %s at 0x%08x\n", m->name.c_str(), base);
        std::abort();
    }
}

void CortexM4::mark_unmodelled(uint32_t base, uint32_t size, std::string what) {
    unmodelled_.push_back({base, size, std::move(what)});
}

// The whole range must lie in one region. Comparing the bytes left avoids overflow at the top of
// the address space: with 0x1000 bytes at 0x20000000, four bytes at 0x20000FFE leave only 2, so
// the result is null.
uint8_t* CortexM4::host_pointer(uint32_t address, size_t size) const {
    for(const Memory& m : memory_)
        if(address >= m.base && address - m.base <= m.size && m.size - (address - m.base) >= size)
            return m.host + (address - m.base);
    return nullptr;
}

// Segments are copied one by one, so when a later one does not fit, the earlier ones are already
// in memory.
bool CortexM4::load(const ElfImage& image, std::string& error) {
    for(const ElfImage::Segment& s : image.segments()) {
        uint8_t* p = host_pointer(s.address, s.bytes.size());
        if(!p) {
            char text[128];
            std::snprintf(text, sizeof text, "%s: a segment of %zu bytes at 0x%08x lies outside the device's RAM",
                          image.path().c_str(), s.bytes.size(), s.address);
            error = text;
            return false;
        }
        std::memcpy(p, s.bytes.data(), s.bytes.size());
    }
    return true;
}

// Reads the host bytes directly, past the MPU and the hooks. It copies everything or nothing, and
// on failure out keeps its old content; several callers rely on that by setting it to zero first.
bool CortexM4::read_memory(uint32_t address, void* out, size_t size) const {
    const uint8_t* p = host_pointer(address, size);
    if(!p) return false;
    std::memcpy(out, p, size);
    return true;
}

bool CortexM4::write_memory(uint32_t address, const void* data, size_t size) {
    uint8_t* p = host_pointer(address, size);
    if(!p) return false;
    std::memcpy(p, data, size);
    return true;
}

uint32_t CortexM4::read_register(int uc_register) const {
    uint32_t value = 0;
    uc_reg_read(uc_, uc_register, &value);
    return value;
}

void CortexM4::reg_write(int uc_register, uint32_t value) {
    uc_reg_write(uc_, uc_register, &value);
}

std::string CortexM4::describe_address(uint32_t address) const {
    if(symbols_) return symbols_->describe(address);
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", address);
    return text;
}

// Builds address, symbol and instruction text. Without symbols describe_address() returns the same
// hexadecimal text, which is then not printed twice. Four bytes are enough for one instruction of
// either width; if they cannot be read, the instruction is left out.
std::string CortexM4::describe_instruction(uint32_t pc) const {
    char text[256];
    std::string where = describe_address(pc);
    char at[16];
    std::snprintf(at, sizeof at, "0x%08x", pc);
    std::string out = where == at ? std::string(at) : std::string(at) + " (" + where + ")";
    uint8_t code[4];
    if(disassembler_ && read_memory(pc, code, 4)) {
        csh handle = reinterpret_cast<csh>(disassembler_);
        cs_insn* insn = nullptr;
        if(cs_disasm(handle, code, 4, pc, 1, &insn) == 1) {
            std::snprintf(text, sizeof text, ": %s %s", insn[0].mnemonic, insn[0].op_str);
            out += text;
        }
        if(insn) cs_free(insn, 1);
    }
    return out;
}

// The library does not keep the program counter exact inside a block: the instruction that
// made an access is found among the block's memory instructions by the address it computes
// from the registers, which are exact up to that instruction.
uint32_t CortexM4::locate_access(uint32_t address) const {
    const uint8_t* code = host_pointer(block_address_, block_size_);
    // Without code to search, the block's start is the best answer; the same value is returned
    // when no instruction matches.
    if(!disassembler_ || !code || !block_size_) return block_address_;
    csh handle = reinterpret_cast<csh>(disassembler_);
    cs_insn* insns = nullptr;
    const size_t n = cs_disasm(handle, code, block_size_, block_address_, 0, &insns);
    uint32_t found = block_address_;
    auto value = [&](unsigned reg, uint32_t pc) -> int64_t {
        // PC-relative loads count from the instruction's address plus 4, rounded down to a word:
        // at 0x08000102 the base is 0x08000104.
        if(reg == ARM_REG_PC) return (pc + 4) & ~3u;
        static const std::pair<unsigned, int> map[] = {
            {ARM_REG_R0, UC_ARM_REG_R0},   {ARM_REG_R1, UC_ARM_REG_R1},   {ARM_REG_R2, UC_ARM_REG_R2},
            {ARM_REG_R3, UC_ARM_REG_R3},   {ARM_REG_R4, UC_ARM_REG_R4},   {ARM_REG_R5, UC_ARM_REG_R5},
            {ARM_REG_R6, UC_ARM_REG_R6},   {ARM_REG_R7, UC_ARM_REG_R7},   {ARM_REG_R8, UC_ARM_REG_R8},
            {ARM_REG_R9, UC_ARM_REG_R9},   {ARM_REG_R10, UC_ARM_REG_R10}, {ARM_REG_R11, UC_ARM_REG_R11},
            {ARM_REG_R12, UC_ARM_REG_R12}, {ARM_REG_SP, UC_ARM_REG_SP},   {ARM_REG_LR, UC_ARM_REG_LR}};
        for(auto [cs_reg, uc_reg] : map)
            if(cs_reg == reg) return read_register(uc_reg);
        // Marks a register that is not in the table. The wider signed type keeps it apart from a
        // register that holds 0xFFFFFFFF, which comes back as a positive number.
        return -1;
    };
    for(size_t i = 0; i < n; i++) {
        const cs_insn& insn = insns[i];
        const cs_arm& arm = insn.detail->arm;
        const uint32_t pc = static_cast<uint32_t>(insn.address);
        bool hit = false;
        // Counts the registers named by the instruction, which sets how far a multiple load or
        // store may reach in the test further down.
        unsigned listed = 0;
        for(uint8_t k = 0; k < arm.op_count; k++)
            if(arm.operands[k].type == ARM_OP_REG) listed++;
        for(uint8_t k = 0; k < arm.op_count && !hit; k++) {
            const cs_arm_op& op = arm.operands[k];
            if(op.type != ARM_OP_MEM) continue;
            int64_t base = value(op.mem.base, pc);
            if(base < 0) continue;
            int64_t ea = base + op.mem.disp;
            if(op.mem.index != ARM_REG_INVALID) {
                int64_t index = value(op.mem.index, pc);
                if(index < 0) continue;
                if(op.shift.type == ARM_SFT_LSL) index <<= op.shift.value;
                ea += op.mem.scale < 0 ? -index : index;
            }
            const uint32_t start = static_cast<uint32_t>(ea);
            // Accepts the computed address and the seven bytes after it, enough for a doubleword.
            // For an address below start the unsigned difference wraps to a huge value: 0x2000000C
            // against 0x20000010 gives 0xFFFFFFFC, no match.
            hit = address - start < 8;
        }
        // Multiple loads and stores, pushes and pops: a run of words around the base.
        const char* m = insn.mnemonic;
        if(!hit && (std::strncmp(m, "push", 4) == 0 || std::strncmp(m, "pop", 3) == 0 || std::strncmp(m, "ldm", 3) == 0 ||
                    std::strncmp(m, "stm", 3) == 0 || std::strncmp(m, "vpush", 5) == 0 ||
                    std::strncmp(m, "vpop", 4) == 0 || std::strncmp(m, "vldm", 4) == 0 ||
                    std::strncmp(m, "vstm", 4) == 0)) {
            unsigned base_reg = ARM_REG_SP;
            // Pushes and pops have a 'p' as first or second letter and use SP; the load and store
            // multiples name their base as first operand.
            if(m[0] != 'p' && m[1] != 'p' && arm.op_count && arm.operands[0].type == ARM_OP_REG)
                base_reg = arm.operands[0].reg;
            const int64_t base = value(base_reg, pc);
            // Eight bytes per register also cover doubleword registers, and the window extends
            // both ways because some forms go down from the base and others up. push {r4, r5, lr}
            // lists three, so it matches from SP - 32 to SP + 31.
            const int64_t span = 8 * (listed + 1);
            hit = base >= 0 && static_cast<int64_t>(address) >= base - span && static_cast<int64_t>(address) < base + span;
        }
        if(hit) {
            found = pc;
            break;
        }
    }
    if(insns) cs_free(insns, n);
    return found;
}

// Running ---------------------------------------------------------------------------------

void CortexM4::reset(uint32_t vector_table) {
    vtor_ = vector_table;
    uint32_t sp = 0, pc = 0;
    read_memory(vector_table, &sp, 4);
    read_memory(vector_table + 4, &pc, 4);
    reg_write(UC_ARM_REG_CONTROL, 0);
    reg_write(UC_ARM_REG_PRIMASK, 0);
    reg_write(UC_ARM_REG_FAULTMASK, 0);
    reg_write(UC_ARM_REG_BASEPRI, 0);
    reg_write(UC_ARM_REG_XPSR, XPSR_T);
    reg_write(UC_ARM_REG_MSP, sp);
    reg_write(UC_ARM_REG_LR, 0xFFFFFFFFu);
    reg_write(UC_ARM_REG_PC, pc | 1u);
    active_.fill(false);
    update_active_priority();
    reset_stop_ = true;
    if(!(pc & 1)) stop(StopReason::Halted, "the reset vector is not a Thumb address");
}

// The first reason wins; later calls are ignored. This only sets the state: the engine leaves when
// a caller also stops it or when block() sees stopping_ at the next block.
void CortexM4::stop(StopReason reason, std::string text) {
    if(stopping_) return;
    stopping_ = true;
    stop_ = {reason, std::move(text)};
}

void CortexM4::request_stop(StopReason reason, std::string text) {
    stop(reason, std::move(text));
}

// Taken as the MPU guard's faults are: after the access, before the next instruction.
void CortexM4::bus_error(uint32_t address, bool write) {
    if(guard_fault_) return;
    // Shares the guard's fields, so run() handles both alike. memory_fault() then asks the MPU
    // again, and an address it permits is reported as a bus fault.
    guard_fault_ = true;
    guard_address_ = address;
    guard_write_ = write;
    uc_emu_stop(uc_);
}

uint64_t CortexM4::cycle_now() const {
    return vcpu::now() + unsynced_quarters_ / 4;
}

// The block hook's test, `now + unsynced / 4 >= next due || unsynced > kMaxUnsyncedQuarters`,
// as one bound on the unsynced quarters. The clock moves only here and with the next event
// worked out again after it, so the bound stays right between, and no block asks the clock.
void CortexM4::set_due(uint64_t due) {
    next_due_ = due;
    const uint64_t now = vcpu::now();
    const uint64_t cycles_left = due > now ? due - now : 0;
    sync_at_ = cycles_left > kMaxUnsyncedQuarters / 4 ? kMaxUnsyncedQuarters + 1 : cycles_left * 4;
}

void CortexM4::sync_clock() {
    advance_clock();
    set_due(vcpu::next_event());
}

void CortexM4::advance_clock() {
    const uint64_t cycles = unsynced_quarters_ / 4;
    unsynced_quarters_ %= 4;
    if(cycles) vcpu::advance_to(vcpu::now() + cycles);
}

Stop CortexM4::run() {
    if(std::exchange(reset_stop_, false) && debugger_ && !stopping_) {
        debug_event_ = {DebugEvent::Reset};
        debug_halt();
    }
    while(!stopping_) {
        unmapped_ = false;
        const uint32_t pc = read_register(UC_ARM_REG_PC);
        const uc_err err = uc_emu_start(uc_, pc | 1u, 0xFFFFFFFFu, 0, 0);
        if(stopping_) break;
        // Stopped by a debug hook before an instruction: the rest of this step is for later.
        if(std::exchange(debug_stop_, false) && !unmapped_ && err == UC_ERR_OK && !guard_fault_) {
            reg_write(UC_ARM_REG_PC, debug_stop_pc_ | 1u);
            debug_halt();
            continue;
        }
        if(unmapped_) {
            const bool fetch = unmapped_type_ == UC_MEM_FETCH_UNMAPPED;
            const bool write = unmapped_type_ == UC_MEM_WRITE_UNMAPPED;
            const uint32_t at = fetch ? unmapped_address_ : locate_access(unmapped_address_);
            for(const Unmodelled& u : unmodelled_) {
                if(unmapped_address_ - u.base < u.size) {
                    char text[256];
                    std::snprintf(text, sizeof text, "%s of 0x%08x, which is in %s: not modelled; by ",
                                  fetch ? "instruction fetch" : write ? "write" : "read", unmapped_address_, u.what.c_str());
                    stop(StopReason::Unmodelled, text + describe_instruction(at));
                    break;
                }
            }
            if(stopping_) break;
            memory_fault(unmapped_address_, write, fetch, at);
            continue;
        }
        switch(err) {
        case UC_ERR_OK: break;
        case UC_ERR_INSN_INVALID:
            cfsr_ |= CFSR_UNDEFINSTR;
            fault(kUsageFault, read_register(UC_ARM_REG_PC));
            continue;
        case UC_ERR_EXCEPTION:
            cfsr_ |= CFSR_INVSTATE;
            fault(kUsageFault, read_register(UC_ARM_REG_PC));
            continue;
        default: stop(StopReason::Halted, std::string("the CPU emulator stopped: ") + uc_strerror(err)); continue;
        }
        if(guard_fault_) {
            guard_fault_ = false;
            memory_fault(guard_address_, guard_write_, false, read_register(UC_ARM_REG_PC));
            continue;
        }
        const uint32_t now_pc = read_register(UC_ARM_REG_PC);
        uint16_t before = 0;
        if(read_memory(now_pc - 2, &before, 2) && (before == 0xBF30 || before == 0xBF20)) idle();
    }
    sync_clock();
    // A debugger sees the processor as it stopped for good, before the boot ends.
    if(debugger_ && (stop_.reason == StopReason::Halted || stop_.reason == StopReason::Deadlock ||
                     stop_.reason == StopReason::Unmodelled))
        debugger_({DebugEvent::Halted, 0, 0, stop_.text});
    return stop_;
}

void CortexM4::block(uint32_t address, uint32_t size) {
    if(stopping_ || guard_fault_) {
        uc_emu_stop(uc_);
        return;
    }
    if(debug_flags_.load(std::memory_order_relaxed) && debug_block(address, size)) return;
    block_address_ = address;
    block_size_ = size;
    uint32_t count = 0;
    const uint8_t* code = host_pointer(address, size);
    if(code) {
        for(uint32_t off = 0; off + 1 < size;) {
            uint16_t h;
            std::memcpy(&h, code + off, 2);
            off += wide_thumb(h) ? 4 : 2;
            count++;
        }
    }
    instructions_ += count;
    unsynced_quarters_ += count * kCycleQuartersPerInstruction;
    if(unsynced_quarters_ >= sync_at_) sync_clock();
    if(stopping_) {
        uc_emu_stop(uc_);
        return;
    }
    if((nmi_pending_ || vcpu::ready_exception()) && take_pending(address)) return;
    if(size == 2 && halting_loop(address, size)) uc_emu_stop(uc_);
    if(run_ahead_ && code && SpinLoop::branches_back(code, address, size)) run_ahead(address, size, code, count);
}

// A busy wait on the cycle counter, about to run an iteration: as long as no device event
// or tick falls due (which could raise an interrupt) and the loop would branch back, the
// iterations are alike but for the count each one reads, and that count follows from the
// time. They pass at once; the block then runs the first iteration that ends the loop, or
// the last one before an event, reading the count it would read then.
void CortexM4::run_ahead(uint32_t address, uint32_t size, const uint8_t* code, uint32_t count) {
    auto [it, added] = self_loops_.try_emplace(address);
    SelfLoop& loop = it->second;
    if(added || loop.code.size() != size || std::memcmp(loop.code.data(), code, size) != 0) {
        loop.code.assign(code, code + size);
        loop.spin = SpinLoop::recognise(code, address, size);
    }
    if(!loop.spin) return;
    const SpinLoop& spin = *loop.spin;
    if(read_register(UC_ARM_REG_R0 + static_cast<int>(spin.base_register())) + spin.offset() != kDwtCyccnt) return;
    // A read the MPU may refuse is left to the run (the real read would fault).
    if(mpu_denies(kDwtCyccnt, false, false)) return;
    std::array<uint32_t, 13> r{};
    for(unsigned n = 0; n < 13; n++)
        if(spin.inputs() & (1u << n)) r[n] = read_register(UC_ARM_REG_R0 + static_cast<int>(n));
    const uint64_t next = vcpu::next_event();
    const uint64_t per_iteration = count * kCycleQuartersPerInstruction;
    // The clock in quarter cycles as the iteration about to run sees it, and so the counter.
    const uint64_t quarters = vcpu::now() * 4 + unsynced_quarters_;
    auto counter = [&](uint64_t skipped) {
        const uint64_t cycle = (quarters + skipped * per_iteration) / 4;
        return dwt_counting() ? static_cast<uint32_t>(cycle - dwt_base_) : dwt_frozen_;
    };
    auto event_free = [&](uint64_t skipped) { return (quarters + skipped * per_iteration) / 4 < next; };
    // Bounded, so that a wait for an event that never comes still returns to the run.
    constexpr uint64_t kMostAtOnce = 1u << 20;
    if(!event_free(0)) return;
    auto goes_on = [&](uint64_t skipped) { return spin.goes_on(r, counter(skipped)) && event_free(skipped + 1); };
    uint64_t skipped = 0;
    // Over the most iterations skipped at once the counter's difference from the start must
    // not wrap for the search to find what walking finds (a frozen counter never moves).
    const uint64_t moves = ((quarters + kMostAtOnce * per_iteration) / 4) - quarters / 4;
    if(spin.waits_on_difference() && (!dwt_counting() || spin.difference(r, counter(0)) + moves < (uint64_t{1} << 32))) {
        uint64_t ends = kMostAtOnce; // the first iteration that does not go on lies in [skipped, ends]
        while(skipped < ends) {
            const uint64_t middle = skipped + (ends - skipped) / 2;
            if(goes_on(middle)) skipped = middle + 1;
            else ends = middle;
        }
    } else {
        while(skipped < kMostAtOnce && goes_on(skipped)) skipped++;
    }
    if(!skipped) return;
    instructions_ += skipped * count;
    instructions_run_ahead_ += skipped * count;
    unsynced_quarters_ += skipped * per_iteration;
    if(unsynced_quarters_ > kMaxUnsyncedQuarters) sync_clock();
}

// A branch to itself: with interrupts off nothing ever leaves it (the crash path ends so);
// otherwise the time until the next event passes at once.
bool CortexM4::halting_loop(uint32_t address, uint32_t) {
    uint16_t insn = 0;
    if(!read_memory(address, &insn, 2) || insn != 0xE7FE) return false;
    if(read_register(UC_ARM_REG_PRIMASK) || read_register(UC_ARM_REG_FAULTMASK)) {
        stop(StopReason::Halted, "the processor halted in a loop with interrupts off at " + describe_instruction(address));
        return true;
    }
    sync_clock();
    const uint64_t next = vcpu::next_event();
    if(next == UINT64_MAX) {
        stop(StopReason::Deadlock, "the processor spins at " + describe_instruction(address) + " and no event is pending");
        return true;
    }
    vcpu::advance_to(next);
    set_due(vcpu::next_event());
    if(stopping_) return true;
    if(nmi_pending_ || vcpu::ready_exception()) take_pending(address);
    return false;
}

void CortexM4::idle() {
    sync_clock();
    const uint32_t pc = read_register(UC_ARM_REG_PC);
    // wfi; b <wfi> with interrupts off: a halt (a wake-up only comes back to the WFI).
    uint16_t following = 0;
    if((read_register(UC_ARM_REG_PRIMASK) || read_register(UC_ARM_REG_FAULTMASK)) && read_memory(pc, &following, 2) &&
       following == 0xE7FD) {
        stop(StopReason::Halted, "the processor halted waiting with interrupts off at " + describe_instruction(pc - 2));
        return;
    }
    for(;;) {
        // Wakes on an exception that would preempt with PRIMASK clear.
        const uint32_t e = nmi_pending_ ? kNmi : vcpu::ready_exception();
        if(e) {
            int32_t p = active_priority_;
            const uint32_t basepri = read_register(UC_ARM_REG_BASEPRI);
            if(basepri) p = std::min(p, group(static_cast<int32_t>(basepri)));
            if(read_register(UC_ARM_REG_FAULTMASK)) p = std::min(p, -1);
            if(group(priority(e)) < p) return;
        }
        const uint64_t next = vcpu::next_event();
        if(next == UINT64_MAX) {
            stop(StopReason::Deadlock, "the processor waits for an interrupt that never comes, at " + describe_instruction(pc - 2));
            return;
        }
        vcpu::advance_to(next);
        set_due(vcpu::next_event());
        if(stopping_) return;
    }
}

void CortexM4::interrupt(uint32_t intno) {
    const uint32_t pc = read_register(UC_ARM_REG_PC);
    switch(intno) {
    case kExcpSwi:
        // The return address is past the SVC already.
        if(group(priority(kSvc)) < execution_priority()) enter(kSvc, pc);
        else fault(kHardFault, pc);
        return;
    // The program counter carries the EXC_RETURN value without its lowest bit, which is put back
    // before the value is checked.
    case kExcpExceptionExit: exception_return(pc | 1u); return;
    case kExcpBkpt: {
        stop(StopReason::Halted, "breakpoint at " + describe_instruction(pc));
        uc_emu_stop(uc_);
        return;
    }
    case kExcpUdef: cfsr_ |= CFSR_UNDEFINSTR; break;
    case kExcpNocp: cfsr_ |= CFSR_NOCP; break;
    case kExcpInvstate: cfsr_ |= CFSR_INVSTATE; break;
    case kExcpUnaligned: cfsr_ |= CFSR_UNALIGNED; break;
    case kExcpDivbyzero: cfsr_ |= CFSR_DIVBYZERO; break;
    default: {
        char text[64];
        std::snprintf(text, sizeof text, "unexpected processor exception %u at ", intno);
        stop(StopReason::Unmodelled, text + describe_instruction(pc));
        uc_emu_stop(uc_);
        return;
    }
    }
    // The cases that only set a status bit end here as usage faults, with the reported program
    // counter as the return address.
    fault(kUsageFault, pc);
}

// Peripheral accesses -----------------------------------------------------------------------

// The next event is looked up once, after the model has answered (which may schedule one).
uint32_t CortexM4::peripheral_read(const Mapping& m, uint32_t offset, unsigned size) {
    if(stopping_) return 0;
    advance_clock();
    uint32_t value = 0;
    if(!m.peripheral->read(offset, size, value)) unmodelled(m, offset, size, false, 0);
    set_due(vcpu::next_event());
    return value;
}

void CortexM4::peripheral_write(const Mapping& m, uint32_t offset, unsigned size, uint32_t value) {
    if(stopping_) return;
    advance_clock();
    if(!m.peripheral->write(offset, size, value)) unmodelled(m, offset, size, true, value);
    set_due(vcpu::next_event());
}

// Records the stop but lets the block finish; block() ends the run at the next one. The message
// names the instruction found by its computed address.
void CortexM4::unmodelled(const Mapping& m, uint32_t offset, unsigned size, bool write, uint32_t value) {
    char text[160];
    if(write)
        std::snprintf(text, sizeof text, "unimplemented register: %u-byte write of 0x%x to 0x%08x (%s+0x%03x) by ", size,
                      value, m.base + offset, m.name.c_str(), offset);
    else
        std::snprintf(text, sizeof text, "unimplemented register: %u-byte read of 0x%08x (%s+0x%03x) by ", size,
                      m.base + offset, m.name.c_str(), offset);
    stop(StopReason::Unmodelled, text + describe_instruction(locate_access(m.base + offset)));
}

// Exceptions --------------------------------------------------------------------------------

int32_t CortexM4::priority(uint32_t exception) const {
    if(exception == kNmi) return -2;
    if(exception == kHardFault) return -1;
    return static_cast<int32_t>(vcpu::exception_priority(exception) << 4);
}

// Keeps the part of a priority that decides preemption. With prigroup_ 3 the mask is 0xF0 and 0x50
// stays; with 5 it is 0xC0 and 0x50 becomes 0x40. Negative levels must pass unmasked or they would
// lose their rank.
int32_t CortexM4::group(int32_t p) const {
    if(p < 0) return p;
    return p & static_cast<int32_t>((0xFFu << (prigroup_ + 1)) & 0xFFu);
}

// Must run after each change to active_, since active_priority_ is a cached result. 256 is less
// urgent than any exception, so with nothing active all of them may preempt.
void CortexM4::update_active_priority() {
    int32_t p = 256;
    for(uint32_t e = 2; e < kExceptionCount; e++)
        if(active_[e]) p = std::min(p, group(priority(e)));
    active_priority_ = p;
}

// The most urgent of the active exception and the mask registers. PRIMASK acts as level 0,
// FAULTMASK as -1, and a BASEPRI of 0 means no mask.
int32_t CortexM4::execution_priority() const {
    int32_t p = active_priority_;
    const uint32_t basepri = read_register(UC_ARM_REG_BASEPRI);
    if(basepri) p = std::min(p, group(static_cast<int32_t>(basepri)));
    if(read_register(UC_ARM_REG_PRIMASK)) p = std::min(p, 0);
    if(read_register(UC_ARM_REG_FAULTMASK)) p = std::min(p, -1);
    return p;
}

// Whether exception priority `p` preempts now. The masks are read one by one, only while
// they can still decide: inside a critical section a pending interrupt is looked at before
// every block, and each read is a library call.
bool CortexM4::preempts(int32_t p) const {
    if(p >= active_priority_) return false;
    const uint32_t basepri = read_register(UC_ARM_REG_BASEPRI);
    if(basepri && p >= group(static_cast<int32_t>(basepri))) return false;
    if(p >= 0 && read_register(UC_ARM_REG_PRIMASK)) return false;
    return p < -1 || !read_register(UC_ARM_REG_FAULTMASK);
}

bool CortexM4::take_pending(uint32_t return_address) {
    const uint32_t e = nmi_pending_ ? kNmi : vcpu::ready_exception();
    if(!e || !preempts(group(priority(e)))) return false;
    if(e == kNmi) nmi_pending_ = false;
    else vcpu::clear_pending(e);
    enter(e, return_address);
    return true;
}

// Saves the caller's registers on the stack in use, switches to handler state and sets the program
// counter from the vector table. exception_return() reads the same layout, so the two must change
// together.
void CortexM4::enter(uint32_t exception, uint32_t return_address) {
    const uint32_t xpsr = read_register(UC_ARM_REG_XPSR);
    const uint32_t control = read_register(UC_ARM_REG_CONTROL);
    const bool thread = (xpsr & 0x1FFu) == 0;
    const bool on_psp = thread && (control & CONTROL_SPSEL);
    const bool fp = control & CONTROL_FPCA;
    const uint32_t sp = read_register(on_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
    // Eight words without floating point; with it 26, adding S0 to S15, FPSCR and one word that
    // stays zero.
    const uint32_t frame_size = fp ? 0x68u : 0x20u;
    const bool force_align = (ccr_ & 0x200u) || fp;
    // The frame is aligned to eight bytes and bit 9 of the saved xPSR remembers the padding. From
    // SP 0x20001004 a basic frame lands at 0x20000FE0; the return adds 0x20 and the 4 marked by
    // that bit, giving 0x20001004 again.
    const uint32_t realign = force_align && (sp & 4u) ? 1u : 0u;
    const uint32_t frame = (sp - frame_size) & ~(force_align ? 4u : 0u);

    uint32_t words[26] = {};
    static const int kBasic[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for(int i = 0; i < 6; i++) words[i] = read_register(kBasic[i]);
    words[6] = return_address & ~1u;
    words[7] = (xpsr & ~0x200u) | (realign << 9);
    if(fp) {
        for(int i = 0; i < 16; i++) words[8 + i] = read_register(UC_ARM_REG_S0 + i);
        words[24] = read_register(UC_ARM_REG_FPSCR);
    }
    // Stacking into memory the processor may not write is a fault of its own; the exception
    // is then lost and the fault taken instead.
    bool stacked = true;
    // Each word is checked before anything is written, so a refused frame leaves memory untouched.
    for(uint32_t off = 0; off < frame_size; off += 4) {
        if(mpu_denies(frame + off, true, false)) {
            cfsr_ |= CFSR_MSTKERR;
            stacked = false;
            break;
        }
        if(!host_pointer(frame + off, 4)) {
            cfsr_ |= CFSR_STKERR;
            stacked = false;
            break;
        }
    }
    if(stacked) write_memory(frame, words, frame_size);

    uint32_t target = exception;
    if(!stacked) {
        target = (cfsr_ & CFSR_MSTKERR) ? kMemManage : kBusFault;
        const uint32_t enable = target == kMemManage ? 1u << 16 : 1u << 17;
        if(!(shcsr_ & enable) || group(priority(target)) >= execution_priority()) {
            hfsr_ |= HFSR_FORCED;
            target = kHardFault;
        }
    }
    // Tells the return which frame and stack to use. Thread code on the process stack without
    // floating point gives 0xFFFFFFE1 + 0x10 + 8 + 4 = 0xFFFFFFFD.
    const uint32_t exc_return = 0xFFFFFFE1u | (fp ? 0u : 0x10u) | (thread ? 8u : 0u) | (on_psp ? 4u : 0u);
    // The interrupted stack pointer is moved to the frame before CONTROL is changed, after which
    // handlers run on the main stack.
    if(on_psp) reg_write(UC_ARM_REG_PSP, frame);
    else reg_write(UC_ARM_REG_MSP, frame);
    reg_write(UC_ARM_REG_CONTROL, control & ~(CONTROL_SPSEL | CONTROL_FPCA));
    reg_write(UC_ARM_REG_XPSR, (xpsr & 0xF8000000u) | XPSR_T | target);
    reg_write(UC_ARM_REG_APSR_NZCV, xpsr & 0xF0000000u);
    reg_write(UC_ARM_REG_LR, exc_return);
    if(vcpu::TraceSink* trace = vcpu::trace()) {
        // PendSV switches tasks: it returns on another task's stack, so only its start counts.
        entered_at_[target] = cycle_now();
        if(target == kPendSv) trace->instant("interrupts", vcpu::exception_name(target), {});
    }
    uint32_t handler = 0;
    // A vector that cannot be read stays 0, fails the Thumb test below and ends the run as a
    // lockup.
    read_memory(vtor_ + 4 * target, &handler, 4);
    active_[target] = true;
    update_active_priority();
    if(!(handler & 1u)) {
        char text[96];
        std::snprintf(text, sizeof text, "lockup: the vector of exception %u is 0x%08x, not a Thumb address", target,
                      handler);
        stop(StopReason::Halted, text);
        uc_emu_stop(uc_);
        return;
    }
    reg_write(UC_ARM_REG_PC, handler | 1u); // bit 0 keeps the library in Thumb state
}

void CortexM4::exception_return(uint32_t exc_return) {
    const uint32_t xpsr_now = read_register(UC_ARM_REG_XPSR);
    const uint32_t returning = xpsr_now & 0x1FFu;
    // For 0xFFFFFFFD bits 3 and 2 are set, meaning thread mode on the process stack, and bit 4 is
    // set, meaning no floating-point part.
    const bool to_thread = exc_return & 8u, use_psp = exc_return & 4u, fp = !(exc_return & 0x10u);
    // Refuses values with wrong low bits, a process stack for a handler, or a return from an
    // exception that is not active. Popping a frame in those cases would load unrelated words as
    // registers.
    if((exc_return & 3u) != 1u || (use_psp && !to_thread) || !returning || !active_[returning]) {
        cfsr_ |= CFSR_INVPC;
        fault(kUsageFault, exc_return);
        return;
    }
    active_[returning] = false;
    if(vcpu::TraceSink* trace = vcpu::trace(); trace && returning != kPendSv)
        trace->slice("interrupts", vcpu::exception_name(returning), entered_at_[returning], cycle_now(), {});
    // Leaving any exception but NMI clears FAULTMASK. The cached level is updated next, now that
    // this exception is no longer active.
    if(returning != kNmi) reg_write(UC_ARM_REG_FAULTMASK, 0);
    update_active_priority();

    const uint32_t sp = read_register(use_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP);
    const uint32_t frame_size = fp ? 0x68u : 0x20u;
    uint32_t words[26] = {};
    if(!read_memory(sp, words, frame_size)) {
        stop(StopReason::Halted, "lockup: the exception frame at " + describe_address(sp) + " is outside RAM");
        uc_emu_stop(uc_);
        return;
    }
    const uint32_t stacked_xpsr = words[7];
    const uint32_t new_sp = sp + frame_size + ((stacked_xpsr & 0x200u) ? 4u : 0u);
    const uint32_t control = read_register(UC_ARM_REG_CONTROL);
    // Back to the interrupted exception, or to thread mode on the stack EXC_RETURN names.
    const uint32_t ipsr = to_thread ? 0u : (stacked_xpsr & 0x1FFu);
    // Drops the old exception number and the padding bit, then sets the number of the code being
    // resumed, 0 for thread mode.
    reg_write(UC_ARM_REG_XPSR, (stacked_xpsr & ~0x3FFu) | ipsr);
    reg_write(UC_ARM_REG_CONTROL, (control & ~(CONTROL_SPSEL | CONTROL_FPCA)) | (use_psp ? CONTROL_SPSEL : 0u) |
                                      (fp ? CONTROL_FPCA : 0u));
    // Sets the stack the frame came from to just above it, including the padding word if there was
    // one.
    reg_write(use_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, new_sp);
    static const int kBasic[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for(int i = 0; i < 6; i++) reg_write(kBasic[i], words[i]);
    if(fp) {
        for(int i = 0; i < 16; i++) reg_write(UC_ARM_REG_S0 + i, words[8 + i]);
        reg_write(UC_ARM_REG_FPSCR, words[24]);
    }
    reg_write(UC_ARM_REG_APSR_NZCV, stacked_xpsr & 0xF0000000u);
    reg_write(UC_ARM_REG_PC, words[6] | 1u);
    // Called last, when the registers already belong to the resumed code.
    if(on_exception_return_) on_exception_return_(returning);
}

// A configurable fault is taken as itself only if it is enabled and more urgent than the current
// level; otherwise it becomes a HardFault. At level -1 or below even that cannot be taken, and the
// run ends as a lockup.
void CortexM4::fault(uint32_t exception, uint32_t return_address) {
    uint32_t target = exception;
    const int32_t current = execution_priority();
    if(target != kHardFault) {
        const uint32_t enable = target == kMemManage ? 1u << 16 : target == kBusFault ? 1u << 17 : 1u << 18;
        if(!(shcsr_ & enable) || group(priority(target)) >= current) {
            hfsr_ |= HFSR_FORCED;
            target = kHardFault;
        }
    }
    if(target == kHardFault && current <= -1) {
        stop(StopReason::Halted, "lockup: a fault in the fault handler at " + describe_instruction(return_address));
        uc_emu_stop(uc_);
        return;
    }
    enter(target, return_address);
}

void CortexM4::memory_fault(uint32_t address, bool write, bool fetch, uint32_t pc) {
    (void)write;
    // Asks the MPU who refused the access: a protected address gives a memory management fault,
    // anything else a bus fault. Only data accesses record the address and mark it valid.
    if(mpu_denies(address, write, fetch)) {
        if(fetch) {
            cfsr_ |= CFSR_IACCVIOL;
        } else {
            cfsr_ |= CFSR_DACCVIOL | CFSR_MMARVALID;
            mmfar_ = address;
        }
        fault(kMemManage, pc);
        return;
    }
    if(fetch) {
        cfsr_ |= CFSR_IBUSERR;
    } else {
        cfsr_ |= CFSR_PRECISERR | CFSR_BFARVALID;
        bfar_ = address;
    }
    fault(kBusFault, pc);
}

// The processor sees the ranges the MPU refuses on the pages they touch: RAM pages are
// watched (mapped as registers that reach the memory unless the MPU refuses the access), and
// a peripheral block under a range checks each access. A page stays watched once a range
// touched it: the stack guard moves between a few task stacks at every switch, and mapping
// anew costs the library's translations.
void CortexM4::mpu_changed() {
    if(!(mpu_ctrl_ & 1u)) return;
    for(const MpuRegion& region : mpu_) {
        if(!(region.rasr & 1u)) continue;
        const uint32_t size_code = (region.rasr >> 1) & 0x1Fu;
        const uint32_t ap = (region.rasr >> 24) & 7u;
        if(size_code < 4 || (ap >= 1 && ap <= 3)) continue;
        const uint64_t size = 2ull << size_code;
        const uint64_t base = region.rbar & ~static_cast<uint32_t>(size - 1) & 0xFFFFFFE0u;
        for(Memory& m : memory_) {
            const uint64_t from = std::max<uint64_t>(m.base, base), to = std::min<uint64_t>(uint64_t(m.base) + m.size, base + size);
            if(from >= to) continue;
            // Read-only ranges need only the stores watched.
            const bool no_access = ap < 5;
            bool added = false;
            for(uint64_t page = from & ~uint64_t(page_size_ - 1); page < to; page += page_size_) {
                auto known = std::find_if(watched_.begin(), watched_.end(),
                                          [&](const std::unique_ptr<WatchedPage>& p) { return p->base == page; });
                if(known != watched_.end() && ((*known)->no_access || !no_access)) continue;
                if(known != watched_.end()) (*known)->no_access = true;
                else
                    watched_.push_back(std::make_unique<WatchedPage>(
                        WatchedPage{static_cast<uint32_t>(page), m.host + (page - m.base), this, no_access}));
                added = true;
            }
            if(added) map_pieces(m);
        }
        for(const auto& m : mappings_)
            if(base < uint64_t(m->base) + m->size && uint64_t(m->base) < base + size) m->guarded = true;
    }
}

} // namespace sim::cpu
