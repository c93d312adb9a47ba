// The radio core (CPU2) as the chip vendor documents it, seen from the application core:
// it runs either the firmware-upgrade service (FUS) or a wireless stack, fills the device
// information table (FUS or stack layout), sends its ready event on the system event queue
// about 20 ms after it is booted, and answers system commands in place in the command buffer
// (radio_mailbox.h has the layout). The mailbox tables are found through the reference table
// at SRAM2a + 4 x IPCCDBA (option word 13) and their queues through pointers to list heads.
//
// As FUS it reports its state and error bytes (0xFF the first time in the life of a part),
// deletes the installed stack and installs a stack image (radio_image.h) that it finds by its
// footer in the free flash below the secure area, placed by the vendor's rule; the secure
// start page SFSA follows the installed stack. As a stack it answers "FUS get state" with 0xFF
// and, on a second one, restarts into FUS. Mode switches, deletes and installs end in a device
// restart; "set system clock" switches the clock in the clock model.
//
// It shares the flash with CPU1 through the hardware semaphores: FUS waits while CPU1 holds
// the flash (2) or blocks CPU2 (6) and then suspends CPU1's operations while it works; a
// running stack answers an erase-activity announcement by holding CPU1's requests back, by
// PESD until "flash activity control" tells it to use semaphore 7; a stack that CPU1 stalls
// on the flash without the handshake misses its radio timing and hard-faults.
//
// What survives a reset (mode, FUS version, whether FUS was ever used, the installed stack,
// an operation cut off by a power loss) is the persistent state (radio.json); the stack's
// bytes live in the flash model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "radio_image.h"

namespace sim::radio {

enum class Mode { Fus, Stack };

// Timings of the model (device figures: ready about 20 ms after boot, restarts within about
// 100 ms, delete = erase of the stack + 100 ms, install = 2 x (erase + program) + 1 s).
constexpr uint64_t kBootToReadyNs = 20'000'000;
constexpr uint64_t kCommandNs = 50'000; // a system command, taken to answered
constexpr uint64_t kRestartNs = 100'000'000;
constexpr uint64_t kDeleteExtraNs = 100'000'000;
constexpr uint64_t kInstallCheckNs = 1'000'000'000;
// The flash handshake with CPU1 (figures of our own, plausible; the device figures give none):
// after CPU1 announces erase activity, the wireless stack holds CPU1's flash requests back
// while it moves its radio scheduling out of the way, one BLE slot; FUS, about to write the
// flash itself, tries again this often while CPU1 holds the flash or blocks CPU2.
constexpr uint64_t kEraseWindowSetupNs = 1'250'000;
constexpr uint64_t kFlashSemaphoreRetryNs = 1'000'000;
// The hardware semaphores of the flash: the flash itself (either core); CPU1 blocking CPU2's
// flash operations (taken by CPU1); CPU2 blocking CPU1's (taken by CPU2; CPU1 only tries it
// with a one-step lock around each operation).
constexpr uint32_t kSemaphoreFlash = 2, kSemaphoreCpu1BlocksCpu2 = 6, kSemaphoreCpu2BlocksCpu1 = 7;
// Older names of the last two.
constexpr uint32_t kSemaphoreCpu1Request = kSemaphoreCpu1BlocksCpu2, kSemaphoreBlockCpu1 = kSemaphoreCpu2BlocksCpu1;
// Where a wireless stack that CPU1 stalled on the flash unannounced stops: its fault record.
constexpr uint32_t kStalledStackPc = 0x080D1F2Bu, kStalledStackLr = 0x080D1E05u, kStalledStackSp = 0x2003FD48u;
// Where CPU2 stops when CPU1 returns a buffer it never lent (the FUS's ready event buffer).
constexpr uint32_t kForeignBufferPc = 0x080F6A11u;
// Where CPU2 stops when a mailbox pointer leads out of SRAM2, the only RAM it reaches.
constexpr uint32_t kUnreachablePc = 0x080F6B37u;

// FUS occupies the top of flash from page 0xF4 (FUS 1.1 and later); a stack sits below it.
constexpr uint32_t kFusStartPage = 0xF4;
constexpr uint32_t kFusPages = 256 - kFusStartPage;

// FUS state and error bytes.
constexpr uint8_t kFusStateIdle = 0x00;
constexpr uint8_t kFusStateFwUpgradeOngoing = 0x10;
constexpr uint8_t kFusStateServiceOngoing = 0x30;
constexpr uint8_t kFusStateError = 0xFF;
constexpr uint8_t kFusErrorNone = 0x00;
constexpr uint8_t kFusErrorImageNotFound = 0x01;
constexpr uint8_t kFusErrorImageCorrupt = 0x02;
constexpr uint8_t kFusErrorImageNotAuthentic = 0x03;
constexpr uint8_t kFusErrorNoSpace = 0x04;
constexpr uint8_t kFusErrorUnknown = 0xFF;
constexpr uint8_t kFusErrorImageSize = kFusErrorImageCorrupt; // older name

// The stack a new device carries (the full BLE stack 1.17.3 below FUS 2.0.0).
constexpr uint32_t kFactoryStackFirstPage = 0xCE;

struct State {
    Mode mode = Mode::Stack;
    StackVersion fus{2, 0, 0, 0, 0};
    // A part whose FUS never answered "get state" answers its first one with 0xFF.
    bool fus_used = true;
    bool stack_installed = true;
    StackVersion stack{1, 17, 3, 0, 2};
    uint8_t stack_type = 1;
    uint32_t stack_pages = 38;          // the image's flash pages
    bool stack_nvm = false;             // new format: kNvmExtraPages more above the image
    uint32_t stack_memory = 0x0F0AFF26; // the footer's memory word
    // An operation that a power loss cut off, or one that goes on after a restart; FUS takes
    // it up again after the next boot. FUS 2.x, replacing a new-format stack, keeps that
    // stack's stored data: it backs it up in one boot and restores it for the new
    // new-format stack in another.
    enum class Pending { None, Delete, Install, NvmBackup, NvmRestore } pending = Pending::None;
    uint32_t pending_source = 0; // kept for older state files; FUS ignores the addresses
    bool operator==(const State&) const = default;
    bool fus2() const { return fus.major >= 2; }
};

State state();
void set_state(const State& state);
// The state as radio.json: a JSON object with
//   "mode": "wireless-stack" or "fus"
//   "fus_version": "2.0.0"
//   "fus_used": true / false (default true)
//   "stack_version": "1.17.3", "1.17.3.0.2" or "none"
//   "stack_type": a name of stack_types() ("full", "hci", ..., "thread-ftd", ...) or a vendor
//                 code (number, or text in decimal or 0x hex)
//   "stack_format": "old" or "new" (default old)
//   "stack_pages": the image's pages (default: from the secure start page in the flash model)
//   "stack_memory": the footer's memory word (default 0x0F0AFF00 with the pages)
//   "pending": "none", "delete", "install", "nvm-backup" or "nvm-restore"
std::string save_state_json();
bool load_state_json(const std::string& text, std::string* error = nullptr);
// Why `text` is not a state load_state_json accepts (empty: it is); changes nothing.
std::string check_state_json(const std::string& text);
// The same text (older names).
std::string save_state();
bool load_state(const std::string& text, std::string* error = nullptr);
// radio.json of a new device.
std::string factory_state_json();
// flash.bin of a new device: erased, with the factory stack's bytes at its place.
std::vector<uint8_t> factory_flash();

// A new device: "MAJOR.MINOR.SUB.BRANCH.RELEASE:TYPE" runs that stack (a test stack of
// `stack_pages` pages; 0: the factory stack's size), "none" runs FUS alone. Writes the stack
// into the flash model and sets the secure start page.
bool set_factory(const std::string& text, std::string* error = nullptr, uint32_t stack_pages = 0);

// CPU2's boot bit (the low-level layer): boots the current mode.
void arm_wakeup_event();
void boot();
bool booted();
// A device reset within this process (tests): CPU2 forgets this boot, its timers go.
void reset_boot();

// Faults: CPU2 writes its fault record at the start of SRAM2a and stops answering.
void hard_fault(uint32_t pc, uint32_t lr, uint32_t sp);
// CPU2 restarts the device: by default the device stops with ExitReset; a handler set here
// runs instead (one that returns leaves the device running, as if the restart never came).
void set_reset_handler(std::function<void()> handler);
// A CPU2 that stops taking commands and sending events (without a fault record).
void set_answering(bool answering);
// How long a running wireless stack holds CPU1's flash requests back after an erase
// announcement (default kEraseWindowSetupNs), and how: as the stack was told (PESD, or
// semaphore 7 after "flash activity control"), or always by PESD. A fault to inject, a stack
// slow to get its radio activity out of the way.
enum class FlashHold { Semaphore, Suspend };
void set_flash_request_hold(uint64_t ns, FlashHold how = FlashHold::Semaphore);
// An asynchronous event of the running CPU2 on the system queue (a sub-event code and its
// payload: an error notification, a BLE NVM RAM update): fault injection and tests.
void send_system_event(uint16_t subevent, const std::vector<uint8_t>& payload);
// Several at once: as many as free buffers allow go out with one notification.
void send_system_events(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& events);
// Forces the FUS state and error bytes (tests of the state ranges).
void set_fus_state(uint8_t state, uint8_t error);
// A line per command and event: "cmd FUS_GET_STATE" (a command the model knows), "cmd 0xFC99"
// (one it does not), "erase-activity on", "ready FUS", "mm return pool 0x20030A30"
// (pool, spare-system, spare-ble, fus-ready or unknown), "restart", "installed ...".
void set_observer(std::function<void(const std::string&)> observer);
// The FUS state and error bytes now (for tests).
uint8_t fus_state();
uint8_t fus_error();
// Where the reference table is this boot (SRAM2a + 4 x IPCCDBA).
uint32_t reference_table_address();
// Where FUS found the image of its last install, and at which page it had to be (0: none).
struct InstallPlace {
    uint32_t found = 0;
    uint32_t expected = 0;
};
InstallPlace last_install_place();
// The vendor's rule: where an image of `pages` flash pages (new format: `nvm`) must start for
// FUS to install it, with the secure start page `sfsa` (kFusStartPage: no stack installed).
uint32_t install_address(uint32_t sfsa, uint32_t pages, bool nvm);

} // namespace sim::radio
