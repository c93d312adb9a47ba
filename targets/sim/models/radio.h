// The radio core (CPU2) as the application core sees it: it runs either the firmware-
// upgrade service (FUS) or a wireless stack, fills the device information table, sends its
// ready event about 20 ms after it is booted, and answers the system commands over the
// mailbox transport (ble_tl_layout.h). As FUS it reports its state and error bytes, deletes
// the installed stack, installs a stack image (radio_image.h) staged in free flash - moving
// the secure start page SFSA so that the stack sits right below FUS - and starts the stack;
// as a stack it answers the FUS state query with 0xFF and, on a second one, restarts into
// FUS. Mode switches, deletes and installs end in a device restart.
//
// It shares the flash with CPU1 as the hardware semaphores and the system commands arrange:
// FUS holds the flash semaphore and suspends CPU1's operations (PES) while it deletes or
// installs; the wireless stack answers an erase-activity announcement by holding CPU1's
// requests back until its radio scheduling is out of the way, and a stack that CPU1 stalls
// on the flash without the handshake (flash semaphore and request held, no block from CPU2,
// an erase announced) misses its radio timing and hard-faults.
//
// What survives a reset (mode, FUS version, installed stack, an operation cut off by a power
// loss) is the persistent state; the stack's bytes themselves live in the flash model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "radio_image.h"

namespace sim::radio {

enum class Mode { Fus, Stack };

// Timings of the model (device-figures: ready about 20 ms after boot, restarts within about
// 100 ms, delete = erase of the stack + 100 ms, install = 2 x (erase + program) + 1 s).
constexpr uint64_t kBootToReadyNs = 20'000'000;
constexpr uint64_t kCommandNs = 50'000; // a system command, taken to answered
constexpr uint64_t kRestartNs = 100'000'000;
constexpr uint64_t kDeleteExtraNs = 100'000'000;
constexpr uint64_t kInstallCheckNs = 1'000'000'000;
// The flash handshake with CPU1 (figures of our own, plausible; the device figures give none):
// after CPU1 announces erase activity, the wireless stack holds CPU1's flash requests back
// (semaphore 6) while it moves its radio scheduling out of the way, one BLE slot; FUS, about
// to write the flash itself, tries again this often while CPU1 holds the flash semaphore.
constexpr uint64_t kEraseWindowSetupNs = 1'250'000;
constexpr uint64_t kFlashSemaphoreRetryNs = 1'000'000;
// The hardware semaphores of the handshake: the flash itself, CPU2 blocking CPU1's flash
// requests, CPU1's flash request.
constexpr uint32_t kSemaphoreFlash = 2, kSemaphoreBlockCpu1 = 6, kSemaphoreCpu1Request = 7;
// Where a wireless stack that CPU1 stalled on the flash unannounced stops: its fault record.
constexpr uint32_t kStalledStackPc = 0x080D1F2Bu, kStalledStackLr = 0x080D1E05u, kStalledStackSp = 0x2003FD48u;

// FUS occupies the top 24 KiB of flash; a stack sits right below it.
constexpr uint32_t kFusPages = 6;
constexpr uint32_t kFusStartPage = 256 - kFusPages;

// FUS state and error bytes.
constexpr uint8_t kFusStateIdle = 0x00;
constexpr uint8_t kFusStateFwUpgradeOngoing = 0x10;
constexpr uint8_t kFusStateServiceOngoing = 0x30;
constexpr uint8_t kFusStateError = 0xFF;
constexpr uint8_t kFusErrorNone = 0x00;
constexpr uint8_t kFusErrorImageNotFound = 0x01;
constexpr uint8_t kFusErrorImageSize = 0x02;
constexpr uint8_t kFusErrorImageCorrupt = 0x03;
constexpr uint8_t kFusErrorNoSpace = 0x04;

struct State {
    Mode mode = Mode::Stack;
    StackVersion fus{1, 2, 0, 0, 0};
    bool stack_installed = true;
    StackVersion stack{1, 13, 3, 0, 2};
    uint8_t stack_type = 1;
    uint32_t stack_pages = 43;
    // An operation that a power loss cut off; FUS takes it up again after the next boot.
    enum class Pending { None, Delete, Install } pending = Pending::None;
    uint32_t pending_source = 0;
    bool operator==(const State&) const = default;
};

State state();
void set_state(const State& state);
// A readable text of the state, and back (false with `error` set for a bad text).
std::string save_state();
bool load_state(const std::string& text, std::string* error = nullptr);
// The same state as the state directory's radio.json: a flat JSON object with "mode"
// ("wireless-stack" or "fus"), "fus_version" ("1.2.0"), "stack_version" ("1.17.3" or
// "1.17.3.0.4", or "none"), "stack_type" ("full", "hci", "light", "beacon", "basic",
// "full-ext", "hci-ext" or their numbers 1-7), and optionally "stack_pages" (default: from
// the secure start page in the flash model) and "pending" ("none", "delete", "install:0x...").
std::string save_state_json();
bool load_state_json(const std::string& text, std::string* error = nullptr);
// Why `text` is not a state load_state_json accepts (empty: it is); changes nothing.
std::string check_state_json(const std::string& text);
// A new device: "MAJOR.MINOR.SUB.BRANCH.RELEASE:TYPE" runs that stack (of `stack_pages`
// pages); "none" runs FUS alone. Also sets the secure start page in the flash model.
bool set_factory(const std::string& text, std::string* error = nullptr, uint32_t stack_pages = 43);

// CPU2's boot bit (the low-level layer): boots the current mode.
void arm_wakeup_event();
void boot();
bool booted();

// Faults: CPU2 writes its fault record at the start of SRAM2a and stops answering.
void hard_fault(uint32_t pc, uint32_t lr, uint32_t sp);
// CPU2 restarts the device: by default the device stops with ExitReset; a handler set here
// runs instead (one that returns leaves the device running, as if the restart never came).
void set_reset_handler(std::function<void()> handler);
// A CPU2 that stops taking commands and sending events (without a fault record).
void set_answering(bool answering);
// How long a running wireless stack holds CPU1's flash requests back after an erase
// announcement (default kEraseWindowSetupNs), and how: semaphore 6, or by suspending CPU1's
// flash operations (PESD). A fault to inject, a stack slow to get its radio activity out
// of the way.
enum class FlashHold { Semaphore, Suspend };
void set_flash_request_hold(uint64_t ns, FlashHold how = FlashHold::Semaphore);
// Forces the FUS state and error bytes (tests of the state ranges).
void set_fus_state(uint8_t state, uint8_t error);
// A line per command and event ("cmd FUS_GET_STATE", "erase-activity on", "ready FUS").
void set_observer(std::function<void(const std::string&)> observer);
// The FUS state and error bytes now (for tests).
uint8_t fus_state();
uint8_t fus_error();

} // namespace sim::radio
