// The mailbox transport between the two cores: what both sides find in shared SRAM2a.
//
// The reference table (10 words: the addresses of the tables below) sits at SRAM2a +
// 4 x IPCCDBA, the field of the flash IPCC-buffer register (option word 13); CPU2 looks for it
// there. This image keeps the tables and the queues' list heads right after it, inside
// MB_MEM1. MB_MEM2 holds the spare BLE event buffer, the spare system event buffer, the
// system command buffer and the asynchronous event pool, each at a 4-byte boundary. Every
// address is a 32-bit device address.
//
// Every queue field of a table is a pointer to a list head kept elsewhere: an empty head
// points to itself, so a head embedded in the table would break as soon as a queue holds
// two packets.
//
// A system command travels in the command buffer after its 8-byte list header: CPU1 fills it
// and sets the system channel; CPU2 writes its command-complete answer from byte 0 of the
// same buffer, over the header, and frees the channel. Asynchronous events come in buffers
// that CPU2 takes from the event pool or the spare buffers: they keep the 8-byte header, CPU2
// links them into the event queue of their table and sets the event channel; CPU1 moves them
// out, clears the channel, processes them and gives each back through the free-buffer queue
// and the memory-manager channel (all but the FUS's ready event).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_TL_SRAM2A_BASE 0x20030000u
// The IPCCDBA field of the flash IPCC-buffer register, in 4-byte units from SRAM2a.
#define BLE_TL_IPCCDBA_MASK 0x3FFFu
#define BLE_TL_IPCCDBA_UNIT 4u

// Mailbox channels (1-based).
#define BLE_TL_CHANNEL_BLE 1u     // BLE commands / BLE events
#define BLE_TL_CHANNEL_SYSTEM 2u  // system commands / system events
#define BLE_TL_CHANNEL_MM 4u      // buffers given back (CPU1 -> CPU2)
#define BLE_TL_CHANNEL_TRACES 4u  // traces (CPU2 -> CPU1)
#define BLE_TL_CHANNEL_BLE_ACL 6u // BLE ACL data (CPU1 -> CPU2)

// Packet types.
#define BLE_TL_TYPE_SYS_CMD 0x10u
#define BLE_TL_TYPE_SYS_RSP 0x11u
#define BLE_TL_TYPE_SYS_EVT 0x12u
#define BLE_TL_TYPE_BLE_EVT 0x04u
// Event codes.
#define BLE_TL_EVT_CMD_COMPLETE 0x0Eu
#define BLE_TL_EVT_VENDOR 0xFFu

// System commands.
#define BLE_TL_OPCODE_FUS_GET_STATE 0xFC52u
#define BLE_TL_OPCODE_FUS_FW_UPGRADE 0xFC54u // payload: two addresses FUS ignores (sent as 0)
#define BLE_TL_OPCODE_FUS_FW_DELETE 0xFC55u
#define BLE_TL_OPCODE_FUS_START_WS 0xFC5Au
#define BLE_TL_OPCODE_FLASH_ERASE_ACTIVITY 0xFC69u // payload: 1 on, 0 off
#define BLE_TL_OPCODE_SET_SYSTEM_CLOCK 0xFC79u     // payload: the clock change code
// Not sent by this image: 0xFC6C erases the stack's stored data.
#define BLE_TL_OPCODE_ERASE_STACK_DATA 0xFC6Cu
// Command status: 0 success; the others are errors.
#define BLE_TL_STATUS_SUCCESS 0x00u
#define BLE_TL_STATUS_UNKNOWN_COMMAND 0x01u
#define BLE_TL_STATUS_FAILED 0xFFu

// System event sub-codes (first two payload bytes of a vendor event, LE).
#define BLE_TL_SUBEVT_READY 0x9200u // then one byte, BLE_TL_READY_*
#define BLE_TL_SUBEVT_ERROR 0x9201u
#define BLE_TL_SUBEVT_NVM_RAM_UPDATE 0x9202u // then start address (4) and size (2)
#define BLE_TL_READY_WIRELESS_FW_RUNNING 0x00u
#define BLE_TL_READY_FUS_FW_RUNNING 0x01u
#define BLE_TL_READY_NVM_BACKUP_RUNNING 0x10u  // FUS 2.x
#define BLE_TL_READY_NVM_RESTORE_RUNNING 0x11u // FUS 2.x

typedef struct {
    uint32_t next;
    uint32_t prev;
} BleTlListNode;

typedef struct {
    uint32_t device_info_table;
    uint32_t ble_table;
    uint32_t thread_table;
    uint32_t sys_table;
    uint32_t mem_manager_table;
    uint32_t traces_table;
    uint32_t reserved[4];
} BleTlRefTable;

// The device information table, filled by CPU2 before its ready event. While a wireless
// stack runs (words):
#define BLE_TL_INFO_STACK_SAFE_BOOT_VERSION 0u
#define BLE_TL_INFO_STACK_FUS_VERSION 4u
#define BLE_TL_INFO_STACK_FUS_MEMORY 8u
#define BLE_TL_INFO_STACK_FUS_INFO 12u
#define BLE_TL_INFO_STACK_VERSION 16u
#define BLE_TL_INFO_STACK_MEMORY 20u
#define BLE_TL_INFO_STACK_INFO 24u // stack type in bits 7-0
// While FUS runs: the keyword first, then (bytes 5-7, words from 8):
#define BLE_TL_INFO_FUS_KEYWORD_VALUE 0xA94656B9u
#define BLE_TL_INFO_FUS_KEYWORD 0u
#define BLE_TL_INFO_FUS_LAST_FUS_STATE 5u
#define BLE_TL_INFO_FUS_LAST_STACK_STATE 6u
#define BLE_TL_INFO_FUS_STACK_TYPE 7u
#define BLE_TL_INFO_FUS_SAFE_BOOT_VERSION 8u
#define BLE_TL_INFO_FUS_VERSION 12u
#define BLE_TL_INFO_FUS_MEMORY 16u
#define BLE_TL_INFO_FUS_STACK_VERSION 20u
#define BLE_TL_INFO_FUS_STACK_MEMORY 24u
#define BLE_TL_INFO_FUS_STACK_BLE_INFO 28u
#define BLE_TL_INFO_FUS_STACK_THREAD_INFO 32u
#define BLE_TL_INFO_FUS_UID64 40u
#define BLE_TL_INFO_FUS_DEVICE_ID 48u // 16 bits
#define BLE_TL_DEVICE_INFO_SIZE 52u

typedef struct {
    uint32_t cmd_buffer;
    uint32_t cs_buffer;
    uint32_t evt_queue; // -> list head
    uint32_t acl_buffer;
} BleTlBleTable;

typedef struct {
    uint32_t cmd_buffer;
    uint32_t sys_queue; // -> list head
} BleTlSysTable;

typedef struct {
    uint32_t spare_ble_buffer;
    uint32_t spare_sys_buffer;
    uint32_t evt_pool;
    uint32_t evt_pool_size;
    uint32_t free_buffer_queue; // -> list head
    uint32_t traces_evt_pool;
    uint32_t traces_pool_size;
} BleTlMemManagerTable;

typedef struct {
    uint32_t traces_queue; // -> list head
} BleTlTracesTable;

// This image's tables and list heads, as offsets from the reference table.
#define BLE_TL_REF_TABLE_OFFSET 0x000u
#define BLE_TL_DEVICE_INFO_OFFSET 0x028u
#define BLE_TL_BLE_TABLE_OFFSET 0x05Cu
#define BLE_TL_SYS_TABLE_OFFSET 0x06Cu
#define BLE_TL_MM_TABLE_OFFSET 0x074u
#define BLE_TL_TRACES_TABLE_OFFSET 0x090u
#define BLE_TL_SYS_QUEUE_OFFSET 0x094u
#define BLE_TL_BLE_QUEUE_OFFSET 0x09Cu
#define BLE_TL_FREE_QUEUE_OFFSET 0x0A4u
#define BLE_TL_TRACES_QUEUE_OFFSET 0x0ACu
#define BLE_TL_TABLES_SIZE 0x0B4u

#define BLE_TL_PACKET_HEADER_SIZE 8u
#define BLE_TL_CMD_BUFFER_SIZE 267u // header, type, opcode (2), length, 255 bytes
#define BLE_TL_EVT_BUFFER_SIZE 266u // header, type, event code, length, 255 bytes
#define BLE_TL_EVT_POOL_SIZE 1340u
#define BLE_TL_POOL_BUFFER_STRIDE 268u // event buffers in the pool, 4-byte aligned

// A command in the command buffer, after the list header.
#define BLE_TL_PKT_TYPE 8u
#define BLE_TL_CMD_OPCODE 9u
#define BLE_TL_CMD_PLEN 11u
#define BLE_TL_CMD_PAYLOAD 12u
// An event in an event buffer, after the list header.
#define BLE_TL_EVT_CODE 9u
#define BLE_TL_EVT_PLEN 10u
#define BLE_TL_EVT_PAYLOAD 11u
// The answer to a system command: from byte 0 of the command buffer, no header.
#define BLE_TL_RSP_TYPE 0u
#define BLE_TL_RSP_EVT_CODE 1u
#define BLE_TL_RSP_PLEN 2u // number of commands, opcode, status and data
#define BLE_TL_RSP_NCMD 3u
#define BLE_TL_RSP_OPCODE 4u
#define BLE_TL_RSP_STATUS 6u
#define BLE_TL_RSP_DATA 7u
#define BLE_TL_RSP_MIN_PLEN 4u

#ifdef __cplusplus
}
#endif
