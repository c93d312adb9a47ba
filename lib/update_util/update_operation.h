// The pending update: where its manifest is (pointer file or RTC folder index) and how to
// cancel it.
#pragma once

#include <stdbool.h>

#include "core/string.h"
#include "storage.h"
#include "tovi_hal_rtc.h"
#include "update_check.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_OPERATION_ROOT_DIR_PACKAGE_MAGIC 0
#define UPDATE_OPERATION_DISARMED_INDEX 0x7FFFFFFFu
#define UPDATE_POINTER_FILE_PATH "/ext/.vupdate"
#define UPDATE_PACKAGE_ROOT_DIR "/ext/update"

bool update_operation_get_current_package_manifest_path(Storage* storage, ToviString* out_path);
// The package directory from the RTC folder index; false when it cannot be found.
bool update_operation_get_current_package_path_rtc(Storage* storage, ToviString* out_path);

// The same with the RTC's registers read by `read_index` (ToviHalRtcRegisterUpdateFolderFSIndex
// is asked for, and only when there is no pointer file): a host tool reads them from a saved
// device state.
typedef uint32_t (*UpdateFolderIndexRead)(ToviHalRtcRegister reg);
bool update_operation_get_package_manifest_path(Storage* storage, UpdateFolderIndexRead read_index,
                                                ToviString* out_path);
bool update_operation_get_package_path(Storage* storage, UpdateFolderIndexRead read_index, ToviString* out_path);
void update_operation_disarm(void);

#ifdef __cplusplus
}
#endif
