// libFuzzer target for what the radio core says over the mailbox: the device information
// table, its system events (ready, error, NVM update and any other) and its answers to the
// system commands. A CPU2 of the target's own follows the transport as the chip does
// (commands in the command buffer, answered from its byte 0; queue fields pointing at list
// heads; events in pool buffers that come back through the free-buffer queue, FUS's ready
// event in a buffer of its own that does not) and takes every word it says from the input. The radio link runs as the update worker uses
// it: start and version report, the mode switches, the FUS state query, stack delete and
// install and the wait for the operation.
//
// Input: 52 bytes of device information table (the FUS layout when it starts with FUS's
// keyword, else the stack's); the ready event's response byte; a count of
// further events (low 3 bits), each a 16-bit sub-code, a length N and N bytes; then one
// answer per command as CPU2 receives them: a flags byte (bit 0: a packet type other than a
// response, bit 1: the length byte N + 4 instead of the right one, bit 2: another opcode),
// the status, a length N and N data bytes. Commands past the input are answered with
// status 0 and a 0 byte (FUS idle, no error).
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

#include "ble_glue.h"
#include "ble_tl_layout.h"
#include "core/kernel.h"
#include "flash.h"
#include "fuzz_input.h"
#include "ipcc.h"
#include "ll/ll_memory.h"
#include "radio.h"
#include "runtime_fuzz_main.h"
#include "tovi_hal_bt.h"
#include "tovi_hal_flash.h"
#include "vcpu.h"

using fuzz_runtime::fail;
namespace {

uint8_t* mem(uint32_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

uint32_t read32(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, mem(address), 4);
    return v;
}

void write32(uint32_t address, uint32_t v) {
    std::memcpy(mem(address), &v, 4);
}

// A queue field holds the address of a list head; packets link through their 8-byte header.
bool list_ready(uint32_t head) {
    return head && read32(head) != 0;
}

void list_insert_tail(uint32_t head, uint32_t node) {
    uint32_t last = read32(head + 4);
    write32(node, head);
    write32(node + 4, last);
    write32(last, node);
    write32(head + 4, node);
}

bool list_remove_head(uint32_t head, uint32_t* node) {
    uint32_t first = read32(head);
    if(first == head) return false;
    uint32_t next = read32(first);
    write32(head, next);
    write32(next + 4, head);
    *node = first;
    return true;
}

// The ready values that come from FUS, whose buffer is not given back.
bool from_fus(uint8_t ready) {
    return ready == BLE_TL_READY_FUS_FW_RUNNING || ready == BLE_TL_READY_NVM_BACKUP_RUNNING ||
           ready == BLE_TL_READY_NVM_RESTORE_RUNNING;
}

constexpr uint32_t kChannelSystem = 1u << (BLE_TL_CHANNEL_SYSTEM - 1);
constexpr uint32_t kChannelMm = 1u << (BLE_TL_CHANNEL_MM - 1);
constexpr uint64_t kAnswerCycles = 50 * vcpu::kCoreHz / 1'000'000; // 50 us

class HostileCpu2 {
public:
    fuzz_input::Bytes in;

    void attach() {
        sim::ipcc::set_listener({
            [this](uint32_t channels) {
                if(channels & kChannelSystem) later([this] { answer_command(); });
                if(channels & kChannelMm) later([this] { take_back_buffers(); });
            },
            [this](uint32_t channels) {
                if(channels & kChannelSystem) flush_events();
            },
        });
    }

    void send_event(uint16_t subevent, const uint8_t* data, size_t size) {
        std::vector<uint8_t> body{BLE_TL_TYPE_SYS_EVT, BLE_TL_EVT_VENDOR, static_cast<uint8_t>(size + 2),
                                  static_cast<uint8_t>(subevent), static_cast<uint8_t>(subevent >> 8)};
        body.insert(body.end(), data, data + size);
        held_.push_back(std::move(body));
        flush_events();
    }

    // What is still out when the link stops: for the finding's report.
    void report() const {
        std::fprintf(stderr, "the target's CPU2 holds %zu event(s); %zu of %zu pool buffers are back\n", held_.size(),
                     free_.size(), pool_buffers_);
    }

    // Everything said has been taken, and every pool buffer is back.
    bool quiet() const { return held_.empty() && (!carved_ || free_.size() == pool_buffers_); }

    void write_device_info(const uint8_t info[BLE_TL_DEVICE_INFO_SIZE]) {
        const uint32_t table = read32(BLE_TL_SRAM2A_BASE);
        if(table) std::memcpy(mem(table), info, BLE_TL_DEVICE_INFO_SIZE);
    }

private:
    void later(std::function<void()> action) { vcpu::schedule_in(kAnswerCycles, std::move(action)); }
    uint32_t ref(uint32_t index) const { return read32(BLE_TL_SRAM2A_BASE + index * 4); }

    void answer_command() {
        const uint32_t table = ref(3);
        const uint32_t buffer = table ? read32(table) : 0;
        if(!buffer) return;
        uint8_t* p = mem(buffer);
        uint16_t opcode = static_cast<uint16_t>(p[BLE_TL_CMD_OPCODE] | p[BLE_TL_CMD_OPCODE + 1] << 8);
        const uint8_t flags = in.u8();
        if(flags & 4) opcode ^= 0x5A5A;
        const uint8_t status = in.u8();
        uint8_t data[250] = {};
        const uint8_t n = std::min<uint8_t>(in.u8(1), sizeof data);
        in.take(data, n);
        // The answer from byte 0, over the header.
        p[BLE_TL_RSP_TYPE] = (flags & 1) ? BLE_TL_TYPE_SYS_EVT : BLE_TL_TYPE_SYS_RSP;
        p[BLE_TL_RSP_EVT_CODE] = BLE_TL_EVT_CMD_COMPLETE;
        p[BLE_TL_RSP_PLEN] = static_cast<uint8_t>((flags & 2) ? n : BLE_TL_RSP_MIN_PLEN + n);
        p[BLE_TL_RSP_NCMD] = 1;
        p[BLE_TL_RSP_OPCODE] = static_cast<uint8_t>(opcode);
        p[BLE_TL_RSP_OPCODE + 1] = static_cast<uint8_t>(opcode >> 8);
        p[BLE_TL_RSP_STATUS] = status;
        std::memcpy(p + BLE_TL_RSP_DATA, data, n);
        sim::ipcc::c2_clear(kChannelSystem);
    }

    void carve_pool() {
        if(carved_) return;
        const uint32_t table = ref(4);
        if(!table) return;
        const uint32_t pool = read32(table + 8), size = read32(table + 12);
        if(!pool || !size) return;
        for(uint32_t off = 0; off + BLE_TL_EVT_BUFFER_SIZE <= size; off += BLE_TL_POOL_BUFFER_STRIDE)
            free_.push_back(pool + off);
        pool_buffers_ = free_.size();
        carved_ = true;
    }

    void flush_events() {
        if(held_.empty() || (sim::ipcc::c2_to_c1_flags() & kChannelSystem)) return;
        const uint32_t table = ref(3);
        const uint32_t queue = table ? read32(table + 4) : 0;
        if(!list_ready(queue)) return;
        carve_pool();
        bool any = false, fus_buffer_placed = false;
        while(!held_.empty()) {
            const std::vector<uint8_t>& body = held_.front();
            const bool fus_ready = body[3] == 0x00 && body[4] == 0x92 && body.size() > 5 && from_fus(body[5]);
            uint32_t buffer;
            if(fus_ready) {
                // FUS has one such buffer: a second ready event waits until this core took
                // the first (linked in twice, it would cut the list short).
                if(fus_buffer_placed) break;
                fus_buffer_placed = true;
                buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fus_ready_buffer_));
            } else if(!free_.empty()) {
                buffer = free_.back();
                free_.pop_back();
            } else {
                break;
            }
            std::memcpy(mem(buffer) + BLE_TL_PKT_TYPE, body.data(), body.size());
            list_insert_tail(queue, buffer);
            held_.pop_front();
            any = true;
        }
        if(any) sim::ipcc::c2_set(kChannelSystem);
    }

    void take_back_buffers() {
        const uint32_t table = ref(4);
        const uint32_t queue = table ? read32(table + 16) : 0;
        uint32_t buffer;
        if(list_ready(queue)) {
            while(list_remove_head(queue, &buffer)) {
                if(buffer == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fus_ready_buffer_)))
                    fail("FUS's ready buffer came back");
                free_.push_back(buffer);
            }
        }
        sim::ipcc::c2_clear(kChannelMm);
        flush_events();
    }

    // FUS's own, outside the pool: in CPU2's secure part at the top of SRAM2b.
    uint8_t* fus_ready_buffer_ = mem(LL_SRAM2B_BASE + LL_SRAM2B_SIZE - 512);
    std::deque<std::vector<uint8_t>> held_;
    std::vector<uint32_t> free_;
    size_t pool_buffers_ = 0;
    bool carved_ = false;
};

HostileCpu2 cpu2;

void settle() {
    for(int i = 0; i < 200 && !cpu2.quiet(); i++) tovi_delay_ms(1);
    if(!cpu2.quiet()) {
        cpu2.report();
        fail("the radio link stopped taking events");
    }
}

void say_ready(uint8_t response) {
    cpu2.send_event(BLE_TL_SUBEVT_READY, &response, 1);
}

void setup() {
    // The radio core model stays silent; the target's CPU2 speaks in its place.
    sim::radio::set_answering(false);
    tovi_hal_flash_init();
    tovi_hal_bt_init();
    cpu2.attach();
    say_ready(1);
    settle();
    if(!ble_glue_wait_for_c2_start(1000)) fail("the radio link did not start");
}

int one_input(const uint8_t* data, size_t size) {
    cpu2.in = fuzz_input::Bytes(data, size);
    uint8_t info[BLE_TL_DEVICE_INFO_SIZE] = {};
    cpu2.in.take(info, sizeof info);
    cpu2.write_device_info(info);
    // Every input starts from FUS running, then the input's own ready event.
    say_ready(1);
    say_ready(cpu2.in.u8(1));
    for(uint8_t events = cpu2.in.u8() & 7; events > 0; events--) {
        const uint16_t subevent = cpu2.in.u16(BLE_TL_SUBEVT_ERROR);
        uint8_t payload[250] = {};
        const uint8_t length = cpu2.in.u8();
        const size_t n = cpu2.in.take(payload, length > sizeof payload ? sizeof payload : length);
        cpu2.send_event(subevent, payload, n);
    }
    settle();

    fuzz_runtime::HeapBalance balance;
    if(!ble_glue_wait_for_c2_start(100)) fail("the started link was not seen as started");
    const BleGlueC2Info* c2 = ble_glue_get_c2_info();
    if(strnlen(c2->StackTypeString, sizeof c2->StackTypeString) == sizeof c2->StackTypeString)
        fail("an unterminated stack type string");
    if(c2->mode == BleGlueC2ModeFUS) {
        (void)ble_glue_fus_get_status();
        (void)ble_glue_force_c2_mode(BleGlueC2ModeStack);
        (void)ble_glue_fus_stack_delete();
        (void)ble_glue_fus_stack_install(0x08080000u, 0);
        (void)ble_glue_fus_wait_operation();
    } else if(c2->mode == BleGlueC2ModeStack) {
        (void)ble_glue_force_c2_mode(BleGlueC2ModeFUS);
    } else {
        fail("a mode the ready event cannot give");
    }
    settle();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return fuzz_runtime::run(argc, argv, {setup, one_input});
}
