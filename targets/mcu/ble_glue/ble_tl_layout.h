// The mailbox transport between the two cores: what both sides find in shared SRAM2a.
//
// SRAM2a starts with the reference table (10 words: the addresses of the tables below).
// The tables follow it (MB_MEM1). MB_MEM2 holds the spare BLE event buffer, the spare
// system event buffer, the system command buffer and the asynchronous event pool, each at
// a 4-byte boundary. Every address is a 32-bit device address.
//
// A system command travels in the command buffer: CPU1 fills it and sets the system
// channel; CPU2 writes its command-complete event into the same buffer and frees the
// channel. Asynchronous events come in buffers that CPU2 takes from the event pool: it links
// them into the event queue of their table (a circular list through each packet's 8-byte
// header) and sets the event channel; CPU1 moves them out, clears the channel, processes
// them and gives each pool buffer back through the free-buffer queue and the memory-manager
// channel.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BLE_TL_SRAM2A_BASE 0x20030000u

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
#define BLE_TL_OPCODE_FUS_FW_UPGRADE 0xFC54u // payload: source and destination address (LE)
#define BLE_TL_OPCODE_FUS_FW_DELETE 0xFC55u
#define BLE_TL_OPCODE_FUS_START_WS 0xFC5Au
#define BLE_TL_OPCODE_FLASH_ERASE_ACTIVITY 0xFC69u // payload: 1 on, 0 off
#define BLE_TL_OPCODE_SET_SYSTEM_CLOCK 0xFC6Cu     // payload: the clock change code
// Command status: 0 success; the others are errors.
#define BLE_TL_STATUS_SUCCESS 0x00u
#define BLE_TL_STATUS_UNKNOWN_COMMAND 0x01u
#define BLE_TL_STATUS_FAILED 0xFFu

// System event sub-codes (first two payload bytes of a vendor event, LE).
#define BLE_TL_SUBEVT_READY 0x9200u // then one byte: 0 wireless stack running, 1 FUS running
#define BLE_TL_SUBEVT_ERROR 0x9201u
#define BLE_TL_SUBEVT_NVM_RAM_UPDATE 0x9202u // then start address (4) and size (2)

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

// Filled by CPU2 before its ready event.
typedef struct {
    uint32_t safe_boot_version;
    uint32_t fus_version;          // major << 24 | minor << 16 | sub << 8
    uint32_t fus_memory_size;      // SRAM2b << 24 | SRAM2a << 16 | flash pages
    uint32_t fus_info;
    uint32_t wireless_version;     // major << 24 | minor << 16 | sub << 8 | branch << 4 | release
    uint32_t wireless_memory_size; // SRAM2b << 24 | SRAM2a << 16 | SRAM1 << 8 | flash pages
    uint32_t wireless_info;        // stack type in bits 7-0
    uint32_t reserved;
} BleTlDeviceInfoTable;

typedef struct {
    uint32_t cmd_buffer;
    uint32_t cs_buffer;
    BleTlListNode evt_queue;
    uint32_t acl_buffer;
} BleTlBleTable;

typedef struct {
    uint32_t cmd_buffer;
    BleTlListNode sys_queue;
} BleTlSysTable;

typedef struct {
    uint32_t spare_ble_buffer;
    uint32_t spare_sys_buffer;
    uint32_t evt_pool;
    uint32_t evt_pool_size;
    BleTlListNode free_buffer_queue;
    uint32_t traces_evt_pool;
    uint32_t traces_pool_size;
} BleTlMemManagerTable;

typedef struct {
    BleTlListNode traces_queue;
} BleTlTracesTable;

// Offsets from the start of SRAM2a.
#define BLE_TL_REF_TABLE_OFFSET 0x000u
#define BLE_TL_DEVICE_INFO_OFFSET 0x028u
#define BLE_TL_BLE_TABLE_OFFSET 0x048u
#define BLE_TL_SYS_TABLE_OFFSET 0x060u
#define BLE_TL_MM_TABLE_OFFSET 0x070u
#define BLE_TL_TRACES_TABLE_OFFSET 0x090u
#define BLE_TL_MB_MEM1_END 0x098u

#define BLE_TL_PACKET_HEADER_SIZE 8u
#define BLE_TL_CMD_BUFFER_SIZE 267u // header, type, opcode (2), length, 255 bytes
#define BLE_TL_EVT_BUFFER_SIZE 266u // header, type, event code, length, 255 bytes
#define BLE_TL_EVT_POOL_SIZE 1340u
#define BLE_TL_POOL_BUFFER_STRIDE 268u // event buffers in the pool, 4-byte aligned

// Byte offsets inside packets.
#define BLE_TL_PKT_TYPE 8u
#define BLE_TL_CMD_OPCODE 9u
#define BLE_TL_CMD_PLEN 11u
#define BLE_TL_CMD_PAYLOAD 12u
#define BLE_TL_EVT_CODE 9u
#define BLE_TL_EVT_PLEN 10u
#define BLE_TL_EVT_PAYLOAD 11u
// Command-complete payload: commands allowed (1), opcode (2), status (1), data.
#define BLE_TL_CC_OPCODE 1u
#define BLE_TL_CC_STATUS 3u
#define BLE_TL_CC_DATA 4u

#ifdef __cplusplus
}
#endif
