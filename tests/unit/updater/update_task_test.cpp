// The update task's worker on packages with one fault each: the failure text and its
// #[stage-progress] code, and the weighted overall percentage.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pkg_formats.h"
#include "storage_test_support.h"
#include "update_task_i.h"

using namespace storage_test;
using test::run_runtime;

namespace {

std::string zeros(size_t n) {
    std::string s;
    for(size_t i = 0; i < n; i++) s += i ? " 00" : "00";
    return s;
}

// Only the varied keys are parameters; the rest stay fixed, with resources and splash screen
// empty. The last byte of the radio version is the stack type, which one case sets to 0.
std::string manifest(const std::string& version, const std::string& target, const std::string& firmware,
                     const std::string& radio = "", const std::string& radio_version = "01 11 03 00 04 01") {
    return "Filetype: Vantrel firmware upgrade configuration\nVersion: " + version + "\nInfo: t\nTarget: " + target +
           "\nLoader: l\nLoader CRC: 00 00 00 00\nFirmware: " + firmware + "\nRadio: " + radio +
           "\nRadio address: 00 00 0D 08\nRadio version: " + radio_version +
           "\nRadio CRC: 00 00 00 00\nResources: \nOB reference: " + zeros(128) + "\nOB mask: " + zeros(128) +
           "\nOB write mask: " + zeros(128) + "\nSplashscreen: \n";
}

void put(const std::string& path, const std::string& text) {
    card().files[path] = std::vector<uint8_t>(text.begin(), text.end());
}

// One element at the flash base with valid ids and checksum, so a case only has to add its own
// fault.
std::vector<uint8_t> dfu(size_t size) {
    return vantrel_pkg::make_dfu({{0x08000000, std::vector<uint8_t>(size, 0x5A)}}, {});
}

// The screen at a named checkpoint's failure.
std::string shown(UpdateCheckpointName name) {
    const UpdateCheckpoint& at = update_checkpoint(name);
    return std::string(at.failure) + "\n#[" + std::to_string(at.stage) + "-" + std::to_string(at.progress) + "]";
}

struct Case {
    const char* name;
    void (*setup)();
    std::string status;
};

const Case kCases[] = {
    {"no pointer, nothing at the RTC path", [] {}, shown(UpdateCheckpointManifestLoad)},
    {"pointer to a missing manifest", [] { put("/.vupdate", "/ext/update/p/update.vuf"); }, shown(UpdateCheckpointManifestPointer)},
    {"garbage manifest", [] { put("/update/update.vuf", "hello"); }, shown(UpdateCheckpointManifestLoad)},
    {"version 1", [] { put("/update/update.vuf", manifest("1", "7", "f.dfu")); }, shown(UpdateCheckpointPackageVersion)},
    {"missing firmware file", [] { put("/update/update.vuf", manifest("2", "0", "f.dfu")); }, shown(UpdateCheckpointDfuFile)},
    {"radio with stack type 0",
     [] {
         put("/update/update.vuf", manifest("2", "0", "", "r.bin", "01 11 03 00 04 00"));
         put("/update/r.bin", "radio");
     },
     shown(UpdateCheckpointRadioFile)},
    {"DFU file with a flipped bit",
     [] {
         put("/update/update.vuf", manifest("2", "0", "f.dfu"));
         auto f = dfu(100000);
         f[5000] ^= 0x10;
         card().files["/update/f.dfu"] = f;
     },
     "DFU file CRC mismatch\n#[9-99]"},
    {"DFU file with a wrong vendor",
     [] {
         put("/update/update.vuf", manifest("2", "0", "f.dfu"));
         vantrel_pkg::DfuIds ids;
         ids.vendor = 0x1209;
         card().files["/update/f.dfu"] = vantrel_pkg::make_dfu({{0x08000000, std::vector<uint8_t>(100000, 1)}}, ids);
     },
     "DFU file CRC mismatch\n#[9-99]"},
};

TEST(UpdateTask, HostilePackagesFailAtTheirCheckpoint) {
    for(const Case& c : kCases) {
        card() = Card{};
        card().dirs.insert("/update");
        c.setup();
        static const Case* cur;
        cur = &c;
        auto run = run_runtime(
            [] {
                start_storage();
                UpdateTask* task = update_task_alloc();
                EXPECT_EQ(update_task_worker_flash_writer(task), -1);
                const UpdateTaskState* st = update_task_get_state(task);
                EXPECT_EQ(tovi_string_get_cstr(st->status), cur->status);
                EXPECT_EQ(st->stage, UpdateTaskStageError);
                update_task_free(task);
            },
            {.stack_size = 8192});
        EXPECT_RUN_OK(run) << c.name;
    }
}

TEST(UpdateTask, WeightedProgressAndFirstFailureWins) {
    auto run = run_runtime([] {
        start_storage();
        UpdateTask* task = update_task_alloc();
        update_task_set_progress(task, UpdateTaskStageFlashWrite, 50);
        EXPECT_EQ(update_task_get_state(task)->overall_progress, 1) << "no manifest yet";
        // Groups and total are set by hand in place of a loaded manifest. With them the same call
        // that gave 1 before now gives 63.
        task->state.groups = UpdateTaskStageGroupPreUpdate | UpdateTaskStageGroupPostUpdate | UpdateTaskStageGroupFirmware;
        task->state.total_progress_points = 208;
        update_task_set_progress(task, UpdateTaskStageFlashWrite, 50);
        EXPECT_EQ(update_task_get_state(task)->overall_progress, 63);
        update_task_set_progress(task, UpdateTaskStageValidateDFUImage, 1);
        // The error text is built from the stage and progress recorded just before: stage 9 at 1
        // becomes "#[9-1]". The progress passed along with the error is not used.
        update_task_set_progress(task, UpdateTaskStageError, 0);
        EXPECT_STREQ(tovi_string_get_cstr(update_task_get_state(task)->status), "Failed to open DFU file\n#[9-1]");
        // A second error without a working stage in between must not replace the first text, or
        // the original cause would be lost.
        update_task_set_progress(task, UpdateTaskStageOBError, 0);
        EXPECT_STREQ(tovi_string_get_cstr(update_task_get_state(task)->status), "Failed to open DFU file\n#[9-1]");
        // Reporting a normal stage again ends that protection, so the next error is described
        // afresh, as stage 7 at 10.
        update_task_set_progress(task, UpdateTaskStageRadioBusy, 10);
        update_task_set_progress(task, UpdateTaskStageError, 0);
        EXPECT_STREQ(tovi_string_get_cstr(update_task_get_state(task)->status), "Failed to start C2\n#[7-10]");
        update_task_free(task);
    });
    EXPECT_RUN_OK(run);
}

} // namespace
