// The update's stages and checkpoints, one table for the worker that runs them, the package
// checker that predicts them and the tests: each stage's number, status text, progress group
// and weight; the named checkpoints (stage and progress) the worker reports at, with the text a
// failure there shows; and the error texts by stage and progress. Constant data only, so the
// firmware and the host tools build the same header.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum UpdateTaskStage : uint8_t {
    UpdateTaskStageProgress = 0, // progress within the current stage
    UpdateTaskStageReadManifest = 1,
    UpdateTaskStageIntBackup = 2,
    UpdateTaskStageRadioImageValidate = 3,
    UpdateTaskStageRadioErase = 4,
    UpdateTaskStageRadioWrite = 5,
    UpdateTaskStageRadioInstall = 6,
    UpdateTaskStageRadioBusy = 7,
    UpdateTaskStageOBValidation = 8,
    UpdateTaskStageValidateDFUImage = 9,
    UpdateTaskStageFlashWrite = 10,
    UpdateTaskStageFlashValidate = 11,
    UpdateTaskStageIntRestore = 12,
    UpdateTaskStageResourcesFileCleanup = 13,
    UpdateTaskStageResourcesDirCleanup = 14,
    UpdateTaskStageResourcesFileUnpack = 15,
    UpdateTaskStageSplashscreenInstall = 16,
    UpdateTaskStageCompleted = 17,
    UpdateTaskStageError = 18,
    UpdateTaskStageOBError = 19,
    UpdateTaskStageMAX = 20,
};

enum UpdateTaskStageGroup : uint8_t {
    UpdateTaskStageGroupMisc = 0,
    UpdateTaskStageGroupPreUpdate = 1 << 1,
    UpdateTaskStageGroupFirmware = 1 << 2,
    UpdateTaskStageGroupOptionBytes = 1 << 3,
    UpdateTaskStageGroupRadio = 1 << 4,
    UpdateTaskStageGroupPostUpdate = 1 << 5,
    UpdateTaskStageGroupResources = 1 << 6,
    UpdateTaskStageGroupSplashscreen = 1 << 7,
};

struct UpdateStage {
    const char* text; // the status line while it runs
    UpdateTaskStage stage;
    UpdateTaskStageGroup group; // stages that never count are Misc
    uint8_t weight; // its share of the overall progress
};

inline constexpr UpdateStage kUpdateStages[UpdateTaskStageMAX] = {
    {"", UpdateTaskStageProgress, UpdateTaskStageGroupMisc, 0},
    {"Loading update manifest", UpdateTaskStageReadManifest, UpdateTaskStageGroupPreUpdate, 45},
    {"Backing up configuration", UpdateTaskStageIntBackup, UpdateTaskStageGroupPreUpdate, 5},
    {"Checking radio FW", UpdateTaskStageRadioImageValidate, UpdateTaskStageGroupRadio, 15},
    {"Uninstalling radio FW", UpdateTaskStageRadioErase, UpdateTaskStageGroupRadio, 25},
    {"Writing radio FW", UpdateTaskStageRadioWrite, UpdateTaskStageGroupRadio, 40},
    {"Installing radio FW", UpdateTaskStageRadioInstall, UpdateTaskStageGroupRadio, 30},
    {"Core 2 busy", UpdateTaskStageRadioBusy, UpdateTaskStageGroupRadio, 5},
    {"Validating opt. bytes", UpdateTaskStageOBValidation, UpdateTaskStageGroupOptionBytes, 2},
    {"Checking DFU file", UpdateTaskStageValidateDFUImage, UpdateTaskStageGroupFirmware, 33},
    {"Writing flash", UpdateTaskStageFlashWrite, UpdateTaskStageGroupFirmware, 100},
    {"Validating flash", UpdateTaskStageFlashValidate, UpdateTaskStageGroupFirmware, 20},
    {"Restoring configuration", UpdateTaskStageIntRestore, UpdateTaskStageGroupPostUpdate, 5},
    {"Cleaning up files", UpdateTaskStageResourcesFileCleanup, UpdateTaskStageGroupResources, 100},
    {"Cleaning up directories", UpdateTaskStageResourcesDirCleanup, UpdateTaskStageGroupResources, 50},
    {"Extracting resources", UpdateTaskStageResourcesFileUnpack, UpdateTaskStageGroupResources, 255},
    {"Installing splashscreen", UpdateTaskStageSplashscreenInstall, UpdateTaskStageGroupSplashscreen, 5},
    {"Restarting...", UpdateTaskStageCompleted, UpdateTaskStageGroupMisc, 0},
    {"", UpdateTaskStageError, UpdateTaskStageGroupMisc, 0},
    {"", UpdateTaskStageOBError, UpdateTaskStageGroupMisc, 0},
};

struct UpdateErrorRow {
    UpdateTaskStage stage;
    uint8_t percent_min; // bounds inclusive
    uint8_t percent_max;
    const char* text;
};

// Searched in order, first match wins.
inline constexpr UpdateErrorRow kUpdateErrors[] = {
    {UpdateTaskStageReadManifest, 0, 13, "Wrong Updater HW"},
    {UpdateTaskStageReadManifest, 14, 20, "Manifest pointer error"},
    {UpdateTaskStageReadManifest, 21, 30, "Manifest load error"},
    {UpdateTaskStageReadManifest, 31, 40, "Wrong package version"},
    {UpdateTaskStageReadManifest, 41, 50, "HW Target mismatch"},
    {UpdateTaskStageReadManifest, 51, 60, "No DFU file"},
    {UpdateTaskStageReadManifest, 61, 80, "No Radio file"},
    {UpdateTaskStageRadioImageValidate, 0, 98, "FS Read error"},
    {UpdateTaskStageRadioImageValidate, 99, 100, "CRC mismatch"},
    {UpdateTaskStageRadioErase, 0, 30, "Stack remove: cmd error"},
    {UpdateTaskStageRadioErase, 31, 100, "Stack remove: wait failed"},
    {UpdateTaskStageRadioWrite, 0, 100, "Stack write: error"},
    {UpdateTaskStageRadioInstall, 0, 10, "Stack install: cmd error"},
    {UpdateTaskStageRadioInstall, 11, 100, "Stack install: wait failed"},
    {UpdateTaskStageRadioBusy, 0, 10, "Failed to start C2"},
    {UpdateTaskStageRadioBusy, 11, 20, "C2 FUS switch failed"},
    {UpdateTaskStageRadioBusy, 21, 30, "FUS operation failed"},
    {UpdateTaskStageRadioBusy, 31, 100, "C2 Stack switch failed"},
    {UpdateTaskStageOBValidation, 0, 100, "Uncorr. value mismatch"},
    {UpdateTaskStageValidateDFUImage, 0, 1, "Failed to open DFU file"},
    {UpdateTaskStageValidateDFUImage, 1, 97, "DFU file read error"},
    {UpdateTaskStageValidateDFUImage, 98, 100, "DFU file CRC mismatch"},
    {UpdateTaskStageFlashWrite, 0, 100, "Flash write error"},
    {UpdateTaskStageFlashValidate, 0, 100, "Flash compare error"},
};

// What the code reads at run time: the texts, and the groups with their weights, each packed
// apart (a row of the table above would take 8 bytes with its padding, these 4 and 2).
struct UpdateStageShare {
    UpdateTaskStageGroup group;
    uint8_t weight;
};
template <class T, class F> struct UpdateStageColumn {
    T at[UpdateTaskStageMAX];
    constexpr explicit UpdateStageColumn(F of) : at{} {
        for(size_t i = 0; i < UpdateTaskStageMAX; i++) at[i] = of(kUpdateStages[i]);
    }
};
inline constexpr auto kUpdateStageTexts = UpdateStageColumn<const char*, const char* (*)(const UpdateStage&)>(
    [](const UpdateStage& s) { return s.text; });
inline constexpr auto kUpdateStageShares = UpdateStageColumn<UpdateStageShare, UpdateStageShare (*)(const UpdateStage&)>(
    [](const UpdateStage& s) { return UpdateStageShare{s.group, s.weight}; });

// The status text of a stage, "" past the table.
constexpr const char* update_stage_text(uint8_t stage) {
    return stage < UpdateTaskStageMAX ? kUpdateStageTexts.at[stage] : "";
}

// The error text of a failure at `stage` with `percent`, "Unknown error" without a row.
constexpr const char* update_stage_error_text(uint8_t stage, uint8_t percent) {
    for(const UpdateErrorRow& row : kUpdateErrors) {
        if(row.stage == stage && percent >= row.percent_min && percent <= row.percent_max) return row.text;
    }
    return "Unknown error";
}

// The option stage checks the 16 option words in turn, at this progress each.
inline constexpr size_t kUpdateOptionWords = 16;
constexpr uint8_t update_stage_option_word_progress(size_t word) {
    return static_cast<uint8_t>(word * 100 / kUpdateOptionWords);
}

enum UpdateCheckpointName : uint8_t {
    UpdateCheckpointManifest, // the manifest stage begins
    UpdateCheckpointUpdaterHw, // the image is built for this board
    UpdateCheckpointManifestPointer, // the update pointer resolves
    UpdateCheckpointManifestLoad, // the manifest reads and parses
    UpdateCheckpointPackageVersion,
    UpdateCheckpointHwTarget, // the package's target is the device's
    UpdateCheckpointDfuFile, // the firmware file exists
    UpdateCheckpointRadioFile, // the radio file exists and names a stack type
    UpdateCheckpointManifestDone,
    UpdateCheckpointRadioImage, // the radio image opens (then its CRC and footer)
    UpdateCheckpointStackRemove, // the delete command
    UpdateCheckpointStackRemoveWait,
    UpdateCheckpointStackRemoved,
    UpdateCheckpointStackWrite, // the staging write
    UpdateCheckpointStackInstall, // the install command
    UpdateCheckpointStackInstallWait,
    UpdateCheckpointStackInstalled,
    UpdateCheckpointStackMismatch, // the installed stack is still not the package's
    UpdateCheckpointC2Start, // the radio core starts
    UpdateCheckpointFusSwitch,
    UpdateCheckpointFusSettle, // FUS finishes what it was doing
    UpdateCheckpointStackStart, // the stack starts to tell its type
    UpdateCheckpointC2Restart, // waiting for the restart the radio core asked for
    UpdateCheckpointOptionBytes,
    UpdateCheckpointOptionPlan, // the option words refused ahead of the stage: its last word's
    UpdateCheckpointDfuImage, // the firmware file opens (then its CRC and headers)
    UpdateCheckpointFlashWrite, // the plan of its elements, then the write pass
    UpdateCheckpointFlashCompare,
    UpdateCheckpointCompleted,
    UpdateCheckpointCount,
};

struct UpdateCheckpoint {
    UpdateCheckpointName name;
    UpdateTaskStage stage;
    uint8_t progress;
    bool enters; // the worker enters its stage here (status text, stage log line)
    const char* failure; // what a failure here shows; nullptr where the worker cannot fail
};

inline constexpr UpdateCheckpoint kUpdateCheckpoints[UpdateCheckpointCount] = {
    {UpdateCheckpointManifest, UpdateTaskStageReadManifest, 0, true, nullptr},
    {UpdateCheckpointUpdaterHw, UpdateTaskStageReadManifest, 13, false, "Wrong Updater HW"},
    {UpdateCheckpointManifestPointer, UpdateTaskStageReadManifest, 20, false, "Manifest pointer error"},
    {UpdateCheckpointManifestLoad, UpdateTaskStageReadManifest, 30, false, "Manifest load error"},
    {UpdateCheckpointPackageVersion, UpdateTaskStageReadManifest, 40, false, "Wrong package version"},
    {UpdateCheckpointHwTarget, UpdateTaskStageReadManifest, 50, false, "HW Target mismatch"},
    {UpdateCheckpointDfuFile, UpdateTaskStageReadManifest, 60, false, "No DFU file"},
    {UpdateCheckpointRadioFile, UpdateTaskStageReadManifest, 80, false, "No Radio file"},
    {UpdateCheckpointManifestDone, UpdateTaskStageReadManifest, 100, false, nullptr},
    {UpdateCheckpointRadioImage, UpdateTaskStageRadioImageValidate, 0, true, "FS Read error"},
    {UpdateCheckpointStackRemove, UpdateTaskStageRadioErase, 30, true, "Stack remove: cmd error"},
    {UpdateCheckpointStackRemoveWait, UpdateTaskStageRadioErase, 80, false, "Stack remove: wait failed"},
    {UpdateCheckpointStackRemoved, UpdateTaskStageRadioErase, 100, false, nullptr},
    {UpdateCheckpointStackWrite, UpdateTaskStageRadioWrite, 0, true, "Stack write: error"},
    {UpdateCheckpointStackInstall, UpdateTaskStageRadioInstall, 10, true, "Stack install: cmd error"},
    {UpdateCheckpointStackInstallWait, UpdateTaskStageRadioInstall, 80, false, "Stack install: wait failed"},
    {UpdateCheckpointStackInstalled, UpdateTaskStageRadioInstall, 100, false, nullptr},
    {UpdateCheckpointStackMismatch, UpdateTaskStageRadioInstall, 100, true, "Stack install: wait failed"},
    {UpdateCheckpointC2Start, UpdateTaskStageRadioBusy, 10, true, "Failed to start C2"},
    {UpdateCheckpointFusSwitch, UpdateTaskStageRadioBusy, 20, true, "C2 FUS switch failed"},
    {UpdateCheckpointFusSettle, UpdateTaskStageRadioBusy, 30, false, "FUS operation failed"},
    {UpdateCheckpointStackStart, UpdateTaskStageRadioBusy, 50, false, "C2 Stack switch failed"},
    {UpdateCheckpointC2Restart, UpdateTaskStageRadioBusy, 70, true, nullptr},
    {UpdateCheckpointOptionBytes, UpdateTaskStageOBValidation, 0, true, "Uncorr. value mismatch"},
    {UpdateCheckpointOptionPlan, UpdateTaskStageOBValidation, update_stage_option_word_progress(kUpdateOptionWords - 1),
     false, "Uncorr. value mismatch"},
    {UpdateCheckpointDfuImage, UpdateTaskStageValidateDFUImage, 0, true, "Failed to open DFU file"},
    {UpdateCheckpointFlashWrite, UpdateTaskStageFlashWrite, 0, true, "Flash write error"},
    {UpdateCheckpointFlashCompare, UpdateTaskStageFlashValidate, 0, true, "Flash compare error"},
    {UpdateCheckpointCompleted, UpdateTaskStageCompleted, 100, true, nullptr},
};

constexpr const UpdateCheckpoint& update_checkpoint(UpdateCheckpointName name) {
    return kUpdateCheckpoints[name];
}

namespace update_stages_detail {
constexpr bool same_text(const char* a, const char* b) {
    while(*a && *a == *b) a++, b++;
    return *a == *b;
}
constexpr bool rows_in_place() {
    for(size_t i = 0; i < UpdateTaskStageMAX; i++) {
        if(kUpdateStages[i].stage != i) return false;
    }
    for(size_t i = 0; i < UpdateCheckpointCount; i++) {
        if(kUpdateCheckpoints[i].name != i) return false;
    }
    return true;
}
// A checkpoint's failure text is the one the error rows give it: moving a checkpoint into
// another row's range changes what the screen says.
constexpr bool failures_agree() {
    for(const UpdateCheckpoint& c : kUpdateCheckpoints) {
        if(c.failure && !same_text(c.failure, update_stage_error_text(c.stage, c.progress))) return false;
    }
    return true;
}
} // namespace update_stages_detail

static_assert(update_stages_detail::rows_in_place(), "every stage and checkpoint row sits at its own number");
static_assert(update_stages_detail::failures_agree(), "every checkpoint's failure text is its error row's");
