// The internal flash of the STM32WB55 and its controller: 1 MiB at 0x08000000 in 256 pages
// of 4 KiB, programmed by 64-bit double-words or in fast mode by 512-byte rows, with the
// controller's rules (lock and key sequences, alignment, erased-only programming, the radio
// core's secure area from page SFSA on, write protection) and its error flags; the 128-byte
// option-byte image with complements, option programming and loading (which resets the
// device). The array is mapped read-only at its device address in this process, so the
// image can read flash directly; it changes only through the controller.
//
// Times are the datasheet's typical figures, in virtual time: polling the busy flag lets
// the clock run to the end of the operation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace sim::flash {

constexpr uint32_t kBase = 0x08000000u;
constexpr uint32_t kSize = 1024u * 1024u;
constexpr uint32_t kPageSize = 4096u;
constexpr uint32_t kPageCount = kSize / kPageSize;
constexpr uint32_t kRowSize = 512u;
constexpr uint32_t kObImageBase = 0x1FFF8000u;
constexpr uint32_t kObImageSize = 128u;
constexpr uint32_t kObWords = 16u;

// Datasheet timings (typical), in nanoseconds.
constexpr uint64_t kPageEraseNs = 22'000'000;  // one 4 KiB page
constexpr uint64_t kFastRowNs = 3'800'000;     // one 512-byte row, fast programming
constexpr uint64_t kDoubleWordNs = 82'000;     // one 64-bit double-word
// Option-byte programming by this core: the user option area (words 0-13; the secure words 14
// and 15 are CPU2's) is erased and its 14 double-words written one after the other. Each step
// counts as a flash operation (an erase, then double-words) and a power cut can end it: the
// words not yet written read back without their complement.
constexpr uint32_t kObUserWords = 14;
constexpr uint64_t kOptionProgramNs = kPageEraseNs + kObUserWords * kDoubleWordNs;
// The mass erase of a read-out protection regression: taken as long as a page erase (the
// datasheet gives the same typical time for both).
constexpr uint64_t kMassEraseNs = kPageEraseNs;

constexpr uint64_t cycles_of_ns(uint64_t ns) {
    return ns * 64u / 1000u; // 64 MHz core clock
}
// A status poll or a stalled access while an operation waits for CPU2 to end its suspension
// lets this much time pass (a figure of our own: it only paces a wait that CPU2 ends).
constexpr uint64_t kSuspendedPollCycles = cycles_of_ns(10'000);

// Option words with a meaning the model enforces.
constexpr uint32_t kObWordUser = 0; // bits 7-0: RDP
constexpr uint32_t kObWordPcropAStart = 1, kObWordPcropAEnd = 2; // bit 31 of the end: PCROP_RDP
constexpr uint32_t kObWordPcropBStart = 5, kObWordPcropBEnd = 6;
constexpr uint32_t kObWordWrpA = 3;
constexpr uint32_t kObWordWrpB = 4;
constexpr uint32_t kObWordIpccMail = 13;
constexpr uint32_t kObWordSecureFlash = 14; // bits 7-0: SFSA
constexpr uint32_t kObWordC2Opts = 15;      // SBRSA bits 22-18, SNBRSA bits 29-25

// PCROP areas: 9-bit start and end offsets in 2 KiB units from the flash base.
constexpr uint32_t kPcropUnit = 2048;
constexpr uint32_t kPcropFieldMask = 0x1FFu;
constexpr uint32_t kPcropRdp = 1u << 31; // the areas go too when RDP falls back to level 0
// Read-out protection (RDP byte of the user options): 0xAA level 0, 0xCC level 2 (option
// bytes frozen, debug off), anything else level 1. Level 1 back to 0 at option-byte load
// mass-erases the user flash.
constexpr uint32_t kRdpLevel0 = 0xAA;
constexpr uint32_t kRdpLevel2 = 0xCC;
uint32_t read_protection_level_of(uint32_t user_word);

using ObImage = std::array<uint8_t, kObImageSize>;

// What an option word loads as when its value and complement do not match (OPTVERR is set),
// after the reference manual's option-loading rule for the STM32L4 family, which this part's
// flash follows: the user options all ones but BOR_LEV (000), so RDP 0xFF, level 1; WRP "no
// protection"; PCROP "all memory protected" (start 0, end the last unit; PCROP_RDP set, as
// the user options' flags: our choice). The rule names no other word: the IPCC mailbox word
// and the reserved ones load as all ones (our choice). CPU2's secure words 14-15 are not in
// this core's option programming and keep what is stored.
constexpr uint32_t kBorLevMask = 7u << 9; // user options bits 11-9
uint32_t mismatch_value(uint32_t word, uint32_t stored);

// The 16 option words of a new device, as it leaves the factory with a wireless stack below
// FUS; the one set the models, the state folder's factory file and the tests start from.
std::array<uint32_t, kObWords> factory_option_words();
// The same with each word's complement, as the option-byte area holds them.
ObImage factory_option_bytes();
// A 128-byte image from 16 option words, each with its complement.
ObImage make_option_bytes(const std::array<uint32_t, kObWords>& words);

struct Counters {
    uint64_t erases = 0;
    uint64_t fast_rows = 0;
    uint64_t double_words = 0;
    uint64_t option_programs = 0;
    uint64_t busy_cycles = 0; // modelled device time spent in flash operations
};

// Device life -----------------------------------------------------------------------------

// Replaces the array and the stored option bytes (a prepared device), then powers on.
void load(std::span<const uint8_t> flash, const ObImage& option_bytes);
// The same for the stored option bytes alone: the array keeps its contents.
void load_option_bytes(const ObImage& option_bytes);
// Power-on or system reset: the controller locked, the option bytes loaded from their
// stored image (OPTVERR when a complement does not match).
void power_on();
std::vector<uint8_t> flash_image();
ObImage option_bytes(); // as stored (what the next load will use)
uint32_t option_word(uint32_t index);        // stored
uint32_t loaded_option_word(uint32_t index); // in effect since the last load
uint32_t secure_start_page();                // SFSA in effect
// A data read by this core that the flash refuses with a bus error: the radio core's secure
// area, or a PCROP area (which also sets RDERR). The pages holding them are not readable at
// the device address in this process either.
bool refuses_data_read(uint32_t address);
uint32_t read_protection_level();            // in effect
Counters counters();
void reset_counters();

// What the radio core does: its own access to flash (the secure area included) and moving
// the secure start page (stored and in effect at once, as FUS does before its restart).
const uint8_t* contents(); // the whole array, secure area included (not at the device address)
void radio_core_write(uint32_t offset, std::span<const uint8_t> data);
void radio_core_erase(uint32_t first_page, uint32_t pages);
void set_secure_start_page(uint32_t page);
// CPU2 suspends CPU1's flash operations (PES, seen as PESD) while it needs the flash: one
// asked for meanwhile waits (busy) and starts when the suspension ends.
void set_operation_suspended(bool suspended);
bool operation_suspended();
// Cycles until CPU1's operation in progress ends (0: none).
uint64_t busy_cycles_left();
// Called when CPU1 asks for an erase (true; programming the option bytes erases their page)
// or a programming operation (false), before it starts: CPU2 watches the handshake.
void set_operation_hook(std::function<void(bool erase)> hook);

// Faults and observation ----------------------------------------------------------------

// After `operations` more erases, fast rows or double-words, the next one is cut off by a
// power loss: an erase or row leaves its page undefined, a double-word its eight bytes;
// then `on_cut` runs (it must not return; default: the device stops with ExitReset).
void set_power_cut_after(uint64_t operations, std::function<void()> on_cut = {});
void clear_power_cut();
// Option-byte loading resets the device: by default it stops with ExitReset (the halt hooks
// save the state); a handler set here runs instead.
void set_reset_handler(std::function<void()> handler);
// A line per controller event ("unlock", "erase 12", "row 0x08001000", ...).
void set_observer(std::function<void(const std::string&)> observer);

// The controller's registers, for the low-level layer ---------------------------------

uint32_t read_sr();
void clear_sr(uint32_t flags);
uint32_t read_cr();
void write_cr(uint32_t value);
uint32_t read_acr();
void write_acr(uint32_t value);
void write_keyr(uint32_t key);
void write_optkeyr(uint32_t key);
uint32_t read_sfr();
uint32_t read_option_register(uint32_t address);
void write_option_register(uint32_t address, uint32_t value);
void write_word(uint32_t address, uint32_t value);
const uint8_t* ob_image();
// The secure SRAM boundaries of option word 15, in KB.
uint32_t sbrsa_kb();
uint32_t snbrsa_kb();
void set_secure_sram(uint32_t sbrsa_kb, uint32_t snbrsa_kb);

} // namespace sim::flash
