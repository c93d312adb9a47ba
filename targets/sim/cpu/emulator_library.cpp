// The CPU emulator and disassembler libraries, opened at their first use rather than linked:
// only a run of the microcontroller image needs them, and loading them at every start cost
// every other run several milliseconds of relocations. The functions this code calls are
// defined here and forward to the library's own.
#include "emulator_library.h"

#include <capstone/capstone.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unicorn/unicorn.h>

namespace sim::cpu {

namespace {

struct Library {
    const char* name;
    void* handle = nullptr;
    std::string error;
    bool tried = false;
};

Library emulator{VANTREL_UNICORN_SONAME};
Library disassembler{VANTREL_CAPSTONE_SONAME};

bool open(Library& library) {
    if(!library.tried) {
        library.tried = true;
        library.handle = dlopen(library.name, RTLD_NOW | RTLD_LOCAL);
        if(!library.handle) library.error = std::string("cannot load ") + library.name + ": " + dlerror();
    }
    return library.handle != nullptr;
}

// A function of a library that must be there: without it nothing of the image can run.
void* needed(Library& library, const char* function) {
    void* address = open(library) ? dlsym(library.handle, function) : nullptr;
    if(!address) {
        std::fprintf(stderr, "vantrel-sim: %s\n",
                     library.handle ? (std::string(library.name) + " has no " + function).c_str()
                                    : library.error.c_str());
        std::exit(1);
    }
    return address;
}

template <typename F> F real(Library& library, const char* function) {
    return reinterpret_cast<F>(needed(library, function));
}

} // namespace

bool load_emulator_libraries(std::string& error) {
    for(Library* library : {&emulator, &disassembler}) {
        if(!open(*library)) {
            error = library->error;
            return false;
        }
    }
    return true;
}

void* emulator_symbol(const char* name) {
    return open(emulator) ? dlsym(emulator.handle, name) : nullptr;
}

} // namespace sim::cpu

using sim::cpu::disassembler;
using sim::cpu::emulator;
using sim::cpu::real;

#define VANTREL_FORWARD(library, result, function, parameters, arguments)                                    \
    extern "C" result function parameters {                                                                 \
        static const auto forward = real<result(*) parameters>(library, #function);                         \
        return forward arguments;                                                                            \
    }

VANTREL_FORWARD(emulator, uc_err, uc_open, (uc_arch arch, uc_mode mode, uc_engine** uc), (arch, mode, uc))
VANTREL_FORWARD(emulator, uc_err, uc_close, (uc_engine * uc), (uc))
VANTREL_FORWARD(emulator, unsigned int, uc_version, (unsigned int* major, unsigned int* minor), (major, minor))
VANTREL_FORWARD(emulator, const char*, uc_strerror, (uc_err code), (code))
VANTREL_FORWARD(emulator, uc_err, uc_emu_start, (uc_engine * uc, uint64_t begin, uint64_t until, uint64_t timeout, size_t count),
                (uc, begin, until, timeout, count))
VANTREL_FORWARD(emulator, uc_err, uc_emu_stop, (uc_engine * uc), (uc))
VANTREL_FORWARD(emulator, uc_err, uc_hook_del, (uc_engine * uc, uc_hook hh), (uc, hh))
VANTREL_FORWARD(emulator, uc_err, uc_mem_map_ptr, (uc_engine * uc, uint64_t address, size_t size, uint32_t perms, void* ptr),
                (uc, address, size, perms, ptr))
VANTREL_FORWARD(emulator, uc_err, uc_mem_unmap, (uc_engine * uc, uint64_t address, size_t size), (uc, address, size))
VANTREL_FORWARD(emulator, uc_err, uc_mmio_map,
                (uc_engine * uc, uint64_t address, size_t size, uc_cb_mmio_read_t read_cb, void* user_data_read,
                 uc_cb_mmio_write_t write_cb, void* user_data_write),
                (uc, address, size, read_cb, user_data_read, write_cb, user_data_write))
VANTREL_FORWARD(emulator, uc_err, uc_reg_read, (uc_engine * uc, int regid, void* value), (uc, regid, value))
VANTREL_FORWARD(emulator, uc_err, uc_reg_write, (uc_engine * uc, int regid, const void* value), (uc, regid, value))
VANTREL_FORWARD(disassembler, cs_err, cs_open, (cs_arch arch, cs_mode mode, csh* handle), (arch, mode, handle))
VANTREL_FORWARD(disassembler, cs_err, cs_close, (csh * handle), (handle))
VANTREL_FORWARD(disassembler, cs_err, cs_option, (csh handle, cs_opt_type type, size_t value), (handle, type, value))
VANTREL_FORWARD(disassembler, size_t, cs_disasm,
                (csh handle, const uint8_t* code, size_t code_size, uint64_t address, size_t count, cs_insn** insn),
                (handle, code, code_size, address, count, insn))
VANTREL_FORWARD(disassembler, void, cs_free, (cs_insn * insn, size_t count), (insn, count))

// The hook types this code adds take no arguments after `end` (only instruction hooks do).
extern "C" uc_err uc_hook_add(uc_engine* uc, uc_hook* hh, int type, void* callback, void* user_data, uint64_t begin,
                              uint64_t end, ...) {
    static const auto forward =
        real<uc_err (*)(uc_engine*, uc_hook*, int, void*, void*, uint64_t, uint64_t, ...)>(emulator, "uc_hook_add");
    if(type & UC_HOOK_INSN) return UC_ERR_ARG;  // its instruction id would be dropped here
    return forward(uc, hh, type, callback, user_data, begin, end);
}

// A control word carries the count of its arguments (bits 26-29); each is one register wide,
// a pointer, an integer or a 64-bit address, and goes on as such.
extern "C" uc_err uc_ctl(uc_engine* uc, uc_control_type control, ...) {
    // The word is no enumerator of its type: read and pass it as the integer it is, which the
    // calling convention passes alike (and a sanitizer would refuse as an enum load).
    static const auto forward = real<uc_err (*)(uc_engine*, int, ...)>(emulator, "uc_ctl");
    int word;
    static_assert(sizeof word == sizeof control);
    std::memcpy(&word, &control, sizeof word);
    uint64_t a[4] = {};
    const unsigned count = (static_cast<unsigned>(word) >> 26) & 0xFu;
    if(count > 4) return UC_ERR_ARG;
    va_list list;
    va_start(list, control);
    for(unsigned i = 0; i < count; i++) a[i] = va_arg(list, uint64_t);
    va_end(list);
    switch(count) {
    case 0: return forward(uc, word);
    case 1: return forward(uc, word, a[0]);
    case 2: return forward(uc, word, a[0], a[1]);
    case 3: return forward(uc, word, a[0], a[1], a[2]);
    default: return forward(uc, word, a[0], a[1], a[2], a[3]);
    }
}
