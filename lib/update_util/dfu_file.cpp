/*
 * Checks a DfuSe image held in a storage file and walks its elements, either to write them or only
 * to plan the write. The header check yields the target count that the two walks take as
 * n_targets. Small adapters give the format code its reads and skips on the file and pass its
 * callbacks on to the task. Each public function seeks to its own start position, so none relies
 * on where an earlier call left the file.
 */
#include "dfu_file.h"

#include <stdlib.h>
#include <string.h>

#include "core/check.h"
#include "crc32_calc.h"

bool dfu_file_validate_crc(File* dfuf, const DfuPageTaskProgressCb progress_cb, void* context) {
    if(!storage_file_is_open(dfuf) || !storage_file_seek(dfuf, 0, true)) return false;
    uint32_t crc = crc32_calc_file(dfuf, progress_cb, context);
    // The suffix stores the checksum without its final inversion. Running over those bytes brings
    // the remainder to 0, which the final inversion turns into all ones.
    return crc == 0xFFFFFFFFu;
}

// A return of 0 covers failure as well as a valid file that declares no targets. reference_params
// must not be null.
uint8_t dfu_file_validate_headers(File* dfuf, const DfuValidationParams* reference_params) {
    tovi_check(reference_params);
    if(!storage_file_is_open(dfuf) || !storage_file_seek(dfuf, 0, true)) return 0;

    const uint64_t file_size = storage_file_size(dfuf);
    DfuPrefix prefix;
    if(storage_file_read(dfuf, &prefix, sizeof(prefix)) != sizeof(prefix)) return 0;
    if(dfu_check_prefix(&prefix, file_size) != DfuHeaderOk) return 0;

    DfuSuffix suffix;
    // The prefix check has just proved that DFUImageSize is the file size minus 16, so this lands
    // exactly on the suffix.
    if(!storage_file_seek(dfuf, prefix.DFUImageSize, true)) return 0;
    if(storage_file_read(dfuf, &suffix, sizeof(suffix)) != sizeof(suffix)) return 0;
    if(dfu_check_suffix(&suffix, reference_params) != DfuHeaderOk) return 0;
    return prefix.bTargets;
}

namespace {

// The walk carries a single context pointer, so this bundles the task with the element callback.
// It lives on the caller's stack and is valid only during the walk.
struct WalkContext {
    const DfuUpdateTask* task;
    DfuElementCb element_cb;
};

size_t file_read(void* file, void* buffer, size_t size) {
    return storage_file_read(static_cast<File*>(file), buffer, size);
}

bool file_skip(void* file, uint32_t size) {
    // The false argument makes the seek relative to the current position.
    return storage_file_seek(static_cast<File*>(file), size, false);
}

bool hand_over_page(void* context, uint8_t page, const uint8_t* data, uint16_t length) {
    // The page callback gets no context, unlike the progress and element callbacks, which receive
    // the task's.
    return static_cast<WalkContext*>(context)->task->task_cb(page, data, length);
}

void report_progress(void* context, uint8_t percent) {
    const DfuUpdateTask* task = static_cast<WalkContext*>(context)->task;
    task->progress_cb(percent, task->context);
}

void report_element(void* context, uint32_t address, uint32_t size, UpdateElementVerdict verdict) {
    const WalkContext* walk = static_cast<WalkContext*>(context);
    walk->element_cb(address, size, verdict, walk->task->context);
}

// Positions the file after the prefix and walks it; the suffix starts at file size - 16.
DfuWalkResult walk_file(const DfuWalk* walk, File* dfuf, uint8_t n_targets, DfuWalkSummary* summary) {
    // Cleared first, so that an early return leaves zero counts rather than stale ones.
    if(summary) *summary = {};
    if(!storage_file_is_open(dfuf)) return DfuWalkReadError;
    const uint64_t file_size = storage_file_size(dfuf);
    // A file under 27 bytes cannot hold both prefix and suffix; the test also keeps the
    // subtraction below from wrapping.
    if(file_size < DFU_PREFIX_SIZE + DFU_SUFFIX_SIZE) return DfuWalkTruncated;
    if(!storage_file_seek(dfuf, DFU_PREFIX_SIZE, true)) return DfuWalkReadError;
    uint64_t image_size = file_size - DFU_SUFFIX_SIZE;
    // The walk takes a 32-bit end, so a larger image is clamped instead of losing its high bits in
    // the cast.
    if(image_size > UINT32_MAX) image_size = UINT32_MAX;
    const DfuReader reader = {file_read, file_skip, dfuf};
    return dfu_walk_targets(walk, &reader, n_targets, static_cast<uint32_t>(image_size), summary);
}

} // namespace

bool dfu_file_process_targets(const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets) {
    tovi_check(task);
    tovi_check(task->task_cb);
    tovi_check(task->progress_cb);
    WalkContext context = {task, nullptr};
    // One page buffer serves the whole walk. Each read overwrites it, so task_cb must finish with
    // the data before it returns.
    uint8_t* buffer = static_cast<uint8_t*>(malloc(task->layout.page_size));
    const DfuWalk walk = {&task->layout, hand_over_page, report_progress, nullptr, &context, buffer};
    const DfuWalkResult result = walk_file(&walk, dfuf, n_targets, nullptr);
    free(buffer);
    return result == DfuWalkOk;
}

DfuWalkResult dfu_file_plan_targets(const DfuUpdateTask* task, File* dfuf, const uint8_t n_targets,
                                    DfuElementCb element_cb, DfuWalkSummary* summary) {
    tovi_check(task);
    WalkContext context = {task, element_cb};
    // A null page callback makes the walk skip element data, so no buffer is needed. The layout
    // still matters because it decides the verdicts.
    const DfuWalk walk = {&task->layout, nullptr, nullptr, element_cb ? report_element : nullptr, &context, nullptr};
    return walk_file(&walk, dfuf, n_targets, summary);
}
