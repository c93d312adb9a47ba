// The flash controller model: each broken rule raises its error flag and changes nothing.
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "device_run.h"
#include "flash.h"
#include "ll/ll_flash.h"
#include "vcpu.h"

namespace {

using namespace sim::flash;

// What the flash holds, secure area included (the model's own view: the CPU cannot read all
// of it at the device address).
const uint8_t* device_flash(uint32_t address) {
    return contents() + (address - kBase);
}

// The order of the keys matters: a wrong one blocks unlocking until the next reset. The result is
// not checked here, so a test that depends on it has to read the lock bit.
void unlock() {
    write_keyr(LL_FLASH_KEY1);
    write_keyr(LL_FLASH_KEY2);
}

void set_cr(uint32_t bits) {
    write_cr(read_cr() | bits);
}

void clear_cr(uint32_t bits) {
    write_cr(read_cr() & ~bits);
}

// Returns in the same way whether the erase was done or refused; the caller has to look at the
// error flags, which stay set.
void erase_page(uint32_t page) {
    // The old page number is cleared before the new one is put in. Otherwise the bits would mix:
    // 12 over a leftover 10 would select page 14.
    write_cr((read_cr() & ~LL_FLASH_CR_PNB) | LL_FLASH_CR_PER | (page << LL_FLASH_CR_PNB_POS));
    set_cr(LL_FLASH_CR_STRT);
    while(read_sr() & LL_FLASH_SR_BSY) {
    }
    clear_cr(LL_FLASH_CR_PER | LL_FLASH_CR_PNB);
}

// The low half goes first and the high half to the next word, since the controller takes a
// double-word as two writes in that order. Errors are left in the status register for the caller.
void program(uint32_t address, uint64_t value) {
    set_cr(LL_FLASH_CR_PG);
    write_word(address, static_cast<uint32_t>(value));
    write_word(address + 4, static_cast<uint32_t>(value >> 32));
    while(read_sr() & LL_FLASH_SR_BSY) {
    }
    clear_cr(LL_FLASH_CR_PG);
}

// Writes one row as 128 words without waiting between them. The defaults give a correct row; each
// of the other parameters breaks one rule: the start address, the unbroken sequence or the pace.
void fast_row(uint32_t address, uint32_t first_word_offset = 0, uint32_t skip_at = UINT32_MAX,
              uint64_t spin_cycles = 0) {
    set_cr(LL_FLASH_CR_FSTPG);
    for(uint32_t i = 0; i < LL_FLASH_ROW_SIZE / 4; i++) {
        // From word skip_at on, the addresses move up by one word. With skip_at 10, word 9 goes to
        // offset 36 and word 10 to 44, which leaves a gap at 40.
        uint32_t offset = i * 4 + first_word_offset + (i >= skip_at ? 4 : 0);
        // The low half of each value is its index, so a word read back shows which position it
        // came from.
        write_word(address + offset, 0x11110000u + i);
        // The pause comes after each word. The slow case passes 64 * 100 = 6400 cycles, which is
        // more than the controller accepts between the words of a row.
        if(spin_cycles) vcpu::spin(spin_cycles);
    }
    while(read_sr() & LL_FLASH_SR_BSY) {
    }
    clear_cr(LL_FLASH_CR_FSTPG);
}

constexpr uint32_t kPage10 = kBase + 10 * kPageSize;
constexpr uint32_t kSecurePage = kBase + 0xCE * kPageSize; // the factory SFSA

// One way to break a rule. Both act and unchanged run in the same child, so unchanged sees the
// flash exactly as act left it.
struct RuleCase {
    const char* name;
    std::function<void()> act;
    uint32_t expected_errors;
    std::function<bool()> unchanged;
};

bool page10_erased() {
    for(uint32_t i = 0; i < kPageSize; i++)
        if(device_flash(kPage10)[i] != 0xFF) return false;
    return true;
}

uint64_t dword_at(uint32_t address) {
    uint64_t v;
    // Copied bytewise, so the address needs no alignment.
    std::memcpy(&v, device_flash(address), 8);
    return v;
}

TEST(FlashModel, EachBrokenRuleRaisesItsFlag) {
    const RuleCase cases[] = {
        {"program while locked", [] { write_word(kPage10, 1); write_word(kPage10 + 4, 2); }, LL_FLASH_SR_PGSERR,
         page10_erased},
        {"write without PG", [] { unlock(); write_word(kPage10, 1); }, LL_FLASH_SR_PGSERR, page10_erased},
        {"PG and FSTPG together", [] { unlock(); set_cr(LL_FLASH_CR_PG | LL_FLASH_CR_FSTPG); write_word(kPage10, 1); },
         LL_FLASH_SR_PGSERR, page10_erased},
        {"double-word at an odd word", [] { unlock(); set_cr(LL_FLASH_CR_PG); write_word(kPage10 + 4, 5); },
         LL_FLASH_SR_PGAERR, page10_erased},
        {"second word elsewhere",
         [] {
             unlock();
             set_cr(LL_FLASH_CR_PG);
             write_word(kPage10, 1);
             write_word(kPage10 + 12, 2);
         },
         LL_FLASH_SR_PGAERR, page10_erased},
        {"unaligned word", [] { unlock(); set_cr(LL_FLASH_CR_PG); write_word(kPage10 + 2, 1); }, LL_FLASH_SR_PGAERR,
         page10_erased},
        {"program over data",
         [] {
             unlock();
             program(kPage10, 0x1234);
             program(kPage10, 0x5678);
         },
         LL_FLASH_SR_PROGERR, [] { return dword_at(kPage10) == 0x1234; }},
        {"program into the secure area", [] { unlock(); program(kSecurePage, 7); }, LL_FLASH_SR_WRPERR,
         [] { return dword_at(kSecurePage) == UINT64_MAX; }},
        {"erase a secure page", [] { unlock(); erase_page(0xCE); }, LL_FLASH_SR_WRPERR, [] { return true; }},
        {"mass erase", [] { unlock(); set_cr(LL_FLASH_CR_MER); set_cr(LL_FLASH_CR_STRT); }, LL_FLASH_SR_WRPERR,
         [] { return true; }},
        {"start with a stale error flag",
         [] {
             unlock();
             program(kPage10 + 4, 1); // PGAERR, not cleared
             program(kPage10, 2);
         },
         LL_FLASH_SR_PGAERR | LL_FLASH_SR_PGSERR, page10_erased},
        // The rest of an aborted row is written with an error flag set (PGSERR).
        {"fast row not on a row boundary", [] { unlock(); fast_row(kPage10 + 8); },
         LL_FLASH_SR_PGAERR | LL_FLASH_SR_FASTERR | LL_FLASH_SR_PGSERR, page10_erased},
        {"fast row with a gap", [] { unlock(); fast_row(kPage10, 0, 10); },
         LL_FLASH_SR_PGAERR | LL_FLASH_SR_FASTERR | LL_FLASH_SR_PGSERR, page10_erased},
        {"fast row too slow", [] { unlock(); fast_row(kPage10, 0, UINT32_MAX, 64 * 100); },
         LL_FLASH_SR_MISSERR | LL_FLASH_SR_FASTERR | LL_FLASH_SR_PGSERR, page10_erased},
        {"fast row over data",
         [] {
             unlock();
             program(kPage10 + 64, 0);
             fast_row(kPage10);
         },
         LL_FLASH_SR_PROGERR | LL_FLASH_SR_FASTERR, [] { return dword_at(kPage10) == UINT64_MAX; }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = test::run_in_child([&] {
            vcpu::reset();
            power_on();
            c.act();
            EXPECT_EQ(read_sr() & LL_FLASH_SR_ERRORS, c.expected_errors);
            EXPECT_TRUE(c.unchanged());
        });
        EXPECT_RUN_OK(run);
    }
}

TEST(FlashModel, ZerosMayOverwriteDataAndRowsProgram) {
    auto run = test::run_in_child([] {
        vcpu::reset();
        power_on();
        unlock();
        program(kPage10, 0x1234);
        // Programming over data is normally refused, as 0x5678 over 0x1234 is in the table above.
        // An all-zero double-word is the exception.
        program(kPage10, 0);
        EXPECT_EQ(dword_at(kPage10), 0u);
        // This is the second row of the page, which is still erased. The first row holds the
        // double-word written above and would refuse a fast row.
        fast_row(kPage10 + 512);
        EXPECT_EQ(read_sr() & LL_FLASH_SR_ERRORS, 0u);
        uint32_t word;
        std::memcpy(&word, device_flash(kPage10 + 512 + 4 * 5), 4);
        EXPECT_EQ(word, 0x11110005u);
        EXPECT_EQ(counters().double_words, 2u);
        EXPECT_EQ(counters().fast_rows, 1u);
    });
    EXPECT_RUN_OK(run);
}

TEST(FlashModel, KeysAndLocks) {
    auto run = test::run_in_child([] {
        vcpu::reset();
        power_on();
        // Option keys do nothing while the controller is locked.
        write_optkeyr(LL_FLASH_OPTKEY1);
        write_optkeyr(LL_FLASH_OPTKEY2);
        EXPECT_TRUE(read_cr() & LL_FLASH_CR_OPTLOCK);
        // A wrong key blocks unlocking until the next reset.
        write_keyr(LL_FLASH_KEY2);
        unlock();
        EXPECT_TRUE(read_cr() & LL_FLASH_CR_LOCK);
        power_on();
        unlock();
        EXPECT_FALSE(read_cr() & LL_FLASH_CR_LOCK);
        // Option registers ignore writes while the option lock is set.
        uint32_t before = read_option_register(LL_FLASH_REG_BASE + 0x2C);
        write_option_register(LL_FLASH_REG_BASE + 0x2C, 0x00100010u);
        EXPECT_EQ(read_option_register(LL_FLASH_REG_BASE + 0x2C), before);
        write_optkeyr(LL_FLASH_OPTKEY1);
        write_optkeyr(LL_FLASH_OPTKEY2);
        EXPECT_FALSE(read_cr() & LL_FLASH_CR_OPTLOCK);
        write_option_register(LL_FLASH_REG_BASE + 0x2C, 0x00100010u);
        EXPECT_EQ(read_option_register(LL_FLASH_REG_BASE + 0x2C), 0x00100010u);
        // The secure-flash word belongs to the radio core.
        uint32_t sfr = read_option_register(LL_FLASH_REG_BASE + 0x80);
        // The option lock is open at this point, so the write is refused because of the word
        // itself and not because of the lock.
        write_option_register(LL_FLASH_REG_BASE + 0x80, 0);
        EXPECT_EQ(read_option_register(LL_FLASH_REG_BASE + 0x80), sfr);
        // Locking the controller sets the option lock too.
        set_cr(LL_FLASH_CR_LOCK);
        EXPECT_TRUE(read_cr() & LL_FLASH_CR_OPTLOCK);
    });
    EXPECT_RUN_OK(run);
}

TEST(FlashModel, WriteProtectionAndComplementsAtLoad) {
    auto run = test::run_in_child([] {
        vcpu::reset();
        auto words = std::array<uint32_t, kObWords>{};
        for(uint32_t i = 0; i < kObWords; i++) words[i] = option_word(i);
        // The first page goes in the low half and the last one in the upper half, both included,
        // which gives 0x000C000A. Page 11 below is in the middle of the range.
        words[kObWordWrpA] = 12u << 16 | 10u; // pages 10 to 12
        ObImage image = make_option_bytes(words);
        load(flash_image(), image);
        EXPECT_EQ(read_sr() & LL_FLASH_SR_OPTVERR, 0u);
        unlock();
        erase_page(11);
        EXPECT_EQ(read_sr() & LL_FLASH_SR_ERRORS, LL_FLASH_SR_WRPERR);
        // A complement that does not match is reported at the next load.
        image[kObWordUser * 8 + 4] ^= 1;
        load(flash_image(), image);
        EXPECT_EQ(read_sr() & LL_FLASH_SR_OPTVERR, LL_FLASH_SR_OPTVERR);
    });
    EXPECT_RUN_OK(run);
}

TEST(FlashModel, PowerCutLeavesThePageUndefined) {
    auto run = test::run_in_child([] {
        vcpu::reset();
        power_on();
        unlock();
        // The page needs contents first; an empty page would look erased whatever the cut did.
        program(kPage10, 0x0123456789ABCDEFull);
        // With a count of 0 the cut comes at the next operation, the erase below. The handler
        // never returns: it leaves the child from the middle of that erase.
        set_power_cut_after(0, [] {
            // What the device holds when power goes: the erased page is neither old nor erased.
            bool erased = true;
            for(uint32_t i = 0; i < kPageSize; i++) erased = erased && device_flash(kPage10)[i] == 0xFF;
            EXPECT_FALSE(erased);
            std::fflush(stdout);
            // The exit code carries the result out of the child. 42 means that the handler ran and
            // its check held, so an erase that simply finishes cannot pass for it.
            _exit(::testing::Test::HasFailure() ? 1 : 42);
        });
        erase_page(10);
        ADD_FAILURE() << "the erase ran to its end";
    });
    EXPECT_EQ(run.status, 42) << run.output;
}

// Option words of the factory device with some changed.
ObImage option_bytes_with(std::initializer_list<std::pair<uint32_t, uint32_t>> changes) {
    auto words = std::array<uint32_t, kObWords>{};
    for(uint32_t i = 0; i < kObWords; i++) words[i] = option_word(i);
    for(auto [word, value] : changes) words[word] = value;
    // The image is built from all the words together, with complements that match, so loading it
    // raises no option error.
    return make_option_bytes(words);
}

bool erased(uint32_t address, uint32_t length) {
    for(uint32_t i = 0; i < length; i++)
        if(device_flash(address)[i] != 0xFF) return false;
    return true;
}

// Loads the option bytes as the next option-byte load would (the test keeps running).
void program_and_load_user_word(uint32_t user) {
    // Both locks have to be opened, the controller's first, because the option keys have no effect
    // while it is locked.
    unlock();
    write_optkeyr(LL_FLASH_OPTKEY1);
    write_optkeyr(LL_FLASH_OPTKEY2);
    write_option_register(LL_FLASH_REG_BASE + 0x20, user);
    set_cr(LL_FLASH_CR_OPTSTRT);
    while(read_sr() & LL_FLASH_SR_BSY) {
    }
    // The launch below resets the device. An empty handler lets the call return, so it must be set
    // before the launch bit.
    set_reset_handler([] {});
    set_cr(LL_FLASH_CR_OBL_LAUNCH);
}

// Option programming runs as the chip's: the user option area (words 0-13) is erased, then
// written a double-word at a time, each step a flash operation a power cut can end. What the
// cut leaves loads at the next power-on with OPTVERR: the words written so far as written,
// the others (without their complement) as the reference manual's mismatch values; CPU2's
// words 14-15 stay.
TEST(FlashModel, OptionProgrammingCutAtEachStepLoadsTheMismatchValues) {
    // User options all ones but BOR_LEV (bits 11-9), so RDP level 1; PCROP A and B the whole
    // flash; WRP A and B none; the reserved words and the IPCC mailbox word all ones.
    static constexpr uint32_t kMismatch[kObUserWords] = {
        0xFFFFF1FFu, 0x00000000u, 0x800001FFu, 0x000000FFu, 0x000000FFu, 0x00000000u, 0x000001FFu,
        0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
    };
    for(uint32_t step = 0; step <= kObUserWords; step++) {
        auto run = test::run_in_child([step] {
            vcpu::reset();
            power_on();
            const auto before = option_bytes();
            set_power_cut_after(step, [step, before] {
                // Written: the double-words before the cut step (PCROP A end, word 2, is 0x10).
                for(uint32_t i = 0; i + 1 < step; i++) {
                    const uint32_t want = i == kObWordPcropAEnd ? 0x10u : loaded_option_word(i);
                    EXPECT_EQ(option_word(i), want) << "word " << i;
                }
                power_on();
                EXPECT_NE(read_sr() & LL_FLASH_SR_OPTVERR, 0u);
                for(uint32_t i = 0; i < kObWords; i++) {
                    uint32_t was;
                    std::memcpy(&was, before.data() + i * 8, 4);
                    uint32_t want = i < kObUserWords ? kMismatch[i] : was;
                    if(i + 1 < step) want = i == kObWordPcropAEnd ? 0x10u : was;
                    EXPECT_EQ(loaded_option_word(i), want) << "word " << i;
                }
                EXPECT_EQ(read_protection_level(), step >= 2 ? 0u : 1u);
                std::fflush(stdout);
                _exit(::testing::Test::HasFailure() ? 1 : 42);
            });
            unlock();
            write_optkeyr(LL_FLASH_OPTKEY1);
            write_optkeyr(LL_FLASH_OPTKEY2);
            write_option_register(LL_FLASH_REG_BASE + 0x28, 0x10u);
            set_cr(LL_FLASH_CR_OPTSTRT);
            ADD_FAILURE() << "the option programming ran to its end";
        });
        EXPECT_EQ(run.status, 42) << "cut at step " << step << ": " << run.output;
    }
    // Uncut, the stored words change only when the programming has run its 14 double-words.
    auto whole = test::run_in_child([] {
        vcpu::reset();
        power_on();
        unlock();
        write_optkeyr(LL_FLASH_OPTKEY1);
        write_optkeyr(LL_FLASH_OPTKEY2);
        write_option_register(LL_FLASH_REG_BASE + 0x28, 0x10u);
        const uint64_t start = vcpu::now();
        set_cr(LL_FLASH_CR_OPTSTRT);
        while(read_sr() & LL_FLASH_SR_BSY) {
        }
        EXPECT_EQ(vcpu::now() - start, cycles_of_ns(kOptionProgramNs));
        EXPECT_EQ(option_word(kObWordPcropAEnd), 0x10u);
        EXPECT_EQ(counters().option_programs, 1u);
        power_on();
        EXPECT_EQ(read_sr() & LL_FLASH_SR_OPTVERR, 0u);
        EXPECT_EQ(loaded_option_word(kObWordPcropAEnd), 0x10u);
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 42);
    });
    EXPECT_EQ(whole.status, 42) << whole.output;
}

TEST(FlashModel, ReadOutProtectionLevelsFromTheRdpByte) {
    // Just the low byte decides: 0xAA is level 0, 0xCC is level 2, and other values, including
    // 0x00 and 0xFF, count as level 1.
    const std::pair<uint32_t, uint32_t> cases[] = {{0xAA, 0}, {0xCC, 2}, {0x00, 1}, {0xBB, 1}, {0xFF, 1}};
    for(auto [rdp, level] : cases) EXPECT_EQ(read_protection_level_of(0x0F8F7100u | rdp), level) << rdp;
}

TEST(FlashModel, ReadOutProtectionBackToLevel0MassErasesTheUserFlashOnly) {
    auto run = test::run_in_child([] {
        vcpu::reset();
        std::vector<uint8_t> flash(kSize, 0x5A);
        // Level 1; PCROP area A on 2 KiB units 20-21 (page 10), without PCROP_RDP.
        load(flash, option_bytes_with({{kObWordUser, 0x0F8F71BBu}, {kObWordPcropAStart, 20}, {kObWordPcropAEnd, 21}}));
        EXPECT_EQ(read_protection_level(), 1u);
        uint64_t t0 = vcpu::now();
        program_and_load_user_word(0x0F8F71AAu);
        EXPECT_GE(vcpu::now() - t0, cycles_of_ns(kMassEraseNs));
        // Everything below the secure area is erased but the PCROP area; the radio core's
        // area is not touched.
        EXPECT_TRUE(erased(kBase, 10 * kPageSize));
        EXPECT_FALSE(erased(kPage10, kPageSize));
        EXPECT_TRUE(erased(kBase + 11 * kPageSize, (0xCE - 11) * kPageSize));
        EXPECT_EQ(device_flash(kSecurePage)[0], 0x5A);
        power_on();
        EXPECT_EQ(read_protection_level(), 0u);
    });
    EXPECT_RUN_OK(run);
}

TEST(FlashModel, ReadOutProtectionRaisedOrKeptErasesNothing) {
    for(uint32_t from : {0xAAu, 0xBBu}) {
        // Gives four cases: level 0 to 1, 0 to 2, 1 to 1 and 1 to 2. None of them lowers the
        // level, which is what sets off the mass erase.
        for(uint32_t to : {0xBBu, 0xCCu}) {
            auto run = test::run_in_child([&] {
                vcpu::reset();
                load(std::vector<uint8_t>(kSize, 0x5A), option_bytes_with({{kObWordUser, 0x0F8F7100u | from}}));
                program_and_load_user_word(0x0F8F7100u | to);
                EXPECT_FALSE(erased(kBase, kPageSize));
            });
            EXPECT_RUN_OK(run) << from << " to " << to;
        }
    }
}

TEST(FlashModel, AtLevel2TheOptionBytesAreFrozen) {
    auto run = test::run_in_child([] {
        vcpu::reset();
        load(flash_image(), option_bytes_with({{kObWordUser, 0x0F8F71CCu}}));
        EXPECT_EQ(read_protection_level(), 2u);
        unlock();
        write_optkeyr(LL_FLASH_OPTKEY1);
        write_optkeyr(LL_FLASH_OPTKEY2);
        // The keys are the right ones and the controller is unlocked, but at this level the option
        // lock must stay closed.
        EXPECT_TRUE(read_cr() & LL_FLASH_CR_OPTLOCK);
        write_option_register(LL_FLASH_REG_BASE + 0x20, 0x0F8F71AAu);
        set_cr(LL_FLASH_CR_OPTSTRT);
        EXPECT_EQ(option_word(kObWordUser), 0x0F8F71CCu);
    });
    EXPECT_RUN_OK(run);
}

TEST(FlashModel, PcropAreasRefuseEraseAndProgramming) {
    // Area B on units 21-22: the second half of page 10 and the first of page 11.
    auto run = test::run_in_child([] {
        vcpu::reset();
        load(flash_image(), option_bytes_with({{kObWordPcropBStart, 21}, {kObWordPcropBEnd, 22}}));
        unlock();
        program(kPage10, 1); // the first half of page 10 is not protected
        EXPECT_EQ(read_sr() & LL_FLASH_SR_ERRORS, 0u);
        program(kPage10 + kPcropUnit, 2);
        EXPECT_EQ(read_sr() & LL_FLASH_SR_ERRORS, LL_FLASH_SR_WRPERR);
        // The flags must go before the next step, which would otherwise be refused for the stale
        // error and not for the protection.
        clear_sr(LL_FLASH_SR_ERRORS);
        fast_row(kPage10 + kPcropUnit + 512);
        EXPECT_EQ(read_sr() & LL_FLASH_SR_WRPERR, LL_FLASH_SR_WRPERR);
        clear_sr(LL_FLASH_SR_ERRORS);
        // Each of these pages is only half protected, yet an erase works on whole pages, so both
        // must be refused.
        for(uint32_t page : {10u, 11u}) {
            erase_page(page);
            EXPECT_EQ(read_sr() & LL_FLASH_SR_ERRORS, LL_FLASH_SR_WRPERR) << page;
            clear_sr(LL_FLASH_SR_ERRORS);
        }
        erase_page(12);
        EXPECT_EQ(read_sr() & LL_FLASH_SR_ERRORS, 0u);
        // The value from the first step must still be there after the refused erase of its page.
        EXPECT_EQ(dword_at(kPage10), 1u);
        EXPECT_TRUE(erased(kPage10 + kPcropUnit, 2 * kPcropUnit));
    });
    EXPECT_RUN_OK(run);
}

TEST(FlashModel, OperationsAskedForWhileCpu2SuspendsThemStartWhenItResumes) {
    auto run = test::run_in_child([] {
        vcpu::reset();
        power_on();
        unlock();
        std::vector<bool> hooked;
        set_operation_hook([&](bool erase) { hooked.push_back(erase); });
        set_operation_suspended(true);
        EXPECT_TRUE(read_sr() & LL_FLASH_SR_PESD);
        vcpu::schedule_in(vcpu::kCyclesPerTick * 5, [] { set_operation_suspended(false); });
        uint64_t t0 = vcpu::now();
        // The erase is written out here because erase_page() waits until it is done, and the state
        // in between is what has to be checked.
        write_cr((read_cr() & ~LL_FLASH_CR_PNB) | LL_FLASH_CR_PER | (10u << LL_FLASH_CR_PNB_POS));
        set_cr(LL_FLASH_CR_STRT);
        // Asked for, busy, not started: the page still holds its data.
        EXPECT_TRUE(read_sr() & LL_FLASH_SR_BSY);
        EXPECT_EQ(counters().erases, 0u);
        while(read_sr() & LL_FLASH_SR_BSY) {
        }
        EXPECT_EQ(counters().erases, 1u);
        EXPECT_FALSE(read_sr() & LL_FLASH_SR_PESD);
        // 5 ms held off, then the whole erase.
        EXPECT_GE(vcpu::now() - t0, vcpu::kCyclesPerTick * 5 + cycles_of_ns(kPageEraseNs));
        EXPECT_LT(vcpu::now() - t0, vcpu::kCyclesPerTick * 6 + cycles_of_ns(kPageEraseNs));
        clear_cr(LL_FLASH_CR_PER | LL_FLASH_CR_PNB);
        // A double-word waits the same way.
        set_operation_suspended(true);
        vcpu::schedule_in(vcpu::kCyclesPerTick, [] { set_operation_suspended(false); });
        program(kPage10, 0x42);
        EXPECT_EQ(dword_at(kPage10), 0x42u);
        // One entry for each operation, true for the erase and false for the double-word. Being
        // held off must not make the hook run twice.
        EXPECT_EQ(hooked, (std::vector<bool>{true, false}));
    });
    EXPECT_RUN_OK(run);
}

} // namespace
