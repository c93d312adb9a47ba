/*
 * Builds the shared tables and list heads through which the two cores exchange packets, and moves
 * event buffers out of and back into those lists. TL_Init comes first, because the other setup
 * calls write into the tables it has cleared and linked. Afterwards the notification functions
 * unlink incoming packets and pass each to a registered callback, or give it straight back.
 * Returned buffers wait in a small array until the memory-manager channel is free, then join the
 * free queue together.
 */
#include "ble_tl.h"

#include <string.h>

#include "core/check.h"
#include "core/critical.h"
#include "hw_ipcc.h"
#include "ll/ll_flash.h"
#include "ll/ll_memory.h"

static uint8_t* tl_address(uint32_t address) {
    return (uint8_t*)(uintptr_t)address;
}

// Keeps only the low 32 bits, so a pointer survives the round trip through tl_address only if it
// lies below 4 GB.
static uint32_t tl_device_address(const void* pointer) {
    return (uint32_t)(uintptr_t)pointer;
}

// Where CPU2 looks for the reference table; the image's tables follow it.
static uint32_t tl_tables = BLE_TL_SRAM2A_BASE;

static BleTlRefTable* tl_ref_table(void) {
    return (BleTlRefTable*)tl_address(tl_tables + BLE_TL_REF_TABLE_OFFSET);
}

static BleTlSysTable* tl_sys_table(void) {
    return (BleTlSysTable*)tl_address(tl_tables + BLE_TL_SYS_TABLE_OFFSET);
}

static BleTlMemManagerTable* tl_mm_table(void) {
    return (BleTlMemManagerTable*)tl_address(tl_tables + BLE_TL_MM_TABLE_OFFSET);
}

static BleTlBleTable* tl_ble_table(void) {
    return (BleTlBleTable*)tl_address(tl_tables + BLE_TL_BLE_TABLE_OFFSET);
}

static BleTlTracesTable* tl_traces_table(void) {
    return (BleTlTracesTable*)tl_address(tl_tables + BLE_TL_TRACES_TABLE_OFFSET);
}

// Shared circular lists ------------------------------------------------------------------

static BleTlListNode* tl_node(uint32_t address) {
    return (BleTlListNode*)tl_address(address);
}

// A queue field of a table: the address of its list head.
static BleTlListNode* tl_queue(uint32_t field) {
    return tl_node(field);
}

// An empty list is a head linked to itself both ways, so insertion needs no special case.
static void tl_list_init(BleTlListNode* head) {
    head->next = tl_device_address(head);
    head->prev = tl_device_address(head);
}

// The old tail is reached through head->prev, so that field must be overwritten last. In an empty
// list head->prev is the head itself, and the third write then sets head->next to the new node.
static void tl_list_insert_tail(BleTlListNode* head, uint32_t node) {
    uint32_t head_address = tl_device_address(head);
    tl_node(node)->next = head_address;
    tl_node(node)->prev = head->prev;
    tl_node(head->prev)->next = node;
    head->prev = node;
}

// Returns false on an empty list and leaves *node unset. Removing the last node makes the head
// point to itself again. The removed node keeps its old links, which the next insertion
// overwrites.
static bool tl_list_remove_head(BleTlListNode* head, uint32_t* node) {
    uint32_t first = head->next;
    if(first == tl_device_address(head)) return false;
    head->next = tl_node(first)->next;
    tl_node(head->next)->prev = tl_device_address(head);
    *node = first;
    return true;
}

// Buffers to give back to CPU2 ----------------------------------------------------------

#define TL_PENDING_MAX 16u

// Device addresses of buffers already read but not yet linked into the free queue.
static uint32_t tl_pending_free[TL_PENDING_MAX];
static uint32_t tl_pending_free_count = 0;
static TL_MM_Config_t tl_mm_config;
static TL_SYS_InitConf_t tl_sys_conf;
static void (*tl_ble_event_callback)(uint8_t* packet) = 0;

// The option field counts 4-byte units: a value of 0x10 gives 0x20030000 + 0x10 * 4 = 0x20030040.
uint32_t TL_ReferenceTableAddress(void) {
    uint32_t ipccdba = ll_flash_read_option_register(LL_FLASH_IPCCBR) & BLE_TL_IPCCDBA_MASK;
    return BLE_TL_SRAM2A_BASE + ipccdba * BLE_TL_IPCCDBA_UNIT;
}

bool TL_Init(void) {
    tl_pending_free_count = 0;
    // The tables must fit in MB_MEM1, below the buffers: elsewhere they would overlap memory
    // this image uses, so CPU2 is not started at all.
    uint32_t tables = TL_ReferenceTableAddress();
    uint32_t mem1_end = tl_device_address(ll_memory_mb_mem2_start());
    // Tables that end exactly where MB_MEM2 begins still fit.
    const bool placed = tables + BLE_TL_TABLES_SIZE <= mem1_end;
    // Misplaced, the tables still get a home of their own for this core's bookkeeping.
    if(!placed) tables = BLE_TL_SRAM2A_BASE;
    // From here on the table accessors resolve against the chosen base, so it must be set before
    // the first of them is used.
    tl_tables = tables;
    BleTlRefTable* ref = tl_ref_table();
    // Clears the reference table, the other tables and the list heads in one go, so links and
    // addresses can only be written after it. Fields not set below, such as thread_table, stay 0.
    memset(ref, 0, BLE_TL_TABLES_SIZE);
    ref->device_info_table = tables + BLE_TL_DEVICE_INFO_OFFSET;
    ref->ble_table = tables + BLE_TL_BLE_TABLE_OFFSET;
    ref->sys_table = tables + BLE_TL_SYS_TABLE_OFFSET;
    ref->mem_manager_table = tables + BLE_TL_MM_TABLE_OFFSET;
    ref->traces_table = tables + BLE_TL_TRACES_TABLE_OFFSET;
    const uint32_t heads[] = {BLE_TL_SYS_QUEUE_OFFSET, BLE_TL_BLE_QUEUE_OFFSET, BLE_TL_FREE_QUEUE_OFFSET,
                              BLE_TL_TRACES_QUEUE_OFFSET};
    // Each head must point to itself before its address is published in a table, as a zeroed head
    // would not read as empty.
    for(uint32_t i = 0; i < sizeof(heads) / sizeof(heads[0]); i++) tl_list_init(tl_node(tables + heads[i]));
    tl_ble_table()->evt_queue = tables + BLE_TL_BLE_QUEUE_OFFSET;
    tl_sys_table()->sys_queue = tables + BLE_TL_SYS_QUEUE_OFFSET;
    tl_mm_table()->free_buffer_queue = tables + BLE_TL_FREE_QUEUE_OFFSET;
    tl_traces_table()->traces_queue = tables + BLE_TL_TRACES_QUEUE_OFFSET;
    hw_ipcc_init();
    return placed;
}

const uint8_t* TL_DeviceInfoTable(void) {
    return tl_address(tl_ref_table()->device_info_table);
}

void TL_Enable(void) {
    hw_ipcc_enable();
}

// Needs TL_Init first, which would otherwise wipe these fields. Only addresses are stored, so the
// buffers must stay in place while CPU2 uses them.
void TL_MM_Init(const TL_MM_Config_t* config) {
    tl_mm_config = *config;
    BleTlMemManagerTable* mm = tl_mm_table();
    mm->spare_ble_buffer = tl_device_address(config->p_BleSpareEvtBuffer);
    mm->spare_sys_buffer = tl_device_address(config->p_SystemSpareEvtBuffer);
    mm->evt_pool = tl_device_address(config->p_AsynchEvtPool);
    mm->evt_pool_size = config->AsynchEvtPoolSize;
}

// Runs when the memory-manager channel is free: hands over every pending buffer.
static void tl_mm_send_free_buffers(void) {
    BleTlMemManagerTable* mm = tl_mm_table();
    for(uint32_t i = 0; i < tl_pending_free_count; i++)
        tl_list_insert_tail(tl_queue(mm->free_buffer_queue), tl_pending_free[i]);
    tl_pending_free_count = 0;
}

// Every event buffer goes back once read, the spare buffers too: CPU2 counts on them.
void TL_MM_EvtDone(uint8_t* packet) {
    // The critical section covers both the array update and the send request, since this is called
    // from interrupt handlers as well as from the event thread.
    TOVI_CRITICAL_ENTER();
    // Sixteen buffers can wait while the channel is busy; a seventeenth fails the check instead of
    // writing past the array.
    tovi_check(tl_pending_free_count < TL_PENDING_MAX);
    tl_pending_free[tl_pending_free_count++] = tl_device_address(packet);
    hw_ipcc_mm_send_free_buf(tl_mm_send_free_buffers);
    TOVI_CRITICAL_EXIT();
}

int32_t TL_SYS_Init(void* conf) {
    // Copied by value because the caller may pass a local structure, as shci_init does.
    tl_sys_conf = *(const TL_SYS_InitConf_t*)conf;
    BleTlSysTable* sys = tl_sys_table();
    // Reads the queue address that TL_Init stored. Any event already linked here would be lost, so
    // this must run before CPU2 can send one.
    tl_list_init(tl_queue(sys->sys_queue));
    sys->cmd_buffer = tl_device_address(tl_sys_conf.p_cmdbuffer);
    return 0;
}

int32_t TL_SYS_SendCmd(uint8_t* buffer, uint16_t size) {
    (void)size;
    // The type byte is at offset 8, just past the 8 header bytes cleared next, so the clearing
    // does not touch it.
    buffer[BLE_TL_PKT_TYPE] = BLE_TL_TYPE_SYS_CMD;
    // The answer comes over the header: a stale one must not pass for it.
    memset(buffer, 0, BLE_TL_PACKET_HEADER_SIZE);
    hw_ipcc_sys_send_cmd();
    return 0;
}

// With a null callback, BLE events are given back unread.
void TL_BLE_Init(void (*event_callback)(uint8_t* packet)) {
    tl_ble_event_callback = event_callback;
}

void tl_sys_cmd_evt_not(void) {
    if(tl_sys_conf.IoBusCallBackCmdEvt) tl_sys_conf.IoBusCallBackCmdEvt(tl_sys_conf.p_cmdbuffer);
}

// Drains the whole queue, since one notification can stand for several packets. Each packet is
// unlinked before the callback sees it, so its header is free to join the free queue later. The
// callback takes over the duty to release it with TL_MM_EvtDone.
void tl_sys_evt_not(void) {
    uint32_t packet;
    while(tl_list_remove_head(tl_queue(tl_sys_table()->sys_queue), &packet)) {
        if(tl_sys_conf.IoBusCallBackUserEvt) tl_sys_conf.IoBusCallBackUserEvt(tl_address(packet));
        else TL_MM_EvtDone(tl_address(packet));
    }
}

// Follows the same ownership rule as the system events, with the callback set by TL_BLE_Init.
void tl_ble_evt_not(void) {
    uint32_t packet;
    while(tl_list_remove_head(tl_queue(tl_ble_table()->evt_queue), &packet)) {
        if(tl_ble_event_callback) tl_ble_event_callback(tl_address(packet));
        else TL_MM_EvtDone(tl_address(packet));
    }
}

// Traces have no consumer here; returning their buffers keeps CPU2 supplied.
void tl_traces_evt_not(void) {
    uint32_t packet;
    while(tl_list_remove_head(tl_queue(tl_traces_table()->traces_queue), &packet)) TL_MM_EvtDone(tl_address(packet));
}

void tl_ble_acl_ack_not(void) {
}
