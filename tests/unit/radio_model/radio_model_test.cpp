// The radio-core model at the mailbox level, driven by a small CPU1 of the test's own that
// follows the chip vendor's published interface (its values are written here again from the
// vendor's facts, not taken from the model or the firmware): command answers, the device
// information table, the reference table's place, queues of several packets, the system
// commands, installing and deleting stacks by the vendor's placement rule, the flash
// semaphores, and the stack image footer.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash.h"
#include "hsem.h"
#include "ipcc.h"
#include "radio.h"
#include "radio_image.h"
#include "rcc_model.h"
#include "state_device.h"
#include "test_util.h"
#include "vcpu.h"

using test::run_runtime;

namespace {

// The vendor's values.
constexpr uint32_t kSram2a = 0x20030000u;
// Channel n is bit n - 1 of the flag words, so channel 2 is 0x02 and channel 4 is 0x08.
constexpr uint32_t kChannelSystem = 1u << 1, kChannelMm = 1u << 3; // channels 2 and 4
constexpr uint16_t kGetState = 0xFC52, kUpgrade = 0xFC54, kDelete = 0xFC55, kStartWs = 0xFC5A,
                   kEraseActivity = 0xFC69, kEraseData = 0xFC6C, kFlashControl = 0xFC73, kSetClock = 0xFC79;
// Stands in the first word of the device information table while FUS runs, and tells a reader
// which of the two table layouts follows.
constexpr uint32_t kFusKeyword = 0xA94656B9u;
constexpr uint32_t kFusStart = 0xF4; // secure start with FUS alone
constexpr uint32_t kFlash = 0x08000000u, kPage = 4096;

// Device addresses are used directly as host pointers, so the model's memory has to be mapped at
// those addresses. Copying with memcpy also allows odd addresses, which the event code at byte 11
// of a packet needs.
uint32_t rd32(uint32_t a) {
    uint32_t v;
    std::memcpy(&v, reinterpret_cast<void*>(uintptr_t{a}), 4);
    return v;
}
void wr32(uint32_t a, uint32_t v) {
    std::memcpy(reinterpret_cast<void*>(uintptr_t{a}), &v, 4);
}
uint8_t* at(uint32_t a) {
    return reinterpret_cast<uint8_t*>(uintptr_t{a});
}
void run_ms(uint64_t ms) {
    // Multiplying before dividing keeps the fraction of a millisecond's cycles. The 64-bit ms
    // matters: the 30,000 ms used below would overflow 32 bits even at 1 MHz.
    vcpu::advance_to(vcpu::now() + ms * vcpu::kCoreHz / 1000);
}

// CPU1's side of the transport: tables in SRAM2a, queues as list heads of their own that the
// tables point to.
struct Cpu1 {
    uint32_t ref = kSram2a;
    // Tables and queue heads lie in the first 0x400 bytes, the packet buffers behind them. A head
    // takes 8 bytes, so kFreeQueue follows kSysQueue directly. The reference table may move up to
    // 4 * 0x20 = 0x80 in these tests and still ends below kInfo at 0x100. The pool of 1340 bytes
    // gives five buffers of 268.
    static constexpr uint32_t kInfo = kSram2a + 0x100, kSysTable = kSram2a + 0x140, kMmTable = kSram2a + 0x150,
                              kSysQueue = kSram2a + 0x170, kFreeQueue = kSram2a + 0x178,
                              kSpareBle = kSram2a + 0x400, kSpareSys = kSram2a + 0x510, kCmd = kSram2a + 0x620,
                              kPool = kSram2a + 0x730, kPoolSize = 1340;
    // A restart CPU2 asks for is only counted, not carried out; the test itself calls boot() for
    // the next start. Neither this nor notes is cleared by boot().
    int restarts = 0;
    std::vector<std::string> notes;

    // An empty queue is a ring of one: the head's forward and backward words both point to the
    // head itself.
    static void init_head(uint32_t head) {
        wr32(head, head);
        wr32(head + 4, head);
    }
    // The tables, with the reference table at SRAM2a + 4 x IPCCDBA.
    void setup(uint32_t ipccdba = 0) {
        // Clears the tables but leaves the buffers from 0x400 on alone. It also wipes CPU2's fault
        // record, which shares the start of SRAM2a, so a fault from an earlier boot isn't seen
        // again.
        std::memset(at(kSram2a), 0, 0x400);
        ref = kSram2a + 4 * ipccdba;
        // Only three entries of the reference table are filled in: device information at byte 0,
        // system table at 12, memory manager table at 16. With ipccdba 0 the rest stays zero from
        // the memset.
        wr32(ref + 0, kInfo);
        wr32(ref + 12, kSysTable);
        wr32(ref + 16, kMmTable);
        wr32(kSysTable + 0, kCmd);
        wr32(kSysTable + 4, kSysQueue);
        init_head(kSysQueue);
        init_head(kFreeQueue);
        wr32(kMmTable + 0, kSpareBle);
        wr32(kMmTable + 4, kSpareSys);
        wr32(kMmTable + 8, kPool);
        wr32(kMmTable + 12, kPoolSize);
        wr32(kMmTable + 16, kFreeQueue);
    }
    // A device start: CPU2 forgets its boot and is booted again.
    void boot(uint32_t ipccdba = 0) {
        // Order matters: first the leftovers of the previous boot go, then the handlers and tables
        // are put in place, and only then is CPU2 started, because it finds its queues and buffers
        // through those tables.
        sim::radio::reset_boot();
        sim::ipcc::reset();
        sim::hsem::reset();
        sim::flash::power_on();
        // Both handlers hold this object's address, so a new Cpu1 has to call boot() before time
        // moves on, or CPU2 would still report to an earlier one.
        sim::radio::set_reset_handler([this] { restarts++; });
        sim::radio::set_observer([this](const std::string& n) { notes.push_back(n); });
        setup(ipccdba);
        sim::radio::arm_wakeup_event();
        sim::radio::boot();
    }
    // The packets of one notification on the system queue, taken off it; the channel freed.
    std::vector<uint32_t> events() {
        std::vector<uint32_t> out;
        // With the channel flag clear, CPU2 has announced nothing, and the queue is left
        // untouched.
        if(!(sim::ipcc::c2_to_c1_flags() & kChannelSystem)) return out;
        for(uint32_t p = rd32(kSysQueue); p != kSysQueue; p = rd32(p)) out.push_back(p);
        // The queue is emptied before the flag is cleared. Clearing lets CPU2 queue its waiting
        // packets straight away, and resetting the head after that would lose them. The returned
        // buffers belong to the caller until give_back().
        init_head(kSysQueue);
        sim::ipcc::c1_clear(kChannelSystem);
        return out;
    }
    // Boots and returns the ready event's value (-1: none within 100 ms).
    int boot_ready(uint32_t ipccdba = 0) {
        boot(ipccdba);
        run_ms(100);
        auto e = events();
        // A packet starts with 8 bytes of list links. Byte 8 is the packet type, 9 the event code,
        // 10 the length, 11 and 12 the system event code (low byte first), and its data starts at
        // 13. The modulo drops the two bytes read beyond the code.
        if(e.size() != 1 || at(e[0])[8] != 0x12 || at(e[0])[9] != 0xFF || rd32(e[0] + 11) % 0x10000 != 0x9200)
            return -1;
        // 0x00 means the wireless stack runs and 0x01 that FUS does; 0x10 and 0x11 show up between
        // the steps of an upgrade.
        return at(e[0])[13];
    }
    void give_back(const std::vector<uint32_t>& buffers) {
        for(uint32_t b : buffers) {
            // Appends at the tail: the buffer points forward to the head and back to the old last
            // entry, and then both neighbours are pointed at it. On an empty queue the old last
            // entry is the head itself, and the same four writes still hold.
            const uint32_t last = rd32(kFreeQueue + 4);
            wr32(b, kFreeQueue);
            wr32(b + 4, last);
            wr32(last, b);
            wr32(kFreeQueue + 4, b);
        }
        // One signal covers the whole batch, and the following millisecond gives CPU2 time to take
        // the buffers off the queue.
        sim::ipcc::c1_set(kChannelMm);
        run_ms(1);
    }
    // Sends a system command and returns the command buffer's first bytes once answered.
    std::vector<uint8_t> command(uint16_t opcode, std::vector<uint8_t> payload = {}) {
        uint8_t* p = at(kCmd);
        // The first 8 bytes are filled with 0xEE so that an answer not written from byte 0 on is
        // noticed: status() expects 0x11 there.
        std::memset(p, 0xEE, 8);
        p[8] = 0x10;
        // The opcode goes in low byte first: kDelete, 0xFC55, becomes 55 FC, followed by the
        // length byte 0. The length is a single byte, so a payload may have at most 255 bytes.
        p[9] = static_cast<uint8_t>(opcode);
        p[10] = static_cast<uint8_t>(opcode >> 8);
        p[11] = static_cast<uint8_t>(payload.size());
        if(!payload.empty()) std::memcpy(p + 12, payload.data(), payload.size());
        sim::ipcc::c1_set(kChannelSystem);
        // CPU2 clears the flag once it has answered. The loop gives it up to 1000 ms in steps of
        // one; a test that expects no answer must raise the flag itself.
        for(int i = 0; i < 1000 && (sim::ipcc::c1_to_c2_flags() & kChannelSystem); i++) run_ms(1);
        EXPECT_FALSE(sim::ipcc::c1_to_c2_flags() & kChannelSystem) << "not answered";
        return std::vector<uint8_t>(p, p + 12);
    }
    // The status byte of an answer, after checking its layout.
    uint8_t status(uint16_t opcode, std::vector<uint8_t> payload = {}) {
        // Answer layout: byte 0 packet type, 1 event code, 2 length, 3 a count of 1, 4 and 5 the
        // opcode, 6 the status. The answer is written over the command's buffer, so from byte 8 on
        // the sent command is still there.
        auto a = command(opcode, payload);
        EXPECT_EQ(a[0], 0x11);
        EXPECT_EQ(a[1], 0x0E);
        EXPECT_EQ(a[3], 1);
        EXPECT_EQ(a[4] | a[5] << 8, opcode);
        EXPECT_EQ(a[8], 0x10) << "byte 8 on keeps the command";
        return a[6];
    }
    // FUS get state: state and error bytes.
    std::pair<uint8_t, uint8_t> fus_state() {
        auto a = command(kGetState);
        // One more than the 4 of a plain status, for the error byte in a[7]. The stack doesn't
        // send that byte, so this helper is for use while FUS runs.
        EXPECT_EQ(a[2], 5);
        return {a[6], a[7]};
    }
};

// Options of a device with this IPCC buffer address.
void set_ipccdba(uint32_t ipccdba) {
    std::array<uint32_t, 16> words = sim::flash::factory_option_words();
    // Word 13 holds the buffer address in units of 4 bytes. The other words go back to their
    // factory values, so call this after factory() and before anything else changes the options.
    words[13] = ipccdba;
    sim::flash::load_option_bytes(sim::flash::make_option_bytes(words));
}

// A new device as it leaves the factory: FUS 2.0.0 and the full BLE stack 1.17.3.
void factory() {
    std::array<uint32_t, 16> words = sim::flash::factory_option_words();
    // Flash, option bytes and the radio state are loaded together because they describe one
    // device: the state names the stack whose image lies in flash from the secure start page on.
    sim::flash::load(sim::radio::factory_flash(), sim::flash::make_option_bytes(words));
    ASSERT_TRUE(sim::radio::load_state_json(sim::radio::factory_state_json()));
}

void set_mode(sim::radio::Mode mode, bool fus_used = true) {
    // Changes who answers commands at once, without a restart. The device information table is
    // written at boot, so tests that read it boot again. By default FUS counts as used, which
    // avoids the 0xFF of its very first state query.
    auto s = sim::radio::state();
    s.mode = mode;
    s.fus_used = fus_used;
    sim::radio::set_state(s);
}

// CPU1 writes an image into free flash the way its flash driver can: nothing at or above the
// secure start page.
void stage(const std::vector<uint8_t>& image, uint32_t page) {
    const uint32_t limit = sim::flash::secure_start_page() * kPage, offset = page * kPage;
    // Nothing is reported when an image is skipped or cut off at the limit. The cases staged one
    // page too high depend on that: the end of the image, with its footer, may then be missing.
    if(offset >= limit) return;
    const size_t n = std::min<size_t>(image.size(), limit - offset);
    sim::flash::radio_core_write(offset, std::span(image).first(n));
}

// The footer's fields written from the facts, independently of the model's generator.
void put(std::vector<uint8_t>& f, size_t from_end, uint32_t v) {
    // Positions count back from the end of the file, as the footer is fixed there while the image
    // length varies. The word is stored in host byte order, which has to be little-endian to match
    // the device.
    std::memcpy(f.data() + f.size() - from_end, &v, 4);
}

// 129,460 bytes round up to 32 pages, and the new format adds 4 pages for stored data, 36 in all.
// After a delete it therefore belongs at page 244 - 36 = 208, or 0xD0.
sim::radio::TestStack stack_1_24_0() {
    // The full BLE stack 1.24.0: 129,460 bytes, version 0x01180003, memory 0x0F0A0220, new format.
    return {sim::radio::StackVersion::of_word(0x01180003u), 1, 129'460, true, 0x0F0A0200u};
}

} // namespace

TEST(RadioModel, FactoryDeviceCarriesTheRealStackBelowFus) {
    auto run = run_runtime([] {
        factory();
        // Page 206 is 38 pages below FUS, just enough for the 151,732-byte image, which fills 37
        // pages and a small part of one more.
        EXPECT_EQ(sim::flash::secure_start_page(), 0xCEu);
        const uint8_t* f = sim::flash::contents();
        // The footer of the 1.17.3 stack ends 151,732 bytes after 0x080CE000.
        const uint32_t end = 0xCE * kPage + 151'732;
        uint32_t w[4];
        // Takes two neighbouring words in one copy: memory at 96 bytes before the end and version
        // at 92.
        std::memcpy(w, f + end - 96, 8);
        std::memcpy(w + 2, f + end - 88, 4);
        std::memcpy(w + 3, f + end - 4, 4);
        EXPECT_EQ(w[0], 0x0F0AFF26u);
        // The version is packed by bytes: 01 major, 0x11 = 17 minor, 03 sub, and a last byte with
        // branch 0 and release type 2.
        EXPECT_EQ(w[1], 0x01110302u);
        EXPECT_EQ(w[2], 0x23372991u);
        EXPECT_EQ(w[3], 0xD3A12C5Eu);
        EXPECT_EQ(sim::radio::state().fus, (sim::radio::StackVersion{2, 0, 0, 0, 0}));
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, AnswersAreWrittenFromByteZeroAndEventsKeepTheirHeader) {
    auto run = run_runtime([] {
        factory();
        Cpu1 c;
        EXPECT_EQ(c.boot_ready(), 0x00); // wireless stack running
        struct Case {
            const char* name;
            sim::radio::Mode mode;
            uint16_t opcode;
            std::vector<uint8_t> payload;
            uint8_t status;
        };
        const Case cases[] = {
            {"clock HSE to PLL", sim::radio::Mode::Stack, kSetClock, {0}, 0x00},
            {"clock bad code", sim::radio::Mode::Stack, kSetClock, {3}, 0x12},
            {"erase stored data BLE", sim::radio::Mode::Stack, kEraseData, {0}, 0x00},
            {"erase stored data Thread", sim::radio::Mode::Stack, kEraseData, {1}, 0x00},
            {"erase stored data bad", sim::radio::Mode::Stack, kEraseData, {2}, 0x12},
            {"erase activity", sim::radio::Mode::Stack, kEraseActivity, {0}, 0x00},
            {"flash control PESD", sim::radio::Mode::Stack, kFlashControl, {0}, 0x00},
            {"delete to the stack", sim::radio::Mode::Stack, kDelete, {}, 0xFF},
            {"unknown to the stack", sim::radio::Mode::Stack, 0xFC99, {}, 0x01},
            {"erase stored data to FUS", sim::radio::Mode::Fus, kEraseData, {0}, 0x01},
            {"clock to FUS", sim::radio::Mode::Fus, kSetClock, {1}, 0x00},
        };
        for(const Case& k : cases) {
            // The mode is switched under a running device, with no boot in between; only the
            // answers matter here.
            set_mode(k.mode);
            EXPECT_EQ(c.status(k.opcode, k.payload), k.status) << k.name;
            // The command is sent a second time to look at the raw length. 4 covers the count
            // byte, the two opcode bytes and the status, so nothing follows the status.
            EXPECT_EQ(c.command(k.opcode, k.payload)[2], 4) << k.name << ": no return payload";
        }
        // The stack answers "FUS get state" with 0xFF and nothing else; FUS with state and error.
        set_mode(sim::radio::Mode::Stack);
        // The same 0xFF the stack gives to a delete, and different from the 0x01 for an opcode it
        // doesn't know at all.
        EXPECT_EQ(c.status(kGetState), 0xFF);
        set_mode(sim::radio::Mode::Fus);
        EXPECT_EQ(c.fus_state(), (std::pair<uint8_t, uint8_t>{0x00, 0x00}));
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, DeviceInformationTableHasTheLayoutOfWhatRuns) {
    auto run = run_runtime([] {
        factory();
        Cpu1 c;
        ASSERT_EQ(c.boot_ready(), 0x00);
        EXPECT_NE(rd32(Cpu1::kInfo), kFusKeyword);
        EXPECT_EQ(rd32(Cpu1::kInfo + 4), 0x02000000u);  // FUS version
        EXPECT_EQ(rd32(Cpu1::kInfo + 16), 0x01110302u); // stack version
        EXPECT_EQ(rd32(Cpu1::kInfo + 20), 0x0F0AFF26u); // stack memory
        EXPECT_EQ(rd32(Cpu1::kInfo + 24) & 0xFF, 0x01u); // full BLE stack
        set_mode(sim::radio::Mode::Fus);
        // The new mode shows in the table only after this boot. The same facts then sit at other
        // offsets: the stack version moves from byte 16 to 20 and the FUS version from 4 to 12.
        ASSERT_EQ(c.boot_ready(), 0x01);
        EXPECT_EQ(rd32(Cpu1::kInfo), kFusKeyword);
        EXPECT_EQ(rd32(Cpu1::kInfo + 12), 0x02000000u); // FUS version
        EXPECT_EQ(rd32(Cpu1::kInfo + 20), 0x01110302u); // stack version
        EXPECT_EQ(rd32(Cpu1::kInfo + 24), 0x0F0AFF26u); // stack memory
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, ReferenceTableFollowsIpccdba) {
    auto run = run_runtime([] {
        struct Case {
            uint32_t option, driver;
            int ready;
        };
        // "option" is where CPU2 looks and "driver" where CPU1 puts the table. They have to match:
        // 0x10 on both sides puts it at 0x20030040 and the start succeeds, while a mismatch either
        // way brings no ready event, hence -1.
        for(const Case k : {Case{0, 0, 0}, Case{0x10, 0x10, 0}, Case{0x10, 0, -1}, Case{0, 0x20, -1}}) {
            factory();
            set_ipccdba(k.option);
            Cpu1 c;
            EXPECT_EQ(c.boot_ready(k.driver), k.ready) << k.option << " " << k.driver;
            EXPECT_EQ(sim::radio::reference_table_address(), kSram2a + 4 * k.option);
        }
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, QueuesHoldSeveralPackets) {
    auto run = run_runtime([] {
        factory();
        Cpu1 c;
        c.boot(0);
        run_ms(100);
        // The ready event waits on the queue; two more come while CPU1 has not collected it.
        sim::radio::send_system_events({{0x9201, {7}}, {0x9202, {1, 2, 3, 4, 5, 6}}});
        auto first = c.events();
        // Only one packet, although three events exist: the later two wait until events() has
        // freed the channel, and then arrive together.
        ASSERT_EQ(first.size(), 1u);
        run_ms(1);
        auto more = c.events();
        ASSERT_EQ(more.size(), 2u);
        EXPECT_EQ(rd32(more[0] + 11) & 0xFFFF, 0x9201u);
        EXPECT_EQ(at(more[0])[13], 7);
        EXPECT_EQ(rd32(more[1] + 11) & 0xFFFF, 0x9202u);
        // The length counts the two bytes of the event code as well as the data: 2 + 6 = 8.
        EXPECT_EQ(at(more[1])[10], 8);
        EXPECT_NE(more[0], more[1]);
        // All three buffers come back at once and are used again; more events than the pool
        // and the spare buffer hold wait for buffers.
        std::vector<uint32_t> all{first[0], more[0], more[1]};
        c.give_back(all);
        for(int i = 0; i < 8; i++) sim::radio::send_system_event(0x9201, {uint8_t(i)});
        // The first goes out at once, five more (five pool buffers and the spare system
        // buffer in all) with the next notification, the last two once buffers come back.
        auto burst = c.events();
        EXPECT_EQ(burst.size(), 1u);
        auto rest = c.events();
        EXPECT_EQ(rest.size(), 5u);
        // Two events are still waiting, but no buffer is free, so CPU2 has nothing to announce.
        // Freeing the channel alone doesn't help; the buffers must come back.
        EXPECT_TRUE(c.events().empty());
        burst.insert(burst.end(), rest.begin(), rest.end());
        c.give_back(burst);
        EXPECT_EQ(c.events().size(), 2u);
        // No fault record, so the list handling on both sides kept the queues intact.
        EXPECT_NE(rd32(kSram2a), 0x1170FD0Fu);
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, FusReadyBufferReturnedStopsCpu2) {
    auto run = run_runtime([] {
        factory();
        set_mode(sim::radio::Mode::Fus);
        Cpu1 c;
        c.boot();
        run_ms(100);
        auto ready = c.events();
        ASSERT_EQ(ready.size(), 1u);
        // The FUS ready packet lies at 0x2003A000, outside the buffers CPU1 provided, so it must
        // not go onto the free queue. The stack's ready packet is different:
        // QueuesHoldSeveralPackets returns one without harm.
        c.give_back(ready);
        EXPECT_EQ(rd32(kSram2a), 0x1170FD0Fu); // CPU2's fault record
        EXPECT_NE(std::find(c.notes.begin(), c.notes.end(), "mm return fus-ready 0x2003A000"), c.notes.end());
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, PointersOutOfSram2StopCpu2) {
    auto run = run_runtime([] {
        // CPU2 reaches SRAM2 only: a table pointing into SRAM1 is a fault on the chip.
        const struct {
            const char* name;
            uint32_t field;
        } cases[] = {
            {"event queue", Cpu1::kSysTable + 4},
            {"pool", Cpu1::kMmTable + 8},
            {"command buffer", Cpu1::kSysTable + 0},
        };
        for(const auto& k : cases) {
            factory();
            Cpu1 c;
            c.boot();
            // The pointer is spoilt after boot() has set up good tables but before time moves on,
            // so CPU2 meets the bad value when it first uses it.
            wr32(k.field, 0x20001000u);
            run_ms(100);
            // Raises a command as well, because the command buffer is not used for the ready event
            // and its bad pointer only shows once a command is read.
            sim::ipcc::c1_set(kChannelSystem);
            run_ms(1);
            EXPECT_EQ(rd32(kSram2a), 0x1170FD0Fu) << k.name;
            // The third word of the fault record is the address CPU2 could not reach.
            EXPECT_EQ(rd32(kSram2a + 8), 0x20001000u) << k.name;
        }
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, FirstGetStateOfAPartIsFFAndThatIsRemembered) {
    auto run = run_runtime([] {
        factory();
        Cpu1 c;
        ASSERT_EQ(c.boot_ready(), 0x00);
        // The vendor's flow: the stack answers 0xFF, the second query restarts into FUS.
        EXPECT_EQ(c.status(kGetState), 0xFF);
        EXPECT_EQ(c.status(kGetState), 0xFF);
        // The restart comes a while after the second answer, about 100 ms in the driver's own
        // test, so time has to pass before it is counted.
        run_ms(200);
        EXPECT_EQ(c.restarts, 1);
        ASSERT_EQ(c.boot_ready(), 0x01);
        EXPECT_EQ(c.fus_state().first, 0xFF);
        // The flag has to be in the saved state, not just in memory, or a part would answer 0xFF
        // again on its next boot.
        EXPECT_NE(sim::radio::save_state_json().find("\"fus_used\": true"), std::string::npos);
        ASSERT_EQ(c.boot_ready(), 0x01);
        EXPECT_EQ(c.fus_state(), (std::pair<uint8_t, uint8_t>{0x00, 0x00}));
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, SetSystemClockSwitchesTheClock) {
    auto run = run_runtime([] {
        factory();
        Cpu1 c;
        ASSERT_EQ(c.boot_ready(), 0x00);
        sim::Rcc& r = sim::rcc();
        r.enable(sim::Oscillator::Hse);
        r.config().pll_source = sim::PllSource::Hse;
        r.config().pll_m = 2; // 64 MHz
        r.config().pll_r_enabled = true;
        r.enable(sim::Oscillator::Pll);
        // The oscillators need time before they are ready, and CPU2 is asked to switch to the PLL
        // only after that.
        run_ms(2);
        ASSERT_TRUE(r.is_ready(sim::Oscillator::Pll));
        EXPECT_EQ(c.status(kSetClock, {0}), 0x00);
        EXPECT_EQ(r.sysclk(), sim::SysClk::Pll);
        // The faster clock needs 3 flash wait states, and CPU2 sets them as part of the switch.
        EXPECT_EQ(r.config().flash_latency, 3u);
        // Code 1 goes back to HSE and leaves the PLL running; code 2, tried below, also turns the
        // PLL off. Code 0 in between returns to the PLL so that code 2 has something to switch
        // away from.
        EXPECT_EQ(c.status(kSetClock, {1}), 0x00);
        EXPECT_EQ(r.sysclk(), sim::SysClk::Hse);
        EXPECT_TRUE(r.is_on(sim::Oscillator::Pll));
        EXPECT_EQ(c.status(kSetClock, {0}), 0x00);
        EXPECT_EQ(c.status(kSetClock, {2}), 0x00);
        EXPECT_EQ(r.sysclk(), sim::SysClk::Hse);
        EXPECT_FALSE(r.is_on(sim::Oscillator::Pll));
        // While CPU1 holds the clock semaphore (3), CPU2 waits with its answer.
        ASSERT_TRUE(sim::hsem::lock(3, sim::hsem::kCoreCpu1, 0));
        // The flag is raised by hand because command() would wait for the answer and fail. The
        // buffer still holds the last command from byte 8 on, so the same switch is asked for
        // again.
        sim::ipcc::c1_set(kChannelSystem);
        run_ms(5);
        EXPECT_TRUE(sim::ipcc::c1_to_c2_flags() & kChannelSystem);
        sim::hsem::release(3, sim::hsem::kCoreCpu1, 0);
        run_ms(1);
        EXPECT_FALSE(sim::ipcc::c1_to_c2_flags() & kChannelSystem);
        // CPU2 takes the semaphore itself for the switch and has to give it back afterwards.
        EXPECT_FALSE(sim::hsem::is_locked(3));
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, EraseStoredDataClearsTheNewFormatStacksDataPages) {
    auto run = run_runtime([] {
        factory();
        Cpu1 c;
        // A new-format stack installed at 0xD0: 32 image pages, its data in 0xF0-0xF3.
        auto s = sim::radio::state();
        s.stack_nvm = true;
        s.stack_pages = 32;
        sim::radio::set_state(s);
        // 0xD0 plus 32 image pages is 0xF0, so the stack's four data pages run exactly up to FUS
        // at 0xF4.
        sim::flash::set_secure_start_page(0xD0);
        // A pattern other than 0xFF makes the erase visible.
        sim::flash::radio_core_write(0xF0 * kPage, std::vector<uint8_t>(4 * kPage, 0x5A));
        ASSERT_EQ(c.boot_ready(), 0x00);
        EXPECT_EQ(c.status(kEraseData, {0}), 0x00);
        // The command is answered before the pages are erased. The time allowed here covers the
        // erase, after which CPU2 must also have released the flash semaphore, 2.
        run_ms(200);
        EXPECT_FALSE(sim::hsem::is_locked(2));
        for(uint32_t off = 0xF0 * kPage; off < kFusStart * kPage; off += 512)
            ASSERT_EQ(sim::flash::contents()[off], 0xFF) << off;
    });
    EXPECT_RUN_OK(run);
}

// Installing ----------------------------------------------------------------------------

struct Placement {
    // One attempt to install a stack, optionally after deleting the factory one, with the outcome
    // expected of it.
    const char* name;
    bool delete_first;
    sim::radio::TestStack stack;
    int page_offset; // from the rule's page
    uint8_t error;    // FUS error after the attempt (0: installed)
    uint32_t sfsa;    // secure start page afterwards
};

class RadioInstall : public ::testing::TestWithParam<Placement> {};

TEST_P(RadioInstall, FusFindsTheImageByItsFooter) {
    static Placement k;
    // Being static, k can be used by the lambda without a capture. It is assigned separately from
    // its definition because an initialiser would run only for the first case.
    k = GetParam();
    auto run = run_runtime([] {
        factory();
        Cpu1 c;
        set_mode(sim::radio::Mode::Fus);
        ASSERT_EQ(c.boot_ready(), 0x01);
        if(k.delete_first) {
            ASSERT_EQ(c.status(kDelete), 0x00);
            // Ample for the delete: 38 pages and the delay before the restart take about one
            // second.
            run_ms(3000);
            ASSERT_EQ(c.restarts, 1);
            EXPECT_EQ(sim::flash::secure_start_page(), kFusStart);
            ASSERT_EQ(c.boot_ready(), 0x01);
        }
        const auto image = sim::radio::make_test_stack(k.stack);
        // The image size is rounded up to whole pages, and a new-format stack claims four more for
        // its data.
        const uint32_t pages = (image.size() + kPage - 1) / kPage + (k.stack.nvm ? 4 : 0);
        // Zero pages installed means FUS alone. Otherwise, with the factory stack at 206 and 38
        // pages, a 36-page stack goes to 206 - 36 = 170. A 40-page one goes to 206 - (80 - 38) =
        // 164 and ends before page 204, where its final place begins, so copying it up never
        // overwrites its source.
        const uint32_t sfsa = sim::flash::secure_start_page(), installed = kFusStart - sfsa;
        // The vendor's rule, written out here.
        uint32_t rule = !installed ? kFusStart - pages : pages <= installed ? sfsa - pages : sfsa - (2 * pages - installed);
        EXPECT_EQ(sim::radio::install_address(sfsa, (image.size() + kPage - 1) / kPage, k.stack.nvm), rule);
        const uint32_t page = rule + k.page_offset;
        stage(image, page);
        // FUS ignores the addresses it is given.
        std::vector<uint8_t> wrong(8, 0);
        const uint32_t somewhere = 0x08012000u;
        // The address handed over is far from the staged image. The install must work all the
        // same, since the footer decides.
        std::memcpy(wrong.data(), &somewhere, 4);
        ASSERT_EQ(c.status(kUpgrade, wrong), 0x00);
        run_ms(30'000);
        // The delete has already caused one restart, which the totals below include. A refused
        // image adds none, an installed one adds exactly one.
        const int restarts = k.delete_first ? 2 : 1;
        if(k.error) {
            EXPECT_EQ(c.restarts, restarts - 1);
            EXPECT_EQ(c.fus_state(), (std::pair<uint8_t, uint8_t>{0xFF, k.error}));
        } else {
            EXPECT_EQ(c.restarts, restarts);
            ASSERT_EQ(c.boot_ready(), 0x00);
            EXPECT_EQ(rd32(Cpu1::kInfo + 16), k.stack.version.word()) << "the footer's version";
        }
        EXPECT_EQ(sim::flash::secure_start_page(), k.sfsa);
    });
    EXPECT_RUN_OK(run);
}

// One page high fails in two ways. The old 1.17.3 image is cut at FUS: 37 pages hold 151,552 of
// its 151,732 bytes, so the footer is lost and error 1 follows. The new-format image is written
// whole, but its data pages no longer fit, which is error 4. Three pages low is accepted, and the
// secure area simply starts lower, at 208 - 3 = 0xCD.
INSTANTIATE_TEST_SUITE_P(
    Cases, RadioInstall,
    ::testing::Values(
        // After a delete: 1.24.0 at 0x080D0000 and the secure area from there.
        Placement{"NewFormatWhereTheRuleSays", true, stack_1_24_0(), 0, 0, 0xD0},
        Placement{"NewFormatOnePageHigh", true, stack_1_24_0(), 1, 4, kFusStart},
        Placement{"NewFormatLowerLeavesAGap", true, stack_1_24_0(), -3, 0, 0xCD},
        Placement{"OldFormat1_17_3", true, {sim::radio::StackVersion::of_word(0x01110302u), 1, 151'732}, 0, 0, 0xCE},
        Placement{"OldFormatOnePageHighCannotBeWritten",
                  true,
                  {sim::radio::StackVersion::of_word(0x01110302u), 1, 151'732},
                  1,
                  1,
                  kFusStart},
        Placement{"LargestStack", true, {{1, 20, 0, 0, 2}, 2, 549'008}, 0, 0, kFusStart - 135},
        // With the factory stack (38 pages) still installed: a smaller one goes below it and
        // is copied up, a larger one lower still.
        Placement{"SmallerWithAStackInstalled", false, stack_1_24_0(), 0, 0, 0xD0},
        Placement{"LargerWithAStackInstalled", false, {{1, 21, 0, 0, 2}, 1, 40 * 4096}, 0, 0, kFusStart - 40},
        Placement{"LargerOnePageHigh", false, {{1, 21, 0, 0, 2}, 1, 40 * 4096}, 1, 4, 0xCE}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RadioModel, NewFormatStackNeedsFus2) {
    auto run = run_runtime([] {
        for(const char* fus : {"1.2.0", "2.0.0"}) {
            factory();
            auto s = sim::radio::state();
            s.mode = sim::radio::Mode::Fus;
            // Major and minor are picked from the text by position, characters 0 and 2, which
            // works for one-digit numbers only.
            s.fus = {uint8_t(fus[0] - '0'), uint8_t(fus[2] - '0'), 0, 0, 0};
            s.fus_used = true;
            s.stack_installed = false;
            sim::radio::set_state(s);
            // The second argument is a count, 38 pages. The old stack has to be gone from flash,
            // state and secure area alike, so that 0xD0 is the right place by the rule for FUS
            // alone.
            sim::flash::radio_core_erase(0xCE, kFusStart - 0xCE);
            sim::flash::set_secure_start_page(kFusStart);
            Cpu1 c;
            ASSERT_EQ(c.boot_ready(), 0x01);
            stage(sim::radio::make_test_stack(stack_1_24_0()), 0xD0);
            ASSERT_EQ(c.status(kUpgrade), 0x00);
            run_ms(30'000);
            // The same image at the same place: FUS 1.2.0 doesn't recognise it and stays in its
            // error state, while 2.0.0 installs it and restarts.
            if(fus[0] == '1') {
                EXPECT_EQ(c.fus_state(), (std::pair<uint8_t, uint8_t>{0xFF, 0x01})) << "image not found";
            } else {
                EXPECT_EQ(c.restarts, 1);
                EXPECT_EQ(sim::flash::secure_start_page(), 0xD0u);
            }
        }
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, Fus2KeepsANewFormatStacksDataAcrossAnUpdate) {
    auto run = run_runtime([] {
        // FUS 2.0.0 with 1.24.0 installed at 0xD0 (its stored data in the four pages below FUS).
        factory();
        sim::flash::radio_core_erase(0xCE, kFusStart - 0xCE);
        sim::flash::radio_core_write(0xD0 * kPage, sim::radio::make_test_stack(stack_1_24_0()));
        // Marks the stored data, so that the check at the end can tell pages that were kept from
        // pages erased or overwritten.
        sim::flash::radio_core_write(0xF0 * kPage, std::vector<uint8_t>(4 * kPage, 0x5A));
        sim::flash::set_secure_start_page(0xD0);
        auto s = sim::radio::state();
        s.mode = sim::radio::Mode::Fus;
        s.fus_used = true;
        s.stack = {1, 24, 0, 0, 3};
        s.stack_pages = 32;
        s.stack_nvm = true;
        sim::radio::set_state(s);
        Cpu1 c;
        ASSERT_EQ(c.boot_ready(), 0x01);
        auto next = stack_1_24_0();
        next.version = {1, 24, 1, 0, 2};
        // The new stack needs 36 pages and 36 are installed, so it goes directly below the old
        // one, at 208 - 36 = 172.
        stage(sim::radio::make_test_stack(next), 0xD0 - 36);
        ASSERT_EQ(c.status(kUpgrade), 0x00);
        // Each boot's ready value until the new stack runs; CPU1 polls in between.
        std::vector<int> readies;
        for(int boots = 0; boots < 6; boots++) {
            const int before = c.restarts;
            for(int i = 0; i < 300 && c.restarts == before; i++) {
                run_ms(100);
                // Asked again after the wait, since the restart may have happened during it; then
                // CPU2 is down and must not be sent a command.
                if(c.restarts == before) {
                    EXPECT_EQ(c.fus_state().first & 0xF0, 0x10) << "upgrade in progress";
                }
            }
            ASSERT_EQ(c.restarts, before + 1);
            readies.push_back(c.boot_ready());
            // Ready value 0 means the new stack runs. The limit of six boots keeps an upgrade that
            // never finishes from looping on.
            if(readies.back() == 0) break;
        }
        // The update takes three restarts: two boots report an upgrade still under way, the third
        // the running stack.
        EXPECT_EQ(readies, (std::vector<int>{0x10, 0x11, 0x00}));
        EXPECT_EQ(sim::flash::secure_start_page(), 0xD0u);
        EXPECT_EQ(sim::flash::contents()[0xF2 * kPage], 0x5A) << "stored data kept";
        EXPECT_EQ(rd32(Cpu1::kInfo + 16), 0x01180102u);
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, FusAloneAndAfterDeleteStartsAt0xF4) {
    auto run = run_runtime([] {
        factory();
        std::string error;
        ASSERT_TRUE(sim::radio::set_factory("none", &error)) << error;
        EXPECT_EQ(sim::flash::secure_start_page(), kFusStart);
        // Removing the stack must also erase its image, not just move the secure start page.
        EXPECT_EQ(sim::flash::contents()[0xCE * kPage], 0xFF) << "no stack left behind";
        Cpu1 c;
        ASSERT_EQ(c.boot_ready(), 0x01);
        // Start the missing stack: refused.
        EXPECT_NE(c.status(kStartWs), 0x00);
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, FusWaitsWhileCpu1BlocksItsFlashOperations) {
    auto run = run_runtime([] {
        factory();
        set_mode(sim::radio::Mode::Fus);
        Cpu1 c;
        ASSERT_EQ(c.boot_ready(), 0x01);
        // Semaphore 6 is how CPU1 keeps CPU2 from flash operations. The delete is still accepted,
        // but nothing is erased and no restart comes until the semaphore is released.
        ASSERT_TRUE(sim::hsem::lock(6, sim::hsem::kCoreCpu1, 0));
        ASSERT_EQ(c.status(kDelete), 0x00);
        run_ms(3000);
        EXPECT_EQ(c.restarts, 0);
        EXPECT_EQ(sim::flash::secure_start_page(), 0xCEu);
        ASSERT_TRUE(sim::hsem::release(6, sim::hsem::kCoreCpu1, 0));
        run_ms(3000);
        EXPECT_EQ(c.restarts, 1);
        EXPECT_EQ(sim::flash::secure_start_page(), kFusStart);
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, StackHoldsCpu1ByPesdUntilToldToUseSemaphore7) {
    auto run = run_runtime([] {
        factory();
        Cpu1 c;
        ASSERT_EQ(c.boot_ready(), 0x00);
        // Announcing an erase makes the stack claim time for itself first: by default it suspends
        // CPU1's flash operations for a few milliseconds and leaves semaphore 7 alone.
        EXPECT_EQ(c.status(kEraseActivity, {1}), 0x00);
        EXPECT_TRUE(sim::flash::operation_suspended());
        EXPECT_FALSE(sim::hsem::is_locked(7));
        run_ms(5);
        EXPECT_FALSE(sim::flash::operation_suspended());
        EXPECT_EQ(c.status(kEraseActivity, {0}), 0x00);
        // From here on the stack holds CPU1 off by taking semaphore 7, not by suspending flash
        // operations, so CPU1 has to take that semaphore before it touches flash.
        EXPECT_EQ(c.status(kFlashControl, {1}), 0x00);
        EXPECT_EQ(c.status(kEraseActivity, {1}), 0x00);
        EXPECT_FALSE(sim::flash::operation_suspended());
        EXPECT_EQ(sim::hsem::owner_core(7), sim::hsem::kCoreCpu2);
        run_ms(5);
        EXPECT_FALSE(sim::hsem::is_locked(7));
        EXPECT_FALSE(sim::hsem::is_locked(6));
    });
    EXPECT_RUN_OK(run);
}

TEST(RadioModel, RunningStackSurvivesOnlyTheVendorsFlashSequence) {
    auto run = run_runtime([] {
        const struct {
            const char* name;
            // The cases add up to this rule: the stack faults if CPU1 erases without the flash
            // semaphore (2), without announcing it, or without semaphore 7 once that control is
            // switched on. Under PESD control, leaving out semaphore 7 does no harm.
            bool flash_semaphore, announced, semaphore7_control, semaphore7, faults;
        } cases[] = {
            {"vendor sequence, PESD", true, true, false, true, false},
            {"PESD, semaphore 7 not tried", true, true, false, false, false},
            {"vendor sequence, semaphore 7", true, true, true, true, false},
            {"semaphore 7 control, 7 not taken", true, true, true, false, true},
            {"without the flash semaphore", false, true, false, true, true},
            {"erase not announced", true, false, false, true, true},
        };
        for(const auto& k : cases) {
            factory();
            // boot() also resets the semaphores, so a lock taken in one case is gone in the next.
            Cpu1 c;
            ASSERT_EQ(c.boot_ready(), 0x00);
            if(k.semaphore7_control) {
                ASSERT_EQ(c.status(kFlashControl, {1}), 0x00);
            }
            if(k.flash_semaphore) {
                ASSERT_TRUE(sim::hsem::lock(2, sim::hsem::kCoreCpu1, 0));
            }
            if(k.announced) {
                ASSERT_EQ(c.status(kEraseActivity, {1}), 0x00);
            }
            run_ms(5); // the stack's hold is over
            if(k.semaphore7) {
                ASSERT_TRUE(sim::hsem::lock(7, sim::hsem::kCoreCpu1, 0)) << k.name;
            }
            // The flash controller unlocks only when both keys are written, in this order.
            sim::flash::write_keyr(0x45670123u);
            sim::flash::write_keyr(0xCDEF89ABu);
            // Bit 1 selects page erase and the page number starts at bit 3, so page 10 gives 0x52.
            // The erase begins with the second write, which adds the start bit, 16.
            const uint32_t erase_page_10 = 1u << 1 | 10u << 3;
            sim::flash::write_cr(erase_page_10);
            sim::flash::write_cr(erase_page_10 | 1u << 16);
            run_ms(30);
            // The fault record at the start of SRAM2a tells whether the stack survived: present
            // means it stopped.
            EXPECT_EQ(rd32(kSram2a) == 0x1170FD0Fu, k.faults) << k.name;
        }
    });
    EXPECT_RUN_OK(run);
}

// Image files ----------------------------------------------------------------------------

TEST(RadioImage, FooterDecidesWhatIsAnImage) {
    using sim::radio::ImageError;
    struct Case {
        const char* name;
        void (*change)(std::vector<uint8_t>&);
        ImageError error;
    };
    // A footer whose constants, kind, page count or alignment are wrong is no image at all:
    // NotFound. If the footer holds but the contents no longer match it, the image is Corrupt. The
    // FUS image case falls into the second group, because changing the kind word also breaks the
    // check over the contents.
    const Case cases[] = {
        {"as made", [](std::vector<uint8_t>&) {}, ImageError::None},
        {"trailer magic", [](std::vector<uint8_t>& f) { put(f, 4, 0xD3A12C5Fu); }, ImageError::NotFound},
        {"first constant", [](std::vector<uint8_t>& f) { put(f, 20, 0); }, ImageError::NotFound},
        {"third constant", [](std::vector<uint8_t>& f) { put(f, 12, 0xFFFF5741u); }, ImageError::NotFound},
        {"unknown kind", [](std::vector<uint8_t>& f) { put(f, 88, 0x12345678u); }, ImageError::NotFound},
        {"page count", [](std::vector<uint8_t>& f) { put(f, 96, 0x0F0AFF02u); }, ImageError::NotFound},
        {"not whole words", [](std::vector<uint8_t>& f) { f.insert(f.begin(), 0); }, ImageError::NotFound},
        {"a byte of the body", [](std::vector<uint8_t>& f) { f[100] ^= 1; }, ImageError::Corrupt},
        {"its version", [](std::vector<uint8_t>& f) { put(f, 92, 0x01120000u); }, ImageError::Corrupt},
        {"a FUS image", [](std::vector<uint8_t>& f) { put(f, 88, 0x32279221u); }, ImageError::Corrupt},
        {"too short", [](std::vector<uint8_t>& f) { f.erase(f.begin(), f.end() - 100); }, ImageError::NotFound},
    };
    for(const Case& k : cases) {
        // 8200 bytes fill two pages and 8 bytes of a third. The page count of 2 written by one of
        // the cases is therefore wrong.
        auto image = sim::radio::make_stack_image({1, 17, 3, 0, 2}, 1, 2 * 4096 + 8);
        k.change(image);
        sim::radio::ImageInfo info;
        EXPECT_EQ(sim::radio::read_image(image, &info), k.error) << k.name;
    }
    // A footer written here from the facts, with an opaque signature block.
    std::vector<uint8_t> f(3 * 4096 + 104, 0x77);
    put(f, 104, 0x040104CDu);
    put(f, 100, 0xABCDABCDu);
    put(f, 96, 0x0F0A0204u);
    put(f, 92, 0x01180003u);
    put(f, 88, 0xB10C8B99u);
    put(f, 20, 0x12341234u);
    put(f, 16, 0xABCDABCDu);
    put(f, 12, 0xFFFF5740u);
    put(f, 8, 0x22110045u);
    put(f, 4, 0xD3A12C5Eu);
    sim::radio::ImageInfo info;
    ASSERT_EQ(sim::radio::read_image(f, &info), ImageError::None);
    EXPECT_TRUE(info.nvm());
    EXPECT_EQ(info.version, (sim::radio::StackVersion{1, 24, 0, 0, 3}));
    // Four image pages plus four for the new format's stored data.
    EXPECT_EQ(info.footprint(), 8u);
    // Without the test signature the signature block is taken as it is, which is why this filler
    // body isn't reported as corrupt.
    EXPECT_FALSE(info.test_stack);
    put(f, 88, 0x32279221u);
    put(f, 8, 0x200000FFu);
    // The footer is still well formed, so the image is found, but its kind is FUS. NotStack can be
    // reached here because no test checksum gets in the way first.
    EXPECT_EQ(sim::radio::read_image(f, &info), ImageError::NotStack);
}

TEST(RadioImage, StateFileIsJson) {
    auto run = run_runtime([] {
        factory();
        std::string error;
        EXPECT_TRUE(sim::radio::load_state_json(
            "{\"mode\":\"fus\",\"fus_version\":\"1.2.0\",\"stack_version\":\"1.17.3\",\"stack_type\":\"f\\u0075ll\","
            "\"stack_pages\":47.0}",
            &error))
            << error;
        // Numbers are judged by value: 47.0 counts as a whole number, while 47.5 is among the
        // refused inputs below. The escaped letter in the stack type has to be decoded as well, to
        // give "full", type 1.
        EXPECT_EQ(sim::radio::state().stack_pages, 47u);
        EXPECT_EQ(sim::radio::state().stack_type, 1u);
        EXPECT_TRUE(sim::radio::load_state_json("{\"mode\":\"wireless-stack\",\"stack_version\":\"1.13.0\","
                                                "\"stack_type\":\"0x10\",\"fus_used\":false}",
                                                &error))
            << error;
        EXPECT_EQ(sim::radio::state().stack_type, 0x10u);
        // A page count left out of the file isn't carried over from the 47 loaded before; it is
        // taken from the secure area, 244 - 206 = 38.
        EXPECT_EQ(sim::radio::state().stack_pages, 0xF4u - 0xCEu);
        for(const char* bad : {"{\"mode\":\"both\"}", "{\"stack_type\":\"fancy\",\"stack_version\":\"1.2.3\"}",
                               "{\"stack_pages\":47.5,\"stack_version\":\"1.2.3\"}", "{\"colour\":1}", "[1]",
                               "{\"mode\":\"fus\",", "{\"fus_used\":\"yes\"}"}) {
            const std::string why = sim::radio::check_state_json(bad);
            EXPECT_FALSE(why.empty()) << bad;
            // The reason has to fit on one line.
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        }
        const std::string saved = sim::radio::save_state_json();
        // What the model saves must pass its own check, or a saved device could not be loaded on
        // its next boot.
        EXPECT_TRUE(sim::radio::check_state_json(saved).empty()) << saved;
        EXPECT_TRUE(sim::radio::check_state_json(sim::radio::factory_state_json()).empty());
    });
    EXPECT_RUN_OK(run);
}
