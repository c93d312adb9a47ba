// The emulated Cortex-M4F on test programs of its own: exceptions and their priorities,
// frames, idle, faults and the ways a run stops.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cortex_m4.h"
#include "elf_image.h"
#include "vcpu.h"

namespace {

using sim::cpu::CortexM4;
using sim::cpu::StopReason;

// The test's own register block: output, exit, the clock, interrupts on request.
class TestPort : public sim::cpu::Peripheral {
public:
    std::string output;
    uint32_t which_case = 0;
    CortexM4* cpu = nullptr;
    bool read(uint32_t offset, unsigned, uint32_t& value) override {
        switch(offset) {
        case 0x08: value = static_cast<uint32_t>(vcpu::now()); return true;
        case 0x14: value = which_case; return true;
        default: return false;
        }
    }
    // Returning false marks the offset as unimplemented, which ends the run as Unmodelled; fault
    // case 8 relies on this by writing offset 0x10.
    bool write(uint32_t offset, unsigned, uint32_t value) override {
        switch(offset) {
        case 0x00: output += static_cast<char>(value); return true;
        case 0x04: cpu->request_stop(StopReason::Requested, "exit " + std::to_string(value)); return true;
        case 0x0C: {
            // The low byte is the interrupt, the upper 24 bits a delay in cycles. (100000 << 8) |
            // 1 sets exception 17 pending after 100000 cycles, and a delay of 0 does so at once.
            const uint32_t exception = 16 + (value & 0xFF);
            if(value >> 8) vcpu::schedule_in(value >> 8, [exception] { vcpu::set_pending(exception); });
            else vcpu::set_pending(exception);
            return true;
        }
        default: return false;
        }
    }
};

class Program : public ::testing::Test {
protected:
    // The clock and the pending interrupts are held in vcpu, outside the fixture's objects, so a
    // new processor alone would not start afresh.
    void SetUp() override { vcpu::reset(); }

    // Loads a test program and runs it until it stops. The image, processor and RAM are members
    // because the processor is given pointers to the other two and the tests read its counters
    // afterwards. The RAM vector must not be resized while the processor uses it.
    sim::cpu::Stop run(const std::string& name, uint32_t which_case = 0) {
        std::string error;
        elf = std::make_unique<sim::cpu::ElfImage>();
        EXPECT_TRUE(elf->load(std::string(CPU_PROGRAMS_DIR) + "/" + name + ".elf", error)) << error;
        cpu = std::make_unique<CortexM4>();
        cpu->set_run_ahead(run_ahead);
        ram.assign(256 * 1024, 0);
        cpu->map_memory(0x20000000, static_cast<uint32_t>(ram.size()), ram.data());
        port.cpu = cpu.get();
        port.which_case = which_case;
        cpu->map_peripheral(0x40000000, 0x400, &port, "PORT");
        // Fault case 11 reads 0x50000000 and expects a stop that quotes this description, where
        // case 2's read of the unmapped 0x30000000 gives a BusFault.
        cpu->mark_unmodelled(0x50000000, 0x10000000, "an unmodelled block");
        cpu->set_symbols(elf.get());
        EXPECT_TRUE(cpu->load(*elf, error)) << error;
        cpu->reset(0x20000000);
        return cpu->run();
    }

    bool run_ahead = true;
    std::unique_ptr<sim::cpu::ElfImage> elf;
    std::unique_ptr<CortexM4> cpu;
    std::vector<uint8_t> ram;
    TestPort port;
};

// The numbers are notes left by the handlers in the order they ran: 10 20 11 shows interrupt 1
// inside interrupt 0, while 30 31 40 shows interrupt 3 waiting for a handler of equal priority. In
// the primask run, 20 between 1 and 2 means the interrupt was taken when the mask was lifted.
TEST_F(Program, PrioritiesMaskingAndIdle) {
    const auto stop = run("exceptions");
    EXPECT_EQ(stop.reason, StopReason::Requested);
    EXPECT_EQ(stop.text, "exit 0");
    EXPECT_EQ(port.output, "nested: 10 20 11\n"
                           "tail: 30 31 40\n"
                           "svc: 50 51 60\n"
                           "primask: 1 20 2\n"
                           "basepri: 20 1 30 31 40 2\n"
                           "basepri at the priority: 1 20 2\n"
                           "faultmask: 1 20 2\n"
                           "wfi: 20\n"
                           "slept 100000 cycles\n"
                           "ticks 10 in 10 ms\n"
                           "cyccnt counts\n");
}

// The hex values are exception return codes. Bit 4 clear means an extended frame with FPU
// registers, and bit 2 set means the process stack: 0xfffffff9 is a basic frame on MSP, 0xffffffed
// an extended one on PSP, and 0xffffffe1 a return to a handler with an extended frame.
TEST_F(Program, BasicAndExtendedFramesOnBothStacks) {
    const auto stop = run("frames");
    EXPECT_EQ(stop.text, "exit 0");
    // Thread on MSP without FPU state, then a nested handler over one that used the FPU;
    // thread on PSP with FPU state, off 8-byte alignment, then nested the same way.
    EXPECT_EQ(port.output, "msp: 0xfffffff9/0 0xffffffe1/0 realigned\n"
                           "psp: 0xffffffed/0 realigned 0xffffffe1/0 realigned\n"
                           "fpu registers kept\n"
                           "psp restored\n");
}

// The library is spared its lock set on stores to RAM; a store over code must still make the
// processor run the new code.
TEST_F(Program, StoresOverCodeReplaceIt) {
    const auto stop = run("stores");
    EXPECT_EQ(stop.text, "exit 0");
    EXPECT_EQ(port.output, "ran: 1 2 3\n");
}

// Busy waits on the cycle counter pass at once, and end where running them ends: the same
// output, the interrupt inside one taken at the same count, the same time and instructions.
TEST_F(Program, BusyWaitsRunAheadToWhereRunningThemEnds) {
    struct Run {
        std::string output;
        uint64_t cycle, instructions, run_ahead;
    };
    std::vector<Run> runs;
    for(bool ahead : {false, true}) {
        // The old processor goes first, as it holds pointers to the image and the RAM that run()
        // replaces.
        cpu.reset();
        SetUp();
        run_ahead = ahead;
        const auto stop = run("spin");
        EXPECT_EQ(stop.text, "exit 0");
        runs.push_back({port.output, vcpu::now(), cpu->instructions(), cpu->instructions_run_ahead()});
        // The port outlives the runs, so its output would otherwise carry over into the next one.
        port.output.clear();
    }
    EXPECT_EQ(runs[0].run_ahead, 0u);
    // Equal results would also come from a feature that did nothing, so more than half of the
    // instructions must have been run ahead.
    EXPECT_GT(runs[1].run_ahead, runs[1].instructions / 2);
    EXPECT_EQ(runs[1].output, runs[0].output);
    EXPECT_EQ(runs[1].cycle, runs[0].cycle);
    EXPECT_EQ(runs[1].instructions, runs[0].instructions);
    EXPECT_NE(runs[0].output.find('\n'), std::string::npos) << runs[0].output;
}

struct FaultCase {
    uint32_t which;
    StopReason reason;
    const char* output; // or the start of the stop's text for other reasons
};

class Faults : public Program, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EndAsTheProcessorWould) {
    const FaultCase& c = GetParam();
    const auto stop = run("faults", c.which);
    EXPECT_EQ(stop.reason, c.reason) << stop.text << "\n" << port.output;
    // A requested exit compares the program's whole output. The text of other stops can go on with
    // an address, so its start alone is compared: rfind from 0 matches at position 0 or not at
    // all.
    if(c.reason == StopReason::Requested) EXPECT_EQ(port.output, c.output);
    else EXPECT_EQ(stop.text.rfind(c.output, 0), 0u) << stop.text;
}

// In the status words, 0x82 is a data access violation with a valid address, 0x10 a fault while
// stacking, 0x8200 a precise bus error with a valid address and 0x10000 an undefined instruction.
// Case 3's 0x40000000 marks a fault escalated to HardFault, hence exception 3 where case 2 has 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, Faults,
    ::testing::Values(
        FaultCase{0, StopReason::Requested, "fault 4 cfsr 0x00000082 hfsr 0x00000000 mmfar 0x00000010\n"},
        FaultCase{1, StopReason::Requested, "fault 6 cfsr 0x00010000 hfsr 0x00000000 at the undefined instruction\n"},
        FaultCase{2, StopReason::Requested, "fault 5 cfsr 0x00008200 hfsr 0x00000000 bfar 0x30000000 at the load\n"},
        FaultCase{3, StopReason::Requested, "fault 3 cfsr 0x00008200 hfsr 0x40000000 bfar 0x30000000 at the load\n"},
        FaultCase{4, StopReason::Requested, "guard read\nfault 4 cfsr 0x00000082 hfsr 0x00000000 mmfar 0x20020008\n"},
        FaultCase{5, StopReason::Requested, "fault 4 cfsr 0x00000010 hfsr 0x00000000\n"},
        FaultCase{6, StopReason::Halted, "breakpoint at 0x"},
        FaultCase{7, StopReason::Halted, "the processor halted in a loop with interrupts off at 0x"},
        FaultCase{8, StopReason::Unmodelled,
                  "unimplemented register: 4-byte write of 0x1234 to 0x40000010 (PORT+0x010) by 0x"},
        FaultCase{9, StopReason::Deadlock, "the processor waits for an interrupt that never comes, at 0x"},
        FaultCase{10, StopReason::Reset, "system reset requested"},
        FaultCase{11, StopReason::Unmodelled, "read of 0x50000000, which is in an unmodelled block: not modelled; by 0x"},
        FaultCase{12, StopReason::Halted, "the processor halted waiting with interrupts off at 0x"},
        FaultCase{13, StopReason::Requested, "beside the guard\nfault 4 cfsr 0x00000082 hfsr 0x00000000 mmfar 0x20020004\n"},
        FaultCase{14, StopReason::Requested,
                  "guard written with faultmask\nfault 4 cfsr 0x00000082 hfsr 0x00000000 mmfar 0x20020008\n"},
        FaultCase{15, StopReason::Halted, "lockup: a fault in the fault handler at 0x"}));

// Case 8 stops at a store, so its report must give the place as symbol plus offset and the
// instruction as a str.
TEST_F(Program, AReportNamesTheInstruction) {
    const auto stop = run("faults", 8);
    EXPECT_NE(stop.text.find("(reset+0x"), std::string::npos) << stop.text;
    EXPECT_NE(stop.text.find(": str"), std::string::npos) << stop.text;
}

} // namespace
