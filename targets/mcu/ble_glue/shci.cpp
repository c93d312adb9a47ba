/*
 * Sends system commands to CPU2 and reads their answers, and carries its events from interrupt
 * context to a thread. Each command goes through shci_send, which fills the one shared buffer,
 * sends it and checks the answer in place. Events take another path: the interrupt side queues a
 * packet pointer and notifies, and the two proc functions later empty the queues and release the
 * buffers. shci_init must run first, as it sets the buffer, the send function and the callbacks
 * they depend on.
 */
#include "shci.h"

#include <string.h>

#include "ble_tl.h"
#include "core/check.h"
#include "core/critical.h"

#define SHCI_EVENT_QUEUE_SIZE 8u

// Filled by shci_register_io_bus, so commands pass through whatever send function that hook
// installs.
static tSHciIO shci_io;
static SHCI_UserEvtRxCallBack_t shci_user_event_callback = 0;
static SHCI_TL_HciInitConf_t shci_conf;

// Events moved out of the shared queue, waiting for the event thread.
typedef struct {
    // A ring of packet pointers: the oldest is at head, and count tells full from empty. The
    // packets themselves stay in the transport's buffers.
    uint8_t* packets[SHCI_EVENT_QUEUE_SIZE];
    uint32_t head;
    uint32_t count;
} ShciEventQueue;

static ShciEventQueue shci_events;
static ShciEventQueue hci_events;

static void shci_queue_push(ShciEventQueue* queue, uint8_t* packet) {
    // A ninth waiting event fails the check, so the event thread must keep up with CPU2.
    tovi_check(queue->count < SHCI_EVENT_QUEUE_SIZE);
    // The free slot wraps round: with head 6 and count 3, the packet goes to (6 + 3) % 8 = 1.
    queue->packets[(queue->head + queue->count) % SHCI_EVENT_QUEUE_SIZE] = packet;
    queue->count++;
}

// Returns null when the queue is empty. The critical section keeps a push from an interrupt from
// landing between the reads and writes of head and count.
static uint8_t* shci_queue_pop(ShciEventQueue* queue) {
    uint8_t* packet = 0;
    TOVI_CRITICAL_ENTER();
    if(queue->count) {
        packet = queue->packets[queue->head];
        queue->head = (queue->head + 1) % SHCI_EVENT_QUEUE_SIZE;
        queue->count--;
    }
    TOVI_CRITICAL_EXIT();
    return packet;
}

// Interrupt context: an event from CPU2.
static void shci_user_event_received(uint8_t* packet) {
    // Queued before the notification, so a thread that wakes at once finds the packet.
    shci_queue_push(&shci_events, packet);
    shci_notify_asynch_evt(packet);
}

// Nothing to do: shci_send reads the answer itself once Send returns.
static void shci_command_answered(uint8_t* packet) {
    (void)packet;
}

static void hci_event_received(uint8_t* packet) {
    shci_queue_push(&hci_events, packet);
    hci_notify_asynch_evt(packet);
}

void shci_init(SHCI_UserEvtRxCallBack_t user_event_callback, const SHCI_TL_HciInitConf_t* conf) {
    shci_user_event_callback = user_event_callback;
    shci_conf = *conf;
    // The queues are emptied before the transport gets its callbacks, because events may be pushed
    // from then on.
    memset(&shci_events, 0, sizeof(shci_events));
    memset(&hci_events, 0, sizeof(hci_events));
    shci_register_io_bus(&shci_io);
    // May live on the stack because TL_SYS_Init copies it. TL_Init must already have run, since
    // that call works on the shared tables.
    TL_SYS_InitConf_t sys_conf = {conf->p_cmdbuffer, shci_command_answered, shci_user_event_received};
    shci_io.Init(&sys_conf);
    TL_BLE_Init(hci_event_received);
    // Called without a null check, here and around each command, so the configuration must supply
    // this callback.
    shci_conf.StatusNotCallBack(SHCI_TL_CmdAvailable);
}

// Loops until the queue is empty, as several events may share one wake-up. The user callback runs
// outside the critical section, and a nonzero result means the buffer can be released. With no
// callback each buffer is released.
void shci_user_evt_proc(void) {
    uint8_t* packet;
    while((packet = shci_queue_pop(&shci_events)) != 0) {
        // The callback keeps the buffers CPU2 must not get back (FUS's ready event).
        if(!shci_user_event_callback || shci_user_event_callback(packet)) TL_MM_EvtDone(packet);
    }
}

// BLE events are not interpreted; their buffers are only returned so that CPU2 does not run out.
void hci_user_evt_proc(void) {
    uint8_t* packet;
    while((packet = shci_queue_pop(&hci_events)) != 0) TL_MM_EvtDone(packet);
}

// One command in flight. CPU2 answers from byte 0 of the same buffer, over the header:
// type, event code, length, number of commands, opcode, status, data.
static uint8_t shci_send(uint16_t opcode, const uint8_t* payload, uint8_t length, uint8_t* data, uint8_t data_size) {
    // Busy is reported before the buffer is touched and Available only after the answer has been
    // copied out, because command and answer share it. Only one caller may be between the two.
    shci_conf.StatusNotCallBack(SHCI_TL_CmdBusy);
    uint8_t* buffer = shci_conf.p_cmdbuffer;
    // The opcode goes low byte first: 0xFC52 is stored as 0x52, 0xFC.
    buffer[BLE_TL_CMD_OPCODE] = (uint8_t)opcode;
    buffer[BLE_TL_CMD_OPCODE + 1] = (uint8_t)(opcode >> 8);
    buffer[BLE_TL_CMD_PLEN] = length;
    // The largest length, 255, ends at 12 + 255 = 267, exactly the size of the command buffer.
    if(length) memcpy(buffer + BLE_TL_CMD_PAYLOAD, payload, length);
    shci_io.Send(buffer, (uint16_t)(BLE_TL_CMD_PAYLOAD + length));

    // Stays the result when the answer fails the checks below. The transport zeroes the first 8
    // bytes before sending, so an unanswered buffer fails the type test.
    uint8_t status = SHCI_FUS_CMD_NOT_SUPPORTED;
    const uint8_t answer_length = buffer[BLE_TL_RSP_PLEN];
    const uint16_t answered = (uint16_t)(buffer[BLE_TL_RSP_OPCODE] | buffer[BLE_TL_RSP_OPCODE + 1] << 8);
    // The opcode must match as well, so an answer to some other command is not accepted. The
    // minimum length of 4 covers the command count, two opcode bytes and the status, and keeps the
    // subtraction below from wrapping.
    if(buffer[BLE_TL_RSP_TYPE] == BLE_TL_TYPE_SYS_RSP && buffer[BLE_TL_RSP_EVT_CODE] == BLE_TL_EVT_CMD_COMPLETE &&
       answered == opcode && answer_length >= BLE_TL_RSP_MIN_PLEN) {
        status = buffer[BLE_TL_RSP_STATUS];
        uint8_t available = (uint8_t)(answer_length - BLE_TL_RSP_MIN_PLEN);
        // Copies the smaller of what arrived and what fits: a length of 5 leaves 5 - 4 = 1 data
        // byte. When fewer bytes arrive, the rest of data keeps the caller's values.
        if(data) memcpy(data, buffer + BLE_TL_RSP_DATA, available < data_size ? available : data_size);
    }
    shci_conf.StatusNotCallBack(SHCI_TL_CmdAvailable);
    return status;
}

// Copying bytes avoids any alignment demand on the table address.
static uint32_t shci_info_word(const uint8_t* table, uint32_t offset) {
    uint32_t value;
    memcpy(&value, table + offset, sizeof(value));
    return value;
}

// The table has FUS's layout when it starts with FUS's keyword, else the stack's.
SHCI_CmdStatus_t SHCI_GetWirelessFwInfo(WirelessFwInfo_t* info) {
    const uint8_t* table = TL_DeviceInfoTable();
    uint32_t version, memory, fus, fus_memory;
    uint8_t stack_type;
    if(shci_info_word(table, BLE_TL_INFO_FUS_KEYWORD) == BLE_TL_INFO_FUS_KEYWORD_VALUE) {
        version = shci_info_word(table, BLE_TL_INFO_FUS_STACK_VERSION);
        memory = shci_info_word(table, BLE_TL_INFO_FUS_STACK_MEMORY);
        stack_type = table[BLE_TL_INFO_FUS_STACK_TYPE];
        fus = shci_info_word(table, BLE_TL_INFO_FUS_VERSION);
        fus_memory = shci_info_word(table, BLE_TL_INFO_FUS_MEMORY);
    } else {
        version = shci_info_word(table, BLE_TL_INFO_STACK_VERSION);
        memory = shci_info_word(table, BLE_TL_INFO_STACK_MEMORY);
        // The cast keeps bits 7-0, where the stack type is.
        stack_type = (uint8_t)shci_info_word(table, BLE_TL_INFO_STACK_INFO);
        fus = shci_info_word(table, BLE_TL_INFO_STACK_FUS_VERSION);
        fus_memory = shci_info_word(table, BLE_TL_INFO_STACK_FUS_MEMORY);
    }
    // Three whole bytes, then two 4-bit fields: 0x010D0052 unpacks to major 1, minor 13, sub 0,
    // branch 5, release type 2.
    info->VersionMajor = (uint8_t)(version >> 24);
    info->VersionMinor = (uint8_t)(version >> 16);
    info->VersionSub = (uint8_t)(version >> 8);
    info->VersionBranch = (uint8_t)((version >> 4) & 0xF);
    info->VersionReleaseType = (uint8_t)(version & 0xF);
    info->MemorySizeSram2B = (uint8_t)(memory >> 24);
    info->MemorySizeSram2A = (uint8_t)(memory >> 16);
    info->MemorySizeSram1 = (uint8_t)(memory >> 8);
    info->MemorySizeFlash = (uint8_t)memory;
    info->StackType = stack_type;
    info->FusVersionMajor = (uint8_t)(fus >> 24);
    info->FusVersionMinor = (uint8_t)(fus >> 16);
    info->FusVersionSub = (uint8_t)(fus >> 8);
    info->FusMemorySizeSram2B = (uint8_t)(fus_memory >> 24);
    info->FusMemorySizeSram2A = (uint8_t)(fus_memory >> 16);
    // Bits 15-8 of this word are not reported; the structure has no FUS field for SRAM1.
    info->FusMemorySizeFlash = (uint8_t)fus_memory;
    return SHCI_Success;
}

// FUS puts its state in the answer's status byte, so the return value is a state, not a success
// flag. The error code is the first data byte, or 0 if none came. error_code may be null.
uint8_t SHCI_C2_FUS_GetState(uint8_t* error_code) {
    uint8_t error = 0;
    uint8_t state = shci_send(BLE_TL_OPCODE_FUS_GET_STATE, 0, 0, &error, 1);
    if(error_code) *error_code = error;
    return state;
}

SHCI_CmdStatus_t SHCI_C2_FUS_FwDelete(void) {
    return (SHCI_CmdStatus_t)shci_send(BLE_TL_OPCODE_FUS_FW_DELETE, 0, 0, 0, 0);
}

SHCI_CmdStatus_t SHCI_C2_FUS_FwUpgrade(uint32_t source_address, uint32_t destination_address) {
    uint8_t payload[8];
    // Source goes in bytes 0-3 and destination in bytes 4-7, in the CPU's own byte order.
    memcpy(payload, &source_address, 4);
    memcpy(payload + 4, &destination_address, 4);
    // FUS ignores both addresses: it finds the image by its footer below its secure area.
    return (SHCI_CmdStatus_t)shci_send(BLE_TL_OPCODE_FUS_FW_UPGRADE, payload, 8, 0, 0);
}

SHCI_CmdStatus_t SHCI_C2_FUS_StartWs(void) {
    return (SHCI_CmdStatus_t)shci_send(BLE_TL_OPCODE_FUS_START_WS, 0, 0, 0, 0);
}

// The enum is narrowed to a byte first, because the payload is exactly one byte long.
SHCI_CmdStatus_t SHCI_C2_FLASH_EraseActivity(SHCI_EraseActivity_t activity) {
    uint8_t payload = (uint8_t)activity;
    return (SHCI_CmdStatus_t)shci_send(BLE_TL_OPCODE_FLASH_ERASE_ACTIVITY, &payload, 1, 0, 0);
}

SHCI_CmdStatus_t SHCI_C2_SetSystemClock(uint8_t clock_change) {
    return (SHCI_CmdStatus_t)shci_send(BLE_TL_OPCODE_SET_SYSTEM_CLOCK, &clock_change, 1, 0, 0);
}
