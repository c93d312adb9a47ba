// The radio mailbox in the radio-core model's own terms, from the chip vendor's published
// interface: the tables' offsets, the packets' layout and the protocol's values.
#pragma once

#include <cstdint>

namespace sim::radio::mb {

constexpr uint32_t kSram2aBase = 0x20030000u;
constexpr uint32_t kSram2bBase = 0x20038000u;
// What CPU2 reaches of the RAM: SRAM2a and SRAM2b.
constexpr uint32_t kSharedBegin = kSram2aBase, kSharedEnd = 0x20040000u;

// The reference table: ten pointers.
constexpr uint32_t kRefDeviceInfo = 0, kRefBle = 1, kRefThread = 2, kRefSystem = 3, kRefMemoryManager = 4,
                   kRefTraces = 5, kRefEntries = 10;
// System table: command buffer, event queue (pointer to its list head).
constexpr uint32_t kSysCommandBuffer = 0, kSysEventQueue = 4;
// Memory-manager table.
constexpr uint32_t kMmSpareBle = 0, kMmSpareSystem = 4, kMmBlePool = 8, kMmBlePoolSize = 12, kMmFreeQueue = 16,
                   kMmTracesPool = 20, kMmTracesPoolSize = 24;

// IPCC channels (bit masks: bit 0 is channel 1).
constexpr uint32_t kChannelBle = 1u << 0, kChannelSystem = 1u << 1, kChannelMemoryManager = 1u << 3,
                   kChannelTraces = 1u << 3;

// Packets: an 8-byte list node, then the packet.
constexpr uint32_t kNode = 8;
// A system command: type at 8, opcode at 9, payload length at 11, payload from 12.
constexpr uint32_t kCmdType = 8, kCmdOpcode = 9, kCmdLength = 11, kCmdPayload = 12;
// Its answer, from byte 0 over the node: type, event code, length, number of commands,
// opcode, status, payload from 7.
constexpr uint32_t kRspType = 0, kRspEvent = 1, kRspLength = 2, kRspCommands = 3, kRspOpcode = 4, kRspStatus = 6,
                   kRspPayload = 7;
// An event on the system queue: type at 8, event code at 9, length at 10, sub-event at 11,
// payload from 13.
constexpr uint32_t kEvtType = 8, kEvtCode = 9, kEvtLength = 10, kEvtSubevent = 11, kEvtPayload = 13;
constexpr uint8_t kTypeSysCommand = 0x10, kTypeSysAnswer = 0x11, kTypeSysEvent = 0x12;
constexpr uint8_t kEventCommandComplete = 0x0E, kEventVendor = 0xFF;
constexpr uint16_t kSubeventReady = 0x9200, kSubeventError = 0x9201;
// An event buffer: node, 3-byte event header, 255 bytes of payload; CPU2 carves the pool in
// steps of that rounded to words.
constexpr uint32_t kEventBufferSize = kNode + 3 + 255;
constexpr uint32_t kEventBufferStride = (kEventBufferSize + 3) & ~3u;

// System commands.
constexpr uint16_t kOpFusGetState = 0xFC52, kOpFusFwUpgrade = 0xFC54, kOpFusFwDelete = 0xFC55,
                   kOpFusStartWs = 0xFC5A, kOpFlashEraseActivity = 0xFC69, kOpFlashEraseData = 0xFC6C,
                   kOpFlashActivityControl = 0xFC73, kOpSetSystemClock = 0xFC79;
// Command statuses.
constexpr uint8_t kStatusSuccess = 0x00, kStatusUnknownCommand = 0x01, kStatusDisallowed = 0x0C,
                  kStatusInvalidParameters = 0x12, kStatusFusCommandNotSupported = 0xFF;
// Ready event values.
constexpr uint8_t kReadyStack = 0x00, kReadyFus = 0x01, kReadyNvmBackup = 0x10, kReadyNvmRestore = 0x11;
// The device information table: the FUS layout's keyword and fields.
constexpr uint32_t kFusInfoKeyword = 0xA94656B9u;
constexpr uint32_t kFusInfoKeywordAt = 0, kFusInfoLastFusState = 5, kFusInfoLastStackState = 6,
                   kFusInfoStackType = 7, kFusInfoSafeBoot = 8, kFusInfoFusVersion = 12, kFusInfoFusMemory = 16,
                   kFusInfoStackVersion = 20, kFusInfoStackMemory = 24, kFusInfoBleInfo = 28,
                   kFusInfoThreadInfo = 32, kFusInfoUid = 40, kFusInfoDeviceId = 48, kFusInfoSize = 50;
// ... and the stack layout's.
constexpr uint32_t kStackInfoSafeBoot = 0, kStackInfoFusVersion = 4, kStackInfoFusMemory = 8, kStackInfoFusInfo = 12,
                   kStackInfoStackVersion = 16, kStackInfoStackMemory = 20, kStackInfoStackInfo = 24,
                   kStackInfoSize = 32;

} // namespace sim::radio::mb
