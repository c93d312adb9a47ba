/*
 * Erases and programs the internal flash and its option bytes while sharing the controller with
 * the radio core. Each operation runs between tovi_hal_flash_begin and tovi_hal_flash_end, which
 * unlock and lock the controller and, while CPU2 is alive, take and return the semaphores and the
 * critical section kept in two statics. Inside, the steps set control bits, start the hardware and
 * poll the status register. A step that fails notes its reason in shared statics, and the public
 * function logs it after the flash is given back. Option-byte programming also keeps a checksummed
 * copy in RTC backup registers, from which an interrupted programming can be written again.
 */
#include "tovi_hal_flash.h"

#include <string.h>

#include "core/check.h"
#include "core/critical.h"
#include "core/log.h"
#include "core/thread.h"
#include "ll/ll_cortex.h"
#include "ll/ll_flash.h"
#include "ll/ll_hsem.h"
#include "tovi_hal_bt.h"
#include "tovi_hal_cortex.h"
#include "tovi_hal_os.h"
#include "tovi_hal_power.h"
#include "tovi_hal_rtc.h"
#include "shci.h"

#define TAG "ToviHalFlash"

#define TOVI_HAL_FLASH_READ_BLOCK 8
#define TOVI_HAL_FLASH_WRITE_BLOCK 8
#define TOVI_HAL_FLASH_PAGE_SIZE LL_FLASH_PAGE_SIZE
#define TOVI_HAL_FLASH_CYCLES_COUNT 10000
// In milliseconds: the wait multiplies it by 1000 for the timer. The CPU2 time-out below is
// already in microseconds.
#define TOVI_HAL_FLASH_TIMEOUT 1000
#define TOVI_HAL_FLASH_FAST_ROW LL_FLASH_ROW_SIZE
#define TOVI_HAL_FLASH_C2_LOCK_TIMEOUT_US 3000000u
#define TOVI_HAL_FLASH_SR_ERRORS LL_FLASH_SR_ERRORS

// Hardware semaphores shared with CPU2.
#define TOVI_HAL_FLASH_SEM_FLASH 2u         // the flash itself, either core, for a whole sequence
#define TOVI_HAL_FLASH_SEM_BLOCK_CPU2 6u    // taken by CPU1: blocks CPU2's flash operations
#define TOVI_HAL_FLASH_SEM_BLOCK_CPU1 7u    // taken by CPU2: blocks ours; we only try it one-step

// Indexed by option word number, so the NULL rows hold places and must stay: the mailbox register
// has to sit at index 13, where the kept-words list further down looks for it. A NULL address is
// what makes a word read-only for tovi_hal_flash_ob_set_word.
const ToviHalFlashObMapping tovi_hal_flash_ob_reg_map[TOVI_HAL_FLASH_OB_TOTAL_VALUES] = {
    {ToviHalFlashObRegisterUserRead, LL_FLASH_OPTR},
    {ToviHalFlashObRegisterPCROP1AStart, LL_FLASH_PCROP1ASR},
    {ToviHalFlashObRegisterPCROP1AEnd, LL_FLASH_PCROP1AER},
    {ToviHalFlashObRegisterWRPA, LL_FLASH_WRP1AR},
    {ToviHalFlashObRegisterWRPB, LL_FLASH_WRP1BR},
    {ToviHalFlashObRegisterPCROP1BStart, LL_FLASH_PCROP1BSR},
    {ToviHalFlashObRegisterPCROP1BEnd, LL_FLASH_PCROP1BER},
    {ToviHalFlashObInvalid, NULL},
    {ToviHalFlashObInvalid, NULL},
    {ToviHalFlashObInvalid, NULL},
    {ToviHalFlashObInvalid, NULL},
    {ToviHalFlashObInvalid, NULL},
    {ToviHalFlashObInvalid, NULL},
    {ToviHalFlashObRegisterIPCCMail, LL_FLASH_IPCCBR},
    {ToviHalFlashObRegisterSecureFlash, NULL},
    {ToviHalFlashObRegisterC2Opts, NULL},
};

// The critical section of the CPU2 handshake spans begin and end.
static __ToviCriticalInfo tovi_hal_flash_critical;
// Filled by a successful handshake and used up by the matching end. There is one slot, so begin
// and end must pair up and cannot nest.
static ToviHalOsMaskedSpan tovi_hal_flash_masked;

// Why the last operation failed, logged once the flash is given back (nothing may block
// inside the handshake's critical section).
static const char* tovi_hal_flash_failure;
static uint32_t tovi_hal_flash_failure_sr;

static bool tovi_hal_flash_fail(const char* why, uint32_t sr) {
    tovi_hal_flash_failure = why;
    tovi_hal_flash_failure_sr = sr;
    return false;
}

// Call it after the flash is released. The reason is whatever tovi_hal_flash_fail stored last, so
// a failing path has to pass through that function for the log line to fit the operation.
static void tovi_hal_flash_log_failure(const char* what, int index) {
    TOVI_LOG_E(TAG, "%s %d failed: %s (FLASH->SR 0x%08lX)", what, index,
               tovi_hal_flash_failure ? tovi_hal_flash_failure : "?", (unsigned long)tovi_hal_flash_failure_sr);
}

// Read-modify-write that can only add bits. A multi-bit field such as the page number has to be
// cleared first, or old and new values merge.
static void tovi_hal_flash_set_cr(uint32_t bits) {
    ll_flash_write_cr(ll_flash_read_cr() | bits);
}

static void tovi_hal_flash_clear_cr(uint32_t bits) {
    ll_flash_write_cr(ll_flash_read_cr() & ~bits);
}

// Clears error flags left from before start-up. tovi_hal_flash_sr_clear refuses to start an
// operation while the status register shows anything, so a stale error would cost the first erase.
void tovi_hal_flash_init(void) {
    uint32_t sr = ll_flash_read_sr();
    if(sr & TOVI_HAL_FLASH_SR_ERRORS) {
        TOVI_LOG_W(TAG, "FLASH->SR 0x%08lX(Known ERRATA)", (unsigned long)sr);
        ll_flash_clear_sr(sr & TOVI_HAL_FLASH_SR_ERRORS);
    }
}

size_t tovi_hal_flash_get_base(void) {
    return LL_FLASH_BASE;
}

size_t tovi_hal_flash_get_page_size(void) {
    return TOVI_HAL_FLASH_PAGE_SIZE;
}

// The address is an exclusive end: SFSA counts pages from the flash base to the start of the
// secure area. With SFSA = 10, pages 0 to 9 lie below the returned address and page 10 is the
// first one out of reach.
size_t tovi_hal_flash_get_free_end_address(void) {
    uint32_t sfsa = ll_flash_read_sfr() & LL_FLASH_SFR_SFSA;
    return LL_FLASH_BASE + sfsa * TOVI_HAL_FLASH_PAGE_SIZE;
}

// Rounds down to the page holding the address, so the last byte of page 1 still gives 1. The
// address just past the flash gives -1, as does anything below the base.
int16_t tovi_hal_flash_get_page_number(size_t address) {
    if(address < LL_FLASH_BASE || address >= LL_FLASH_BASE + LL_FLASH_SIZE) return -1;
    return (int16_t)((address - LL_FLASH_BASE) / TOVI_HAL_FLASH_PAGE_SIZE);
}

const ToviHalFlashRawOptionByteData* tovi_hal_flash_ob_get_raw_ptr(void) {
    return (const ToviHalFlashRawOptionByteData*)ll_flash_ob_image();
}

// Expects a locked controller, so a second begin without an end stops at the first check. The two
// keys must arrive in this order, which the barrier enforces; a wrong sequence keeps the control
// register locked until the next reset.
static void tovi_hal_flash_unlock(void) {
    tovi_check(ll_flash_read_cr() & LL_FLASH_CR_LOCK);
    ll_flash_write_keyr(LL_FLASH_KEY1);
    ll_cortex_barrier();
    ll_flash_write_keyr(LL_FLASH_KEY2);
    tovi_check(!(ll_flash_read_cr() & LL_FLASH_CR_LOCK));
}

static void tovi_hal_flash_lock(void) {
    tovi_check(!(ll_flash_read_cr() & LL_FLASH_CR_LOCK));
    tovi_hal_flash_set_cr(LL_FLASH_CR_LOCK);
    tovi_check(ll_flash_read_cr() & LL_FLASH_CR_LOCK);
}

// Undoes the handshake's first half, for both a time-out and a normal end. The controller is
// locked before the flash semaphore is released, so CPU2 cannot get the semaphore while the
// control register is still open. The low-power block taken at the start is lifted last.
static void tovi_hal_flash_release_core2(bool erase_flag) {
    if(erase_flag) SHCI_C2_FLASH_EraseActivity(ERASE_ACTIVITY_OFF);
    tovi_hal_flash_lock();
    ll_hsem_release(TOVI_HAL_FLASH_SEM_FLASH, 0);
    tovi_hal_power_insomnia_exit();
}

// False when CPU2 holds the flash back for more than 3 s: everything taken is given back.
static bool tovi_hal_flash_begin_with_core2(bool erase_flag) {
    tovi_hal_power_insomnia_enter();
    // The flash semaphore stays ours for the whole operation.
    while(!ll_hsem_1step_lock(TOVI_HAL_FLASH_SEM_FLASH)) tovi_thread_yield();

    tovi_hal_flash_unlock();

    // CPU2 schedules its radio activity around our erases.
    if(erase_flag) SHCI_C2_FLASH_EraseActivity(ERASE_ACTIVITY_ON);

    // The wait for CPU2 runs against one deadline taken before the loop, so the yields count
    // towards the 3 s as well.
    tovi_hal_cortex_delay_us(5);

    ToviHalCortexTimer timer = tovi_hal_cortex_timer_get(TOVI_HAL_FLASH_C2_LOCK_TIMEOUT_US);
    while(true) {
        // PESD set means program and erase operations are suspended, so starting one now would not
        // proceed. The semaphores are tested only once it is clear.
        if(!(ll_flash_read_sr() & LL_FLASH_SR_PESD)) {
            // Testing one semaphore and taking the other must happen without a task switch or
            // interrupt in between. When either test fails the section is left again before the
            // yield, so other threads run between attempts.
            __ToviCriticalInfo info = __tovi_critical_enter();
            // Nobody here holds CPU2 off, and CPU2 does not hold us off: we take 7 for the
            // operation so that CPU2 cannot until it is done.
            if(!ll_hsem_is_locked(TOVI_HAL_FLASH_SEM_BLOCK_CPU2) &&
               ll_hsem_1step_lock(TOVI_HAL_FLASH_SEM_BLOCK_CPU1)) {
                // Stored only on success, and the function returns with interrupts still held off.
                // From here until tovi_hal_flash_end the caller must not block, yield or log.
                tovi_hal_flash_critical = info;
                tovi_hal_flash_masked = tovi_hal_os_masked_span_begin();
                return true;
            }
            __tovi_critical_exit(info);
        }
        if(tovi_hal_cortex_timer_is_expired(timer)) {
            tovi_hal_flash_release_core2(erase_flag);
            return tovi_hal_flash_fail("core 2 held the flash back for 3 s", ll_flash_read_sr());
        }
        tovi_thread_yield();
    }
}

// Takes the core 2 lock first, so that the answer of tovi_hal_bt_is_alive picks the path under it.
// Without a live CPU2 no semaphore or critical section is needed, and unlocking the controller is
// enough. On failure nothing stays held and tovi_hal_flash_end must not be called.
static bool tovi_hal_flash_begin(bool erase_flag) {
    tovi_hal_bt_lock_core2();
    if(!tovi_hal_bt_is_alive()) {
        tovi_hal_flash_unlock();
        return true;
    }
    if(tovi_hal_flash_begin_with_core2(erase_flag)) return true;
    tovi_hal_bt_unlock_core2();
    return false;
}

// Leaves in the reverse order of the handshake: semaphore 7, the masked span, then the critical
// section. Only after that may it yield while the controller finishes, and the controller is
// locked once BSY has dropped.
static void tovi_hal_flash_end_with_core2(bool erase_flag) {
    ll_hsem_release(TOVI_HAL_FLASH_SEM_BLOCK_CPU1, 0);
    tovi_hal_os_masked_span_end(tovi_hal_flash_masked);
    __tovi_critical_exit(tovi_hal_flash_critical);

    while(ll_flash_read_sr() & LL_FLASH_SR_BSY) tovi_thread_yield();
    tovi_hal_flash_release_core2(erase_flag);
}

// Chooses its path by asking again whether CPU2 is alive, so the answer has to be the one begin
// got. The core 2 lock, held since begin, goes back last on both paths. Pass the same erase_flag
// as to begin, or the erase notice to CPU2 stays unbalanced.
static void tovi_hal_flash_end(bool erase_flag) {
    if(tovi_hal_bt_is_alive()) tovi_hal_flash_end_with_core2(erase_flag);
    else tovi_hal_flash_lock();
    tovi_hal_bt_unlock_core2();
}

// False when the option keys do not unlock (read-out protection level 2 freezes the option
// bytes); the flash is then given back.
static bool tovi_hal_flash_ob_unlock(void) {
    // Option bytes have a second lock on top of the controller's, and it can be opened only while
    // the controller itself is unlocked. That is why begin comes first. It is called with the
    // erase flag because programming option bytes erases their area.
    tovi_check(ll_flash_read_cr() & LL_FLASH_CR_OPTLOCK);
    if(!tovi_hal_flash_begin(true)) return false;
    ll_flash_write_optkeyr(LL_FLASH_OPTKEY1);
    ll_cortex_barrier();
    ll_flash_write_optkeyr(LL_FLASH_OPTKEY2);
    if(ll_flash_read_cr() & LL_FLASH_CR_OPTLOCK) {
        tovi_hal_flash_end(true);
        return tovi_hal_flash_fail("the option bytes stay locked", ll_flash_read_sr());
    }
    return true;
}

// Closes the option lock while the control register is still writable, then gives the flash back.
// It must run after every successful tovi_hal_flash_ob_unlock, even when the programming in
// between failed, since the next unlock checks that the option lock is set.
static void tovi_hal_flash_ob_lock(void) {
    tovi_check(!(ll_flash_read_cr() & LL_FLASH_CR_OPTLOCK));
    tovi_hal_flash_set_cr(LL_FLASH_CR_OPTLOCK);
    tovi_hal_flash_end(true);
    tovi_check(ll_flash_read_cr() & LL_FLASH_CR_OPTLOCK);
}

// False on a time-out or when the controller refused the operation (its error flags are
// logged and cleared, so that the next operation can start).
static bool tovi_hal_flash_wait_last_operation(uint32_t timeout_ms) {
    // Polls without yielding, because callers may be inside the critical section. The timer counts
    // core cycles, so it needs no interrupt to expire.
    ToviHalCortexTimer timer = tovi_hal_cortex_timer_get(timeout_ms * 1000);
    while(ll_flash_read_sr() & LL_FLASH_SR_BSY) {
        if(tovi_hal_cortex_timer_is_expired(timer)) return tovi_hal_flash_fail("timed out", ll_flash_read_sr());
    }

    // The end-of-operation flag is dropped first, then the flags are read once more and cleared
    // together. The errors are judged from that copy, so they reach the log although the register
    // is already clean for the next operation.
    uint32_t sr = ll_flash_read_sr();
    if(sr & LL_FLASH_SR_EOP) ll_flash_clear_sr(LL_FLASH_SR_EOP);
    sr = ll_flash_read_sr();
    ll_flash_clear_sr(LL_FLASH_SR_CLEARABLE);
    if(sr & TOVI_HAL_FLASH_SR_ERRORS) return tovi_hal_flash_fail("refused by the controller", sr);

    // The second wait has its own full time-out. The control register must not be touched while
    // CFGBSY is set, and the callers change its bits right after this returns.
    timer = tovi_hal_cortex_timer_get(timeout_ms * 1000);
    while(ll_flash_read_sr() & LL_FLASH_SR_CFGBSY) {
        if(tovi_hal_cortex_timer_is_expired(timer)) return tovi_hal_flash_fail("timed out", ll_flash_read_sr());
    }
    return true;
}

// The status register must show nothing before an operation: no operation, no stale flags.
static bool tovi_hal_flash_sr_clear(void) {
    const uint32_t sr = ll_flash_read_sr();
    if(sr == 0) return true;
    ll_flash_clear_sr(sr & LL_FLASH_SR_CLEARABLE);
    return tovi_hal_flash_fail("the controller was not idle", sr);
}

static void tovi_hal_flash_log_duration(const char* what, uint32_t start) {
    // Unsigned subtraction survives one wrap of the counter: from 0xFFFFFFF0 to 0x00000010 gives
    // 32 clocks. At 64 clocks per microsecond, 6400 clocks are logged as 100 us.
    uint32_t clocks = ll_cortex_cycle_count() - start;
    uint32_t per_us = tovi_hal_cortex_instructions_per_microsecond();
    TOVI_LOG_T(TAG, "%s took %lu clocks or %luus", what, (unsigned long)clocks,
               (unsigned long)(per_us ? clocks / per_us : 0));
}

bool tovi_hal_flash_erase(uint8_t page) {
    uint32_t start = ll_cortex_cycle_count();
    if(!tovi_hal_flash_begin(true)) {
        tovi_hal_flash_log_failure("Erase of page", page);
        return false;
    }

    bool done = tovi_hal_flash_sr_clear() && tovi_hal_flash_wait_last_operation(TOVI_HAL_FLASH_TIMEOUT);
    if(done) {
        // The old page number is masked out before the new one goes in. Page 5 merged with a
        // leftover 2 would select page 7. The page and the erase mode are written first, the start
        // bit in a separate write.
        uint32_t cr = ll_flash_read_cr() & ~LL_FLASH_CR_PNB;
        ll_flash_write_cr(cr | LL_FLASH_CR_PER | ((uint32_t)page << LL_FLASH_CR_PNB_POS));
        tovi_hal_flash_set_cr(LL_FLASH_CR_STRT);
        done = tovi_hal_flash_wait_last_operation(TOVI_HAL_FLASH_TIMEOUT);
        // Runs after a failed erase too, so that page-erase mode does not leak into the next
        // operation.
        tovi_hal_flash_clear_cr(LL_FLASH_CR_PER | LL_FLASH_CR_PNB);
    }

    // Stale lines of the erased page must not be served from the caches.
    uint32_t acr = ll_flash_read_acr();
    // The reset bit of a cache works only while that cache is off, hence off, reset, end of reset,
    // on. A cache that was off beforehand stays off. The data cache below follows the same steps.
    if(acr & LL_FLASH_ACR_ICEN) {
        ll_flash_write_acr(ll_flash_read_acr() & ~LL_FLASH_ACR_ICEN);
        ll_flash_write_acr(ll_flash_read_acr() | LL_FLASH_ACR_ICRST);
        ll_flash_write_acr(ll_flash_read_acr() & ~LL_FLASH_ACR_ICRST);
        ll_flash_write_acr(ll_flash_read_acr() | LL_FLASH_ACR_ICEN);
    }
    if(acr & LL_FLASH_ACR_DCEN) {
        ll_flash_write_acr(ll_flash_read_acr() & ~LL_FLASH_ACR_DCEN);
        ll_flash_write_acr(ll_flash_read_acr() | LL_FLASH_ACR_DCRST);
        ll_flash_write_acr(ll_flash_read_acr() & ~LL_FLASH_ACR_DCRST);
        ll_flash_write_acr(ll_flash_read_acr() | LL_FLASH_ACR_DCEN);
    }

    tovi_hal_flash_end(true);
    if(!done) {
        tovi_hal_flash_log_failure("Erase of page", page);
        return false;
    }
    tovi_hal_flash_log_duration("erase", start);
    return true;
}

// The controller starts programming a double-word when its second word arrives, so the barrier
// keeps the low word first. The address must be a multiple of 8.
static void tovi_hal_flash_write_dword_internal_nowait(size_t address, const uint32_t* data) {
    ll_flash_write_word((uint32_t)address, data[0]);
    ll_cortex_barrier();
    ll_flash_write_word((uint32_t)address + 4, data[1]);
}

static bool tovi_hal_flash_write_dword_internal(size_t address, const uint32_t* data) {
    tovi_hal_flash_write_dword_internal_nowait(address, data);
    return tovi_hal_flash_wait_last_operation(TOVI_HAL_FLASH_TIMEOUT);
}

// Copies instead of casting, because the caller's buffer may have any alignment.
static void tovi_hal_flash_words_of(const uint8_t* bytes, uint32_t* words) {
    memcpy(words, bytes, 8);
}

// Whole 512-byte rows by fast programming, interrupts held off for each row.
static bool tovi_hal_flash_program_rows(size_t address, const uint8_t* data, size_t length) {
    bool done = true;
    uint32_t words[2];
    TOVI_CRITICAL_ENTER();
    ToviHalOsMaskedSpan masked = tovi_hal_os_masked_span_begin();
    tovi_hal_flash_set_cr(LL_FLASH_CR_FSTPG);
    for(size_t row = 0; done && row < length; row += TOVI_HAL_FLASH_FAST_ROW) {
        // A row goes in as 64 double-words with no wait between them. Fast programming expects an
        // unbroken stream, and a gap caused by an interrupt would make the controller report an
        // error. The status is therefore checked once per row.
        for(size_t offset = 0; offset < TOVI_HAL_FLASH_FAST_ROW; offset += 8) {
            tovi_hal_flash_words_of(data + row + offset, words);
            tovi_hal_flash_write_dword_internal_nowait(address + row + offset, words);
        }
        done = tovi_hal_flash_wait_last_operation(TOVI_HAL_FLASH_TIMEOUT);
    }
    tovi_hal_flash_clear_cr(LL_FLASH_CR_FSTPG);
    tovi_hal_os_masked_span_end(masked);
    TOVI_CRITICAL_EXIT();
    return done;
}

// The rest double-word by double-word, the last one padded with zeros.
static bool tovi_hal_flash_program_dwords(size_t address, const uint8_t* data, size_t length) {
    bool done = true;
    uint32_t words[2];
    tovi_hal_flash_set_cr(LL_FLASH_CR_PG);
    size_t at = 0;
    for(; done && at + 8 <= length; at += 8) {
        tovi_hal_flash_words_of(data + at, words);
        done = tovi_hal_flash_write_dword_internal(address + at, words);
    }
    // With 276 bytes left, 34 double-words cover 272 and the last one takes 4 data bytes and 4
    // zeros. The local copy avoids reading past the end of the caller's data.
    if(done && at < length) {
        uint8_t last[8] = {0};
        memcpy(last, data + at, length - at);
        tovi_hal_flash_words_of(last, words);
        done = tovi_hal_flash_write_dword_internal(address + at, words);
    }
    tovi_hal_flash_clear_cr(LL_FLASH_CR_PG);
    return done;
}

// Erases the page, then programs it as a second operation with its own begin and end, so the flash
// is free for others in between. If programming fails, the old content is already gone. A length
// of 0 leaves the page erased and returns true.
bool tovi_hal_flash_program_page(uint8_t page, const uint8_t* data, uint16_t length) {
    tovi_check(length <= TOVI_HAL_FLASH_PAGE_SIZE);

    if(!tovi_hal_flash_erase(page)) return false;

    uint32_t start = ll_cortex_cycle_count();
    if(!tovi_hal_flash_begin(false)) {
        tovi_hal_flash_log_failure("Programming page", page);
        return false;
    }

    const size_t page_start_address = LL_FLASH_BASE + (size_t)page * TOVI_HAL_FLASH_PAGE_SIZE;
    // Splits the data at a row boundary: 1300 bytes give 1024 by fast rows and 276 by
    // double-words. Under 512 bytes the fast part is empty and skipped.
    const size_t fast_length = length - (length % TOVI_HAL_FLASH_FAST_ROW);
    bool done = tovi_hal_flash_wait_last_operation(TOVI_HAL_FLASH_TIMEOUT) && tovi_hal_flash_sr_clear();
    if(done && fast_length) done = tovi_hal_flash_program_rows(page_start_address, data, fast_length);
    if(done) {
        done = tovi_hal_flash_program_dwords(page_start_address + fast_length, data + fast_length,
                                             length - fast_length);
    }

    tovi_hal_flash_end(false);
    if(!done) {
        tovi_hal_flash_log_failure("Programming page", page);
        return false;
    }
    tovi_hal_flash_log_duration("program_page", start);
    return true;
}

// The words this core programs (those with a register), in the order the record keeps them.
static const uint8_t tovi_hal_flash_ob_kept_words[] = {0, 1, 2, 3, 4, 5, 6, 13};
// Eight words, so record slot 7 holds option word 13 while slots 0 to 6 match their word numbers.
#define TOVI_HAL_FLASH_OB_KEPT (sizeof(tovi_hal_flash_ob_kept_words))
// Words 0-13: the area this core's programming erases and rewrites (14-15 are CPU2's).
#define TOVI_HAL_FLASH_OB_USER_AREA_WORDS 14u
#define TOVI_HAL_FLASH_OB_RECORD_MAGIC 0x0B7EC0DEu
static_assert(ToviHalRtcRegisterObRecord + TOVI_HAL_FLASH_OB_KEPT == ToviHalRtcRegisterObRecordCheck,
              "the record's words come just before its check word");

// Rotates the running value left by 7 before mixing in each word, so a word's position counts as
// well as its value. The non-zero start makes the check of eight zero words non-zero, so zeroed
// backup registers do not pass as a record.
static uint32_t tovi_hal_flash_ob_record_check(const uint32_t words[TOVI_HAL_FLASH_OB_KEPT]) {
    uint32_t check = TOVI_HAL_FLASH_OB_RECORD_MAGIC;
    for(size_t i = 0; i < TOVI_HAL_FLASH_OB_KEPT; i++) check = ((check << 7) | (check >> 25)) ^ words[i];
    return check;
}

static ToviHalRtcRegister tovi_hal_flash_ob_record_register(size_t i) {
    return (ToviHalRtcRegister)(ToviHalRtcRegisterObRecord + i);
}

// What the option registers hold now: what OPTSTRT is about to write.
static void tovi_hal_flash_ob_keep_record(void) {
    uint32_t words[TOVI_HAL_FLASH_OB_KEPT];
    for(size_t i = 0; i < TOVI_HAL_FLASH_OB_KEPT; i++) {
        words[i] = ll_flash_read_option_register(tovi_hal_flash_ob_reg_map[tovi_hal_flash_ob_kept_words[i]].ob_register_address);
        tovi_hal_rtc_set_register(tovi_hal_flash_ob_record_register(i), words[i]);
    }
    // Written after all the words: a record cut off halfway is then recognised by a check word
    // that does not fit.
    tovi_hal_rtc_set_register(ToviHalRtcRegisterObRecordCheck, tovi_hal_flash_ob_record_check(words));
}

static bool tovi_hal_flash_ob_read_record(uint32_t words[TOVI_HAL_FLASH_OB_KEPT]) {
    for(size_t i = 0; i < TOVI_HAL_FLASH_OB_KEPT; i++)
        words[i] = tovi_hal_rtc_get_register(tovi_hal_flash_ob_record_register(i));
    return tovi_hal_rtc_get_register(ToviHalRtcRegisterObRecordCheck) == tovi_hal_flash_ob_record_check(words);
}

// Starts the programming of what the option registers hold, the record kept first; the option
// bytes are unlocked.
static bool tovi_hal_flash_ob_program(void) {
    while(ll_flash_read_sr() & LL_FLASH_SR_PESD) tovi_thread_yield();
    // The record has to be complete before OPTSTRT, because from that moment a power cut can leave
    // the stored option bytes half-written.
    tovi_hal_flash_ob_keep_record();
    tovi_hal_flash_set_cr(LL_FLASH_CR_OPTSTRT);
    return tovi_hal_flash_wait_last_operation(TOVI_HAL_FLASH_TIMEOUT);
}

bool tovi_hal_flash_ob_set_word(size_t word_idx, uint32_t value) {
    tovi_check(word_idx < TOVI_HAL_FLASH_OB_TOTAL_VALUES);
    const ToviHalFlashObMapping* reg = &tovi_hal_flash_ob_reg_map[word_idx];
    if(reg->ob_register_address == NULL) {
        TOVI_LOG_E(TAG, "Attempt to set RO OB word %d", (int)word_idx);
        return false;
    }

    TOVI_LOG_W(TAG, "Setting OB reg %d for word %d (addr 0x%08lX) to 0x%08lX", (int)reg->ob_reg, (int)word_idx,
               (unsigned long)(uintptr_t)reg->ob_register_address, (unsigned long)value);

    if(!tovi_hal_flash_ob_unlock()) {
        tovi_hal_flash_log_failure("Setting OB word", (int)word_idx);
        return false;
    }
    // Only the register changes here; the stored bytes follow in tovi_hal_flash_ob_program, which
    // writes the whole set. The other words are therefore programmed with what their registers
    // currently hold.
    ll_flash_write_option_register(reg->ob_register_address, value);
    bool done = tovi_hal_flash_wait_last_operation(TOVI_HAL_FLASH_TIMEOUT);
    if(done) done = tovi_hal_flash_ob_program();
    tovi_hal_flash_ob_lock();
    if(!done) tovi_hal_flash_log_failure("Setting OB word", (int)word_idx);
    return done;
}

bool tovi_hal_flash_ob_apply(void) {
    if(!tovi_hal_flash_ob_unlock()) {
        tovi_hal_flash_log_failure("Option-byte load", 0);
        return false;
    }
    // Loading the option bytes resets the device.
    tovi_hal_flash_set_cr(LL_FLASH_CR_OBL_LAUNCH);
    // The result does not matter: a successful load resets the device, so any return from this
    // wait means the load did not happen.
    tovi_hal_flash_wait_last_operation(TOVI_HAL_FLASH_TIMEOUT);
    tovi_hal_flash_ob_lock();
    TOVI_LOG_E(TAG, "Option-byte load did not reset the device");
    return false;
}

// Looks for the first damaged word in the stored image and combines that with whether the record
// is whole. Undamaged words mean success, and damage without a record is only logged. With both,
// the record is programmed again and loaded.
bool tovi_hal_flash_ob_complete_interrupted(void) {
    // The stored words tell which word was cut: OPTVERR only says that one was, and start-up
    // clears it with the other stale flags.
    const ToviHalFlashRawOptionByteData* stored = tovi_hal_flash_ob_get_raw_ptr();
    int broken = -1;
    for(size_t i = 0; i < TOVI_HAL_FLASH_OB_USER_AREA_WORDS && broken < 0; i++) {
        // A sound pair XORs to all ones, such as 0x0000000F with 0xFFFFFFF0. An erased pair,
        // 0xFFFFFFFF twice, gives 0 and counts as broken.
        if((stored->obs[i].values.base ^ stored->obs[i].values.complementary_value) != 0xFFFFFFFFu) broken = (int)i;
    }
    uint32_t words[TOVI_HAL_FLASH_OB_KEPT];
    const bool kept = tovi_hal_flash_ob_read_record(words);
    if(broken < 0) {
        // Zeroing the check word drops the record. This is also where the record goes after a
        // repair, on the start that follows the reset.
        if(kept) tovi_hal_rtc_set_register(ToviHalRtcRegisterObRecordCheck, 0);
        return true;
    }
    if(!kept) {
        TOVI_LOG_E(TAG, "OB word %d has no complement and no record to restore it", broken);
        return true;
    }
    TOVI_LOG_W(TAG, "OB programming was cut short (word %d has no complement): writing it again", broken);
    if(!tovi_hal_flash_ob_unlock()) {
        tovi_hal_flash_log_failure("Completing OB word", broken);
        return false;
    }
    // All eight registers are restored, not just the broken one, since OPTSTRT writes the whole
    // set and the others may hold mismatch values too.
    for(size_t i = 0; i < TOVI_HAL_FLASH_OB_KEPT; i++)
        ll_flash_write_option_register(tovi_hal_flash_ob_reg_map[tovi_hal_flash_ob_kept_words[i]].ob_register_address,
                                       words[i]);
    const bool done = tovi_hal_flash_ob_program();
    // Needed before the load: tovi_hal_flash_ob_apply unlocks the option bytes itself and checks
    // that it finds them locked.
    tovi_hal_flash_ob_lock();
    if(!done) {
        tovi_hal_flash_log_failure("Completing OB word", broken);
        return false;
    }
    return tovi_hal_flash_ob_apply();
}

uint32_t tovi_hal_flash_ob_get_loaded_word(size_t word_idx) {
    tovi_check(word_idx < TOVI_HAL_FLASH_OB_TOTAL_VALUES);
    // Words 14 and 15 have registers but no address in the map, so they are picked by number.
    // Words 7 to 12 fall through to the stored image.
    if(word_idx == 14) return ll_flash_read_sfr();
    if(word_idx == 15) return ll_flash_read_option_register(LL_FLASH_SRRVR);
    volatile uint32_t* reg = tovi_hal_flash_ob_reg_map[word_idx].ob_register_address;
    if(reg) return ll_flash_read_option_register(reg);
    return tovi_hal_flash_ob_get_raw_ptr()->obs[word_idx].values.base;
}
