/*
 * Logs the firmware's build details and boot mode, then starts the services of the image's table,
 * giving each entry its own thread.
 */
#include "vantrel.h"

#include "core/log.h"
#include "core/thread.h"
#include "tovi_hal_rtc.h"
#include "tovi_hal_version.h"

#define TAG "Vantrel"

// Threads are created and started one at a time in table order, and a count of zero starts
// nothing. The thread pointer is not kept here, so this code cannot join or free a service later.
void vantrel_start_services(const VantrelInternalApplication* table, size_t count) {
    for(size_t i = 0; i < count; i++) {
        const VantrelInternalApplication* service = &table[i];
        TOVI_LOG_D(TAG, "Starting service %s", service->name);
        ToviThread* thread = tovi_thread_alloc_service(service->name, service->stack_size, service->app, NULL);
        // Set before the start, so the service already has its appid when it first runs.
        tovi_thread_set_appid(thread, service->appid);
        tovi_thread_start(thread);
    }
}

void vantrel_init(void) {
    const Version* version = tovi_hal_version_get_firmware_version();
    if(version) {
        TOVI_LOG_I(TAG, "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s",
                   "Firmware", version_get_version(version), version_get_builddate(version),
                   version_get_githash(version), version_get_gitbranchnum(version),
                   version_get_dirty_flag(version) ? " (dirty)" : "", version_get_gitbranch(version));
    } else {
        TOVI_LOG_I(TAG, "No build info for %s", "Firmware");
    }
    TOVI_LOG_I(TAG, "Boot mode %d, starting services", (int)tovi_hal_rtc_get_boot_mode());
    vantrel_start_services(VANTREL_SERVICES, VANTREL_SERVICES_COUNT);
    // Reached once every start call has returned; it does not wait for services to finish their
    // own setup.
    TOVI_LOG_I(TAG, "Startup complete");
}
