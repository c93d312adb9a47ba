#include "flash.h"

#include <array>
#include <algorithm>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include "radio.h"
#include "state_device.h"
#include "vcpu.h"

namespace sim::flash {

namespace {

// Register bits (as the device's controller has them).
constexpr uint32_t SR_EOP = 1u << 0, SR_PROGERR = 1u << 3, SR_WRPERR = 1u << 4, SR_PGAERR = 1u << 5,
                   SR_PGSERR = 1u << 7, SR_MISSERR = 1u << 8, SR_FASTERR = 1u << 9, SR_RDERR = 1u << 14,
                   SR_OPTVERR = 1u << 15,
                   SR_BSY = 1u << 16, SR_CFGBSY = 1u << 18, SR_PESD = 1u << 19;
constexpr uint32_t SR_ERRORS = 0xC3FAu;
constexpr uint32_t CR_PG = 1u << 0, CR_PER = 1u << 1, CR_MER = 1u << 2, CR_PNB_POS = 3, CR_PNB = 0xFFu << 3,
                   CR_STRT = 1u << 16, CR_OPTSTRT = 1u << 17, CR_FSTPG = 1u << 18, CR_EOPIE = 1u << 24,
                   CR_OBL_LAUNCH = 1u << 27, CR_OPTLOCK = 1u << 30, CR_LOCK = 1u << 31;
constexpr uint32_t kKey1 = 0x45670123u, kKey2 = 0xCDEF89ABu, kOptKey1 = 0x08192A3Bu, kOptKey2 = 0x4C5D6E7Fu;
constexpr uint32_t kRegBase = 0x58004000u;
constexpr uint32_t kRowWords = kRowSize / 4;
constexpr uint64_t kRowDwordCycles = cycles_of_ns(kFastRowNs) / (kRowSize / 8);

// Option registers: offset from the register base -> option word.
struct OptionRegister {
    uint32_t offset;
    uint32_t word;
    bool writable;
};
constexpr std::array<OptionRegister, 10> kOptionRegisters{{
    {0x20, 0, true}, {0x24, 1, true}, {0x28, 2, true}, {0x2C, 3, true}, {0x30, 4, true},
    {0x34, 5, true}, {0x38, 6, true}, {0x3C, 13, true}, {0x80, 14, false}, {0x84, 15, false},
}};

const OptionRegister* option_register(uint32_t address) {
    for(const auto& r : kOptionRegisters)
        if(kRegBase + r.offset == address) return &r;
    return nullptr;
}

// A region of device memory seen twice: read-only at its device address, where the image
// reads it (pages the CPU may not read are not mapped readable there), and writable
// elsewhere for the model's own stores and reads.
struct Region {
    uint8_t* device;
    uint8_t* data;
    size_t size;

    void store(size_t offset, const uint8_t* bytes, size_t length) { std::memcpy(data + offset, bytes, length); }
    void fill(size_t offset, uint8_t value, size_t length) { std::memset(data + offset, value, length); }
    // Pages [first, end) readable by the CPU or not.
    void set_readable(size_t first, size_t end, bool readable) {
        if(end > first) mprotect(device + first * 4096, (end - first) * 4096, readable ? PROT_READ : PROT_NONE);
    }
    size_t mapped() const { return (size + 4095) & ~size_t(4095); }

    // Both views onto a new memory object holding `initial` (a copy of the old contents when
    // that is `data`) or else `value` in every byte. The contents are written into the object
    // before it is mapped: no page of either view is touched (and faulted in) here.
    void map(const uint8_t* initial, uint8_t value = 0) {
        int fd = memfd_create("device-memory", MFD_CLOEXEC);
        if(fd < 0 || ftruncate(fd, static_cast<off_t>(mapped())) != 0) fail("cannot create device memory");
        if(initial) {
            write_all(fd, initial, mapped(), 0);
        } else if(value) {
            std::array<uint8_t, 64 * 1024> chunk;
            chunk.fill(value);
            for(size_t at = 0; at < mapped(); at += chunk.size())
                write_all(fd, chunk.data(), std::min(chunk.size(), mapped() - at), at);
        }
        int fixed = data ? MAP_FIXED : MAP_FIXED_NOREPLACE;
        void* d = mmap(device, mapped(), PROT_READ, MAP_SHARED | fixed, fd, 0);
        void* w = mmap(data, mapped(), PROT_READ | PROT_WRITE, MAP_SHARED | (data ? MAP_FIXED : 0), fd, 0);
        ::close(fd);
        if(d != device || w == MAP_FAILED) fail("cannot map device memory");
        data = static_cast<uint8_t*>(w);
    }
    void write_all(int fd, const uint8_t* bytes, size_t length, size_t at) const {
        while(length) {
            const ssize_t n = ::pwrite(fd, bytes, length, static_cast<off_t>(at));
            if(n <= 0) fail("cannot fill device memory");
            bytes += n, at += static_cast<size_t>(n), length -= static_cast<size_t>(n);
        }
    }
    // A forked process gets its own copy, as it would of private memory.
    void unshare() { map(data); }
    [[noreturn]] void fail(const char* what) const {
        std::fprintf(stderr, "sim: %s at 0x%08lx\n", what, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(device)));
        std::abort();
    }
};

Region map_region(uint32_t address, size_t size, uint8_t initial) {
    Region r{reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)), nullptr, size};
    r.map(nullptr, initial);
    return r;
}

struct Model {
    Region array = map_region(kBase, kSize, 0xFF);
    Region ob = map_region(kObImageBase, kObImageSize, 0xFF);
    std::array<uint32_t, kObWords> loaded{}; // option words in effect
    std::array<uint32_t, kObWords> regs{};   // option registers
    uint32_t sr = 0;
    uint32_t cr = CR_LOCK | CR_OPTLOCK;
    uint32_t acr = 0x600; // both caches on
    int key_step = 0;
    int optkey_step = 0;
    bool keys_blocked = false; // a wrong key locks the controller until reset
    bool suspended = false; // PES from CPU2: new operations wait until it ends
    std::function<void()> deferred; // the operation asked for meanwhile
    std::function<void(bool)> operation_hook; // CPU1 asks for an operation (true: an erase)
    uint64_t busy_until = 0;
    // Normal programming: the first word of a double-word waits for the second.
    bool half_pending = false;
    uint32_t half_address = 0;
    uint32_t half_value = 0;
    // Fast programming: the row being received.
    bool row_active = false;
    uint32_t row_address = 0;
    uint32_t row_words = 0;
    uint64_t row_start = 0;
    std::array<uint32_t, kRowWords> row{};
    Counters counters;
    uint64_t operations = 0;
    uint64_t cut_at = 0; // 0: no power cut planned
    std::function<void()> on_cut;
    std::function<void()> on_reset;
    std::function<void(const std::string&)> observer;

    Model() {
        ObImage image = factory_option_bytes();
        ob.store(0, image.data(), image.size());
        load_option_bytes();
    }

    void note(const std::string& line) {
        if(observer) observer(line);
    }
    // The operation just started, busy until busy_until, on the run's timeline.
    void trace_operation(const char* what, uint64_t start, uint32_t address) const {
        if(vcpu::TraceSink* trace = vcpu::trace())
            trace->slice("flash", what, start, busy_until, {{"address", address}});
    }

    uint32_t stored_word(uint32_t i) const {
        uint32_t v;
        std::memcpy(&v, ob.data + i * 8, 4);
        return v;
    }
    uint32_t stored_complement(uint32_t i) const {
        uint32_t v;
        std::memcpy(&v, ob.data + i * 8 + 4, 4);
        return v;
    }

    void load_option_bytes() {
        settle_options(vcpu::now());
        for(uint32_t i = 0; i < kObWords; i++) {
            loaded[i] = stored_word(i);
            if((loaded[i] ^ stored_complement(i)) != 0xFFFFFFFFu) {
                sr |= SR_OPTVERR;
                loaded[i] = mismatch_value(i, loaded[i]);
            }
        }
        regs = loaded;
        apply_read_access();
    }

    // Option programming in progress: the words it writes, from when.
    bool ob_active = false;
    uint64_t ob_start = 0;
    std::array<uint32_t, kObUserWords> ob_target{};

    static uint64_t ob_erase_cycles() { return cycles_of_ns(kPageEraseNs); }
    static uint64_t ob_dword_cycles() { return cycles_of_ns(kDoubleWordNs); }

    // The user option area as programming leaves it after `steps` whole steps (the erase, then
    // one double-word each), the next one cut off (undefined) when `cut`.
    void leave_options(uint32_t steps, bool cut) {
        std::array<uint8_t, kObUserWords * 8> area;
        area.fill(0xFF);
        for(uint32_t i = 0; i + 1 < steps && i < kObUserWords; i++) {
            const uint32_t pair[2] = {ob_target[i], ~ob_target[i]};
            std::memcpy(area.data() + i * 8, pair, 8);
        }
        if(cut) {
            const uint32_t first = steps == 0 ? 0 : (steps - 1) * 8, length = steps == 0 ? sizeof(area) : 8;
            if(first < sizeof(area)) fill_noise(area.data() + first, std::min<size_t>(length, sizeof(area) - first));
        }
        if(steps > 0 || cut) ob.store(0, area.data(), area.size());
    }
    // At `now`: finished programming is stored whole; one still running (the boot ends inside
    // it: a power cut or reset) is left as far as it got.
    void settle_options(uint64_t now) {
        if(!ob_active) return;
        ob_active = false;
        const uint64_t elapsed = now - ob_start;
        if(now >= ob_start + cycles_of_ns(kOptionProgramNs)) return leave_options(kObUserWords + 1, false);
        if(elapsed < ob_erase_cycles()) return leave_options(0, true);
        leave_options(1 + static_cast<uint32_t>((elapsed - ob_erase_cycles()) / ob_dword_cycles()), true);
    }

    uint32_t sfsa() const { return loaded[kObWordSecureFlash] & 0xFFu; }
    uint32_t rdp_level() const { return read_protection_level_of(loaded[kObWordUser]); }

    // PCROP areas A (words 1, 2) and B (words 5, 6), in units of kPcropUnit: start <= end.
    bool pcrop_unit(uint32_t unit) const {
        for(auto [start_word, end_word] : {std::pair{kObWordPcropAStart, kObWordPcropAEnd},
                                           std::pair{kObWordPcropBStart, kObWordPcropBEnd}}) {
            uint32_t start = loaded[start_word] & kPcropFieldMask, end = loaded[end_word] & kPcropFieldMask;
            if(start <= end && unit >= start && unit <= end) return true;
        }
        return false;
    }
    bool pcrop_in(uint32_t offset, uint32_t length) const {
        for(uint32_t unit = offset / kPcropUnit; unit * kPcropUnit < offset + length; unit++)
            if(pcrop_unit(unit)) return true;
        return false;
    }

    // Refused to CPU1's erases and programming: the secure area, the two WRP ranges (pages,
    // start <= end) and the PCROP areas.
    bool write_protected(uint32_t offset, uint32_t length) const {
        uint32_t page = offset / kPageSize;
        if(page >= sfsa()) return true;
        for(uint32_t w : {kObWordWrpA, kObWordWrpB}) {
            uint32_t start = loaded[w] & 0xFFu, end = (loaded[w] >> 16) & 0xFFu;
            if(start <= end && page >= start && page <= end) return true;
        }
        return pcrop_in(offset, length);
    }
    bool protected_page(uint32_t page) const { return write_protected(page * kPageSize, kPageSize); }

    // CPU1 cannot read the secure area, nor read PCROP areas as data: those pages are not
    // readable at the device address (a whole 4 KiB page for a PCROP area in it).
    bool readable_page(uint32_t page) const { return page < sfsa() && !pcrop_in(page * kPageSize, kPageSize); }
    void apply_read_access() {
        uint32_t run_start = 0;
        for(uint32_t page = 1; page <= kPageCount; page++) {
            if(page < kPageCount && readable_page(page) == readable_page(run_start)) continue;
            array.set_readable(run_start, page, readable_page(run_start));
            run_start = page;
        }
    }

    // Read-out protection level 1 back to 0 at option-byte load: the user flash below the
    // secure area is mass-erased; PCROP areas stay unless PCROP_RDP asks for them too.
    void regression_mass_erase() {
        bool pcrop_too = loaded[kObWordPcropAEnd] & kPcropRdp;
        for(uint32_t unit = 0; unit < sfsa() * (kPageSize / kPcropUnit); unit++)
            if(pcrop_too || !pcrop_unit(unit)) array.fill(unit * kPcropUnit, 0xFF, kPcropUnit);
        vcpu::spin(cycles_of_ns(kMassEraseNs));
        note("mass erase");
    }

    bool busy() const { return vcpu::now() < busy_until || deferred; }

    // An operation CPU1 asks for: CPU2 is told (it checks the handshake), and while CPU2
    // suspends operations it starts only once the suspension ends.
    void request(bool erase, std::function<void()> operation) {
        if(operation_hook) operation_hook(erase);
        if(!suspended) return operation();
        note("suspended");
        deferred = std::move(operation);
    }
    void resume() {
        suspended = false;
        if(!deferred) return;
        auto operation = std::move(deferred);
        deferred = nullptr;
        operation();
    }

    void occupy(uint64_t cycles) {
        busy_until = std::max(busy_until, vcpu::now()) + cycles;
        counters.busy_cycles += cycles;
    }

    // The bus stalls an access while an operation runs (or waits for CPU2 to resume).
    void stall() {
        while(busy()) vcpu::poll_wait(deferred ? kSuspendedPollCycles : busy_until - vcpu::now());
        settle_options(vcpu::now());
    }

    void fail(uint32_t flags) { sr |= flags; }

    // Counts an operation; the one after the planned number is cut off by a power loss.
    bool start_operation() {
        operations++;
        return cut_at != 0 && operations == cut_at;
    }

    // Bytes a cut leaves undefined: a deterministic mix of ones and noise, seeded by the operation.
    void fill_noise(uint8_t* bytes, size_t length) const {
        uint32_t x = static_cast<uint32_t>(operations * 2654435761u) | 1u;
        for(size_t i = 0; i < length; i++) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes[i] = static_cast<uint8_t>(x) | static_cast<uint8_t>(x >> 8);
        }
    }

    [[noreturn]] void cut_power(uint32_t offset, uint32_t length) {
        std::vector<uint8_t> noise(length);
        fill_noise(noise.data(), noise.size());
        array.store(offset, noise.data(), length);
        note("power cut");
        cut_at = 0;
        if(on_cut) on_cut();
        vcpu::halt(vcpu::ExitReset);
    }

    void erase(uint32_t page) {
        if(sr & SR_ERRORS) return fail(SR_PGSERR);
        if(cr & (CR_PG | CR_FSTPG | CR_MER)) return fail(SR_PGSERR);
        if(protected_page(page)) return fail(SR_WRPERR);
        if(start_operation()) cut_power(page * kPageSize, kPageSize);
        array.fill(page * kPageSize, 0xFF, kPageSize);
        counters.erases++;
        const uint64_t start = std::max(busy_until, vcpu::now());
        occupy(cycles_of_ns(kPageEraseNs));
        trace_operation("erase", start, kBase + page * kPageSize);
        if(cr & CR_EOPIE) sr |= SR_EOP;
        note("erase " + std::to_string(page));
    }

    bool dword_allowed(uint32_t offset, uint64_t value, bool fast) {
        uint64_t current;
        std::memcpy(&current, array.data + offset, 8);
        if(current == UINT64_MAX) return true;
        return !fast && value == 0;
    }

    void program_dword(uint32_t address, uint32_t low, uint32_t high) {
        uint32_t offset = address - kBase;
        uint64_t value = (static_cast<uint64_t>(high) << 32) | low;
        if(write_protected(offset, 8)) return fail(SR_WRPERR);
        if(!dword_allowed(offset, value, false)) return fail(SR_PROGERR);
        if(start_operation()) cut_power(offset, 8);
        array.store(offset, reinterpret_cast<const uint8_t*>(&value), 8);
        counters.double_words++;
        const uint64_t start = std::max(busy_until, vcpu::now());
        occupy(cycles_of_ns(kDoubleWordNs));
        trace_operation("double-word", start, address);
        if(cr & CR_EOPIE) sr |= SR_EOP;
        char line[32];
        std::snprintf(line, sizeof(line), "dword 0x%08X", address);
        note(line);
    }

    void abort_row(uint32_t flags) {
        row_active = false;
        fail(flags | SR_FASTERR);
    }

    void fast_word(uint32_t address, uint32_t value) {
        if(!row_active) {
            if(sr & SR_ERRORS) return fail(SR_PGSERR);
            if(address % kRowSize) return fail(SR_PGAERR | SR_FASTERR);
            if(write_protected(address - kBase, kRowSize)) return fail(SR_WRPERR | SR_FASTERR);
            stall();
            if(operation_hook) operation_hook(false);
            // A row CPU2 holds off: the first word's write waits until it resumes.
            while(suspended) vcpu::poll_wait(kSuspendedPollCycles);
            if(start_operation()) cut_power((address - kBase) & ~(kPageSize - 1), kPageSize);
            row_active = true;
            row_address = address;
            row_words = 0;
            row_start = vcpu::now();
        }
        if(address != row_address + row_words * 4) return abort_row(SR_PGAERR);
        // Each double-word must arrive before the previous one is programmed.
        if(vcpu::now() > row_start + (row_words / 2 + 1) * kRowDwordCycles) return abort_row(SR_MISSERR);
        row[row_words++] = value;
        if(row_words < kRowWords) return;
        row_active = false;
        uint32_t offset = row_address - kBase;
        for(uint32_t i = 0; i < kRowWords; i += 2) {
            uint64_t v = (static_cast<uint64_t>(row[i + 1]) << 32) | row[i];
            if(!dword_allowed(offset + i * 4, v, true)) return fail(SR_PROGERR | SR_FASTERR);
        }
        array.store(offset, reinterpret_cast<const uint8_t*>(row.data()), kRowSize);
        counters.fast_rows++;
        busy_until = std::max(busy_until, row_start);
        const uint64_t start = std::max(busy_until, vcpu::now());
        occupy(cycles_of_ns(kFastRowNs));
        trace_operation("row", start, row_address);
        if(cr & CR_EOPIE) sr |= SR_EOP;
        char line[32];
        std::snprintf(line, sizeof(line), "row 0x%08X", row_address);
        note(line);
    }

    void write_word(uint32_t address, uint32_t value) {
        bool in_array = address >= kBase && address - kBase < kSize;
        if(!in_array || (address & 3)) return fail(SR_PGAERR);
        bool pg = cr & CR_PG, fast = cr & CR_FSTPG;
        if(pg == fast || (cr & (CR_PER | CR_MER))) return fail(SR_PGSERR);
        if(fast) return fast_word(address, value);
        stall();
        if(!half_pending) {
            if(sr & SR_ERRORS) return fail(SR_PGSERR);
            if(address & 7) return fail(SR_PGAERR);
            half_pending = true;
            half_address = address;
            half_value = value;
            return;
        }
        half_pending = false;
        if(address != half_address + 4) return fail(SR_PGAERR);
        request(false, [this, address = half_address, low = half_value, value] { program_dword(address, low, value); });
    }

    void program_option_bytes() {
        if(sr & SR_ERRORS) return fail(SR_PGSERR);
        settle_options(vcpu::now());
        // From the registers: the values written, the loaded ones of the read-only words.
        for(uint32_t i = 0; i < kObUserWords; i++) ob_target[i] = regs[i];
        for(uint32_t step = 0; step <= kObUserWords; step++) {
            if(!start_operation()) continue;
            leave_options(step, true);
            note("power cut");
            cut_at = 0;
            if(on_cut) on_cut();
            vcpu::halt(vcpu::ExitReset);
        }
        counters.option_programs++;
        counters.erases++;
        counters.double_words += kObUserWords;
        const uint64_t start = std::max(busy_until, vcpu::now());
        occupy(cycles_of_ns(kOptionProgramNs));
        ob_active = true;
        ob_start = start;
        trace_operation("option program", start, kObImageBase);
        if(vcpu::TraceSink* trace = vcpu::trace()) {
            trace->slice("flash", "erase", start, start + ob_erase_cycles(), {{"address", kObImageBase}});
            for(uint32_t i = 0; i < kObUserWords; i++) {
                const uint64_t at = start + ob_erase_cycles() + i * ob_dword_cycles();
                trace->slice("flash", "double-word", at, at + ob_dword_cycles(), {{"address", kObImageBase + i * 8}});
            }
        }
        if(cr & CR_EOPIE) sr |= SR_EOP;
        note("ob-program");
    }

    void write_cr(uint32_t value) {
        if(cr & CR_LOCK) return; // ignored until unlocked
        if(value & CR_LOCK) {
            cr |= CR_LOCK | CR_OPTLOCK;
            key_step = optkey_step = 0;
            note("lock");
            return;
        }
        if((value & CR_OPTLOCK) && !(cr & CR_OPTLOCK)) {
            cr |= CR_OPTLOCK;
            optkey_step = 0;
            note("ob-lock");
        }
        uint32_t keep = cr & CR_OPTLOCK;
        cr = (value & ~(CR_STRT | CR_OPTSTRT | CR_OBL_LAUNCH | CR_OPTLOCK | CR_LOCK)) | keep;
        if(!(cr & CR_PG)) half_pending = false;
        if(!(cr & CR_FSTPG) && row_active) abort_row(SR_MISSERR);
        if(value & CR_STRT) {
            stall();
            if(cr & CR_MER) fail(SR_WRPERR); // the secure area is never mass-erased
            else if(cr & CR_PER) request(true, [this, page = (cr & CR_PNB) >> CR_PNB_POS] { erase(page); });
            else fail(SR_PGSERR);
        }
        if(value & CR_OPTSTRT) {
            stall();
            // Programming the option bytes erases their page first.
            if(cr & CR_OPTLOCK) fail(SR_PGSERR);
            else request(true, [this] { program_option_bytes(); });
        }
        if((value & CR_OBL_LAUNCH) && !(cr & CR_OPTLOCK)) {
            stall();
            note("ob-load");
            if(rdp_level() == 1 && read_protection_level_of(stored_word(kObWordUser)) == 0) regression_mass_erase();
            state_device::note_reset_cause("option-byte load");
            if(on_reset) on_reset();
            else vcpu::halt(vcpu::ExitReset);
        }
    }
};

Model& model() {
    static Model m;
    return m;
}

// A read the image makes at the device address: refused ones are bus errors.
bool refused_read(uintptr_t address) {
    uintptr_t base = reinterpret_cast<uintptr_t>(model().array.device);
    if(address < base || address >= base + kSize) return false;
    return refuses_data_read(static_cast<uint32_t>(kBase + (address - base)));
}

__attribute__((constructor)) void map_at_start() {
    model();
    vcpu::set_bus_error_check(refused_read);
    pthread_atfork(nullptr, nullptr, [] {
        Model& m = model();
        m.array.unshare();
        m.ob.unshare();
        m.apply_read_access();
    });
}

// The state directory's files of flash, option bytes and the radio core, loaded in this order
// (the radio core's stack size follows from the secure start page). The flash file's bytes
// stay in the state directory's contents until the option bytes take them.
std::span<const uint8_t> loaded_flash;

[[maybe_unused]] const bool hooked_into_state_dir = [] {
    state_device::hook(
        "flash.bin",
        [](const state_dir::Bytes& b) {
            if(b.size() != kSize) return std::string("not 1 MiB");
            loaded_flash = {b.data(), b.size()};
            return std::string();
        },
        [] { return flash_image(); });
    state_device::hook(
        "option_bytes.bin",
        [](const state_dir::Bytes& b) {
            if(b.size() != kObImageSize) return std::string("not 128 bytes");
            ObImage image;
            std::copy(b.begin(), b.end(), image.begin());
            load(loaded_flash, image);
            loaded_flash = {};
            return std::string();
        },
        [] {
            ObImage image = option_bytes();
            return state_dir::Bytes(image.begin(), image.end());
        });
    state_device::hook(
        "radio.json",
        [](const state_dir::Bytes& b) {
            std::string error;
            if(!radio::load_state_json(std::string(b.begin(), b.end()), &error)) return error;
            return std::string();
        },
        [] {
            std::string text = radio::save_state_json();
            return state_dir::Bytes(text.begin(), text.end());
        });
    return true;
}();

} // namespace

ObImage make_option_bytes(const std::array<uint32_t, kObWords>& words) {
    ObImage image{};
    for(uint32_t i = 0; i < kObWords; i++) {
        uint32_t pair[2] = {words[i], ~words[i]};
        std::memcpy(image.data() + i * 8, pair, 8);
    }
    return image;
}

// OPTR: RDP level 0 (0xAA) with the user options of a shipped device; PCROP and WRP areas
// empty (start above end); the reserved words erased; IPCCDBA 0; SFR: the radio core's
// secure flash from page 0xCE (0x080CE000: the full BLE stack 1.17.3 below FUS); SRRVR: CPU2
// boots from flash at 0x080CE000, secure SRAM2a from 20 KB and SRAM2b from 8 KB.
std::array<uint32_t, kObWords> factory_option_words() {
    return {0x3DFFE1AA, 0x000001FF, 0x00000000, 0x000000FF, 0x000000FF, 0x000001FF, 0x00000000, 0xFFFFFFFF,
            0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000000, 0x000000CE, 0x90533800};
}

ObImage factory_option_bytes() { return make_option_bytes(factory_option_words()); }

void load(std::span<const uint8_t> flash, const ObImage& option_bytes) {
    Model& m = model();
    if(flash.size() >= kSize) {
        m.array.store(0, flash.data(), kSize);
    } else {
        std::vector<uint8_t> image(kSize, 0xFF);
        std::copy(flash.begin(), flash.end(), image.begin());
        m.array.store(0, image.data(), kSize);
    }
    load_option_bytes(option_bytes);
}

void load_option_bytes(const ObImage& option_bytes) {
    model().ob_active = false;
    model().ob.store(0, option_bytes.data(), kObImageSize);
    power_on();
}

void power_on() {
    Model& m = model();
    m.sr = 0;
    m.cr = CR_LOCK | CR_OPTLOCK;
    m.key_step = m.optkey_step = 0;
    m.keys_blocked = false;
    m.busy_until = 0;
    m.half_pending = m.row_active = false;
    m.suspended = false;
    m.deferred = nullptr;
    m.load_option_bytes();
}

std::vector<uint8_t> flash_image() {
    return {model().array.data, model().array.data + kSize};
}

ObImage option_bytes() {
    model().settle_options(vcpu::now());
    ObImage image;
    std::memcpy(image.data(), model().ob.data, kObImageSize);
    return image;
}

uint32_t option_word(uint32_t index) {
    model().settle_options(vcpu::now());
    return index < kObWords ? model().stored_word(index) : 0;
}

uint32_t loaded_option_word(uint32_t index) {
    return index < kObWords ? model().loaded[index] : 0;
}

uint32_t secure_start_page() {
    return model().sfsa();
}

bool refuses_data_read(uint32_t address) {
    Model& m = model();
    if(address < kBase || address - kBase >= kSize) return false;
    const uint32_t offset = address - kBase;
    // The host maps whole 4 KiB pages: the rest of a page holding a PCROP area is refused too.
    if(m.readable_page(offset / kPageSize)) return false;
    if(m.pcrop_unit(offset / kPcropUnit)) m.sr |= SR_RDERR;
    return true;
}

Counters counters() {
    return model().counters;
}

void reset_counters() {
    model().counters = {};
}

const uint8_t* contents() {
    return model().array.data;
}

void radio_core_write(uint32_t offset, std::span<const uint8_t> data) {
    if(offset >= kSize) return;
    model().array.store(offset, data.data(), std::min<size_t>(data.size(), kSize - offset));
}

void radio_core_erase(uint32_t first_page, uint32_t pages) {
    if(first_page >= kPageCount) return;
    pages = std::min(pages, kPageCount - first_page);
    model().array.fill(first_page * kPageSize, 0xFF, pages * kPageSize);
}

void set_secure_start_page(uint32_t page) {
    Model& m = model();
    uint32_t word = (m.stored_word(kObWordSecureFlash) & ~0xFFu) | (page & 0xFFu);
    uint32_t pair[2] = {word, ~word};
    m.ob.store(kObWordSecureFlash * 8, reinterpret_cast<const uint8_t*>(pair), 8);
    m.loaded[kObWordSecureFlash] = word;
    m.regs[kObWordSecureFlash] = word;
    m.apply_read_access();
}

uint32_t mismatch_value(uint32_t word, uint32_t stored) {
    switch(word) {
    case kObWordUser: return ~kBorLevMask; // RDP byte 0xFF: level 1
    case kObWordWrpA:
    case kObWordWrpB: return 0x000000FFu; // start page above the end: no protection
    case kObWordPcropAStart:
    case kObWordPcropBStart: return 0; // from the flash base ...
    case kObWordPcropAEnd: return kPcropRdp | kPcropFieldMask; // ... to its end
    case kObWordPcropBEnd: return kPcropFieldMask;
    case kObWordSecureFlash:
    case kObWordC2Opts: return stored;
    default: return 0xFFFFFFFFu;
    }
}

uint32_t read_protection_level_of(uint32_t user_word) {
    switch(user_word & 0xFFu) {
    case kRdpLevel0: return 0;
    case kRdpLevel2: return 2;
    default: return 1;
    }
}

uint32_t read_protection_level() {
    return model().rdp_level();
}

void set_operation_suspended(bool suspended) {
    if(suspended) model().suspended = true;
    else model().resume();
}

bool operation_suspended() {
    return model().suspended;
}

uint64_t busy_cycles_left() {
    Model& m = model();
    return m.busy_until > vcpu::now() ? m.busy_until - vcpu::now() : 0;
}

void set_operation_hook(std::function<void(bool erase)> hook) {
    model().operation_hook = std::move(hook);
}

void set_power_cut_after(uint64_t operations, std::function<void()> on_cut) {
    Model& m = model();
    m.cut_at = m.operations + operations + 1;
    m.on_cut = std::move(on_cut);
}

void clear_power_cut() {
    model().cut_at = 0;
}

void set_reset_handler(std::function<void()> handler) {
    model().on_reset = std::move(handler);
}

void set_observer(std::function<void(const std::string&)> observer) {
    model().observer = std::move(observer);
}

uint32_t read_sr() {
    Model& m = model();
    // Polling a busy controller lets the clock run to the end of its operation (interrupts
    // due on the way are taken).
    if(m.deferred) vcpu::poll_wait(kSuspendedPollCycles);
    else if(m.busy()) vcpu::advance_to(m.busy_until);
    if(!m.busy()) m.settle_options(vcpu::now());
    uint32_t sr = m.sr;
    if(m.busy()) sr |= SR_BSY | SR_CFGBSY;
    if(m.half_pending || m.row_active) sr |= SR_CFGBSY;
    if(m.suspended) sr |= SR_PESD;
    return sr;
}

void clear_sr(uint32_t flags) {
    model().sr &= ~(flags & (SR_ERRORS | SR_EOP));
}

uint32_t read_cr() {
    return model().cr;
}

void write_cr(uint32_t value) {
    model().write_cr(value);
}

uint32_t read_acr() {
    return model().acr;
}

void write_acr(uint32_t value) {
    // The reset bits act only while their cache is disabled and do not stay set.
    Model& m = model();
    m.acr = value & ~((1u << 11) | (1u << 12));
    if((value & (1u << 11)) && (value & (1u << 9))) m.note("icache reset while enabled");
    if((value & (1u << 12)) && (value & (1u << 10))) m.note("dcache reset while enabled");
    if(value & (1u << 11)) m.note("icache reset");
    if(value & (1u << 12)) m.note("dcache reset");
}

void write_keyr(uint32_t key) {
    Model& m = model();
    if(!(m.cr & CR_LOCK) || m.keys_blocked) return;
    if(m.key_step == 0 && key == kKey1) {
        m.key_step = 1;
    } else if(m.key_step == 1 && key == kKey2) {
        m.key_step = 0;
        m.cr &= ~CR_LOCK;
        m.note("unlock");
    } else {
        m.keys_blocked = true;
    }
}

void write_optkeyr(uint32_t key) {
    Model& m = model();
    if((m.cr & CR_LOCK) || !(m.cr & CR_OPTLOCK) || m.keys_blocked) return;
    // At read-out protection level 2 the option bytes are frozen for good.
    if(m.rdp_level() == 2) return;
    if(m.optkey_step == 0 && key == kOptKey1) {
        m.optkey_step = 1;
    } else if(m.optkey_step == 1 && key == kOptKey2) {
        m.optkey_step = 0;
        m.cr &= ~CR_OPTLOCK;
        m.note("ob-unlock");
    } else {
        m.keys_blocked = true;
    }
}

uint32_t read_sfr() {
    return model().loaded[kObWordSecureFlash];
}

uint32_t read_option_register(uint32_t address) {
    const OptionRegister* r = option_register(address);
    return r ? model().regs[r->word] : 0;
}

void write_option_register(uint32_t address, uint32_t value) {
    Model& m = model();
    const OptionRegister* r = option_register(address);
    if(!r || !r->writable || (m.cr & (CR_LOCK | CR_OPTLOCK))) return;
    m.regs[r->word] = value;
}

void write_word(uint32_t address, uint32_t value) {
    model().write_word(address, value);
}

const uint8_t* ob_image() {
    return model().ob.device;
}

uint32_t sbrsa_kb() {
    return (model().loaded[kObWordC2Opts] >> 18) & 0x1Fu;
}

uint32_t snbrsa_kb() {
    return (model().loaded[kObWordC2Opts] >> 25) & 0x1Fu;
}

void set_secure_sram(uint32_t sbrsa, uint32_t snbrsa) {
    Model& m = model();
    uint32_t word = m.loaded[kObWordC2Opts] & ~((0x1Fu << 18) | (0x1Fu << 25));
    word |= ((sbrsa & 0x1Fu) << 18) | ((snbrsa & 0x1Fu) << 25);
    m.loaded[kObWordC2Opts] = word;
    m.regs[kObWordC2Opts] = word;
}

} // namespace sim::flash
