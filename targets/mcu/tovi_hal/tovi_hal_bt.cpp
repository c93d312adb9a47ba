/*
 * Brings up what the radio core needs and guards the hardware it shares with this core. Init turns
 * on the peripheral clocks, creates the core2 mutex, takes a hardware semaphore and then starts
 * the BLE glue layer, which answers the later mode and liveness questions. Locking or unlocking
 * before init crashes, because both check that the mutex exists.
 */
#include "tovi_hal_bt.h"

#include "core/check.h"
#include "core/kernel.h"
#include "core/log.h"
#include "core/mutex.h"
#include "ll/ll_hsem.h"

#if __has_include("tovi_hal_bus.h")
#include "tovi_hal_bus.h"
// Defined just where the bus header can be found, so init skips the clock gating on builds without
// it.
#define TOVI_HAL_BT_HAS_BUS 1
#endif

#define TAG "ToviHalBt"

#define TOVI_HAL_BT_C2_START_SEMAPHORE 5u
#define TOVI_HAL_BT_RESTART_WAIT_MS 10000u

typedef struct {
    ToviMutex* core2_mtx;
} ToviHalBt;

static ToviHalBt tovi_hal_bt = {
    .core2_mtx = NULL,
};

void tovi_hal_bt_init(void) {
    TOVI_LOG_I(TAG, "Start BT initialization");
#ifdef TOVI_HAL_BT_HAS_BUS
    // The semaphore block needs its clock before the lock further down. All five peripherals sit
    // on AHB buses, where tovi_hal_bus_enable accepts a repeated call.
    tovi_hal_bus_enable(ToviHalBusHSEM);
    tovi_hal_bus_enable(ToviHalBusIPCC);
    tovi_hal_bus_enable(ToviHalBusAES2);
    tovi_hal_bus_enable(ToviHalBusPKA);
    tovi_hal_bus_enable(ToviHalBusCRC);
#endif

    // A second init keeps the existing mutex, which another thread may be holding.
    if(!tovi_hal_bt.core2_mtx) {
        tovi_hal_bt.core2_mtx = tovi_mutex_alloc(ToviMutexTypeNormal);
        tovi_check(tovi_hal_bt.core2_mtx);
    }

    tovi_check(ll_hsem_1step_lock(TOVI_HAL_BT_C2_START_SEMAPHORE));

    ble_glue_init();
}

void tovi_hal_bt_lock_core2(void) {
    tovi_check(tovi_hal_bt.core2_mtx);
    tovi_check(tovi_mutex_acquire(tovi_hal_bt.core2_mtx, ToviWaitForever) == ToviStatusOk);
}

void tovi_hal_bt_unlock_core2(void) {
    tovi_check(tovi_hal_bt.core2_mtx);
    tovi_check(tovi_mutex_release(tovi_hal_bt.core2_mtx) == ToviStatusOk);
}

bool tovi_hal_bt_is_alive(void) {
    return ble_glue_is_alive();
}

// True means the mode is in place. A pending restart does not return: the thread waits 10 s for
// the reset and crashes if it has not come.
bool tovi_hal_bt_ensure_c2_mode(BleGlueC2Mode mode) {
    BleGlueCommandResult result = ble_glue_force_c2_mode(mode);
    if(result == BleGlueCommandResultOK) return true;
    if(result == BleGlueCommandResultRestartPending) {
        // CPU2 restarts the whole device.
        tovi_delay_ms(TOVI_HAL_BT_RESTART_WAIT_MS);
        tovi_crash("Waiting for FUS->radio stack transition");
    }
    TOVI_LOG_E(TAG, "Failed to switch C2 mode: %d", result);
    return false;
}

void tovi_hal_bt_hardfault_check(void* context) {
    (void)context;
    if(ble_glue_get_hardfault_info()) tovi_crash("ST(R) Copro(R) HardFault");
}
