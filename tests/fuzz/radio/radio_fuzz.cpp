// libFuzzer target for what the radio core says over the mailbox: the device information
// table, its system events (ready, error, NVM update and any other) and its answers to the
// system commands. A CPU2 of the target's own follows the transport (commands in the
// command buffer, events in pool buffers that come back through the free-buffer queue) and
// takes every word it says from the input. The radio link runs as the update worker uses
// it: start and version report, the mode switches, the FUS state query, stack delete and
// install and the wait for the operation.
//
// Input: 32 bytes of device information table; the ready event's response byte; a count of
// further events (low 3 bits), each a 16-bit sub-code, a length N and N bytes; then one
// answer per command as CPU2 receives them: a flags byte (bit 0: a packet type other than a
// response, bit 1: the length byte N + 4 instead of the right one, bit 2: another opcode),
// the status, a length N and N data bytes. Commands past the input are answered with
// status 0 and a 0 byte (FUS idle, no error).
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "ble_glue.h"
#include "ble_tl_layout.h"
#include "core/kernel.h"
#include "flash.h"
#include "fuzz_input.h"
#include "ipcc.h"
#include "mailbox_lists.h"
#include "radio.h"
#include "runtime_fuzz_main.h"
#include "tovi_hal_bt.h"
#include "tovi_hal_flash.h"
#include "vcpu.h"

using fuzz_runtime::fail;
using namespace sim::mailbox;

namespace {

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

    // Everything said has been taken, and every buffer is back.
    bool quiet() const { return held_.empty() && (!carved_ || free_.size() == pool_buffers_); }

    void write_device_info(const uint8_t info[sizeof(BleTlDeviceInfoTable)]) {
        const uint32_t table = read32(BLE_TL_SRAM2A_BASE);
        if(table) std::memcpy(mem(table), info, sizeof(BleTlDeviceInfoTable));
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
        p[BLE_TL_PKT_TYPE] = (flags & 1) ? BLE_TL_TYPE_SYS_EVT : BLE_TL_TYPE_SYS_RSP;
        p[BLE_TL_EVT_CODE] = BLE_TL_EVT_CMD_COMPLETE;
        p[BLE_TL_EVT_PLEN] = static_cast<uint8_t>((flags & 2) ? n : BLE_TL_CC_DATA + n);
        uint8_t* cc = p + BLE_TL_EVT_PAYLOAD;
        cc[0] = 1;
        cc[BLE_TL_CC_OPCODE] = static_cast<uint8_t>(opcode);
        cc[BLE_TL_CC_OPCODE + 1] = static_cast<uint8_t>(opcode >> 8);
        cc[BLE_TL_CC_STATUS] = status;
        std::memcpy(cc + BLE_TL_CC_DATA, data, n);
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
        if(!table || !list_ready(table + 4)) return;
        carve_pool();
        bool any = false;
        while(!held_.empty() && !free_.empty()) {
            const uint32_t buffer = free_.back();
            free_.pop_back();
            std::memcpy(mem(buffer) + BLE_TL_PKT_TYPE, held_.front().data(), held_.front().size());
            list_insert_tail(table + 4, buffer);
            held_.pop_front();
            any = true;
        }
        if(any) sim::ipcc::c2_set(kChannelSystem);
    }

    void take_back_buffers() {
        const uint32_t table = ref(4);
        uint32_t buffer;
        if(table && list_ready(table + 16))
            while(list_remove_head(table + 16, &buffer)) free_.push_back(buffer);
        sim::ipcc::c2_clear(kChannelMm);
        flush_events();
    }

    std::deque<std::vector<uint8_t>> held_;
    std::vector<uint32_t> free_;
    size_t pool_buffers_ = 0;
    bool carved_ = false;
};

HostileCpu2 cpu2;

void settle() {
    for(int i = 0; i < 200 && !cpu2.quiet(); i++) tovi_delay_ms(1);
    if(!cpu2.quiet()) fail("the radio link stopped taking events");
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
    uint8_t info[sizeof(BleTlDeviceInfoTable)] = {};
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
