/*
 * Plays a firmware update through on the host, boot by boot, and predicts whether the device would
 * accept the package and at which checkpoint it would fail. predict_update checks the manifest and
 * the files, runs the preflight, then simulates the radio, option-byte and firmware stages in that
 * order. Each stage hands on what it changes: the radio stage moves the end of free flash, and the
 * option stage changes the words the firmware check sees. Run carries the log, the boot count and
 * the current checkpoint. A step therefore sets its checkpoint before it can fail, because fail
 * reports whatever stage and progress stand there. refuse_or_warn turns the finished prediction
 * into a yes or no for the caller.
 */
#include "pkg_predict.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "crc32_calc.h"
#include "dfu_format.h"
#include "pkg_command.h"
#include "pkg_formats.h"
#include "pkg_stack.h"
#include "pkg_storage.h"
#include "tovi_hal_flash.h"
#include "update_stages.h"

namespace vantrel_pkg {

namespace {

constexpr int kMaxBoots = 24; // far more than any update takes: more is a loop
constexpr uint32_t kImageTarget = VANTREL_HW_TARGET;

std::string hex32(uint64_t v) {
    // The longest text is 0x, 16 digits and the terminator, 19 characters, so a 64-bit value fits.
    char text[24];
    std::snprintf(text, sizeof(text), "0x%08llX", static_cast<unsigned long long>(v));
    return text;
}

// The end is exclusive: 4096 bytes at 0x08000000 read as 0x08000000..0x08001000. The size is
// 64-bit, so the sum does not wrap at 4 GiB.
std::string range_text(uint32_t address, uint64_t size) {
    return hex32(address) + ".." + hex32(address + size) + " (" + std::to_string(size) + " bytes)";
}

// The stage and progress the device stands at, as its update task keeps them.
class Run {
public:
    Prediction result;
    uint8_t stage = 0;
    uint8_t progress = 0;

    // Takes stage and progress from the same checkpoint entry, which drops any progress left from
    // the step before.
    void set(UpdateCheckpointName name) {
        stage = update_checkpoint(name).stage;
        progress = update_checkpoint(name).progress;
    }
    void at(uint8_t p) { progress = p; }
    // The whole-file CRC routine's last report over `size` bytes.
    void after_crc(size_t size) {
        const int16_t last = crc32_calc_file_last_progress(static_cast<uint32_t>(size));
        // A negative result means no progress was reported, and the checkpoint's own progress then
        // stands.
        if(last >= 0) progress = static_cast<uint8_t>(last);
    }
    void say(const std::string& line) { result.lines.push_back(line); }
    Prediction fail(const std::string& why) {
        say(why);
        // The leading blanks indent the log line and are cut from the reason, which is used inside
        // other sentences. The text needs at least one character that is not a blank, or substr
        // throws.
        result.reason = why.substr(why.find_first_not_of(' '));
        result.accepted = false;
        // Status, stage and progress are taken at this moment, so a later set or at does not alter
        // a failure already recorded.
        result.status = update_stage_error_text(stage, progress);
        result.stage = stage;
        result.progress = progress;
        return result;
    }
    Prediction succeed() {
        result.accepted = true;
        result.status = update_stage_text(update_checkpoint(UpdateCheckpointCompleted).stage);
        return result;
    }
    // The line names the boot that ends here, and the count moves on afterwards. A restart logged
    // as boot 2 leaves the run in boot 3.
    void restart(const std::string& why) {
        say("  boot " + std::to_string(result.boot) + ": " + why + "; the device restarts");
        result.boot++;
    }
    // The stage loops test this ahead of each simulated boot, so a state that keeps asking for
    // restarts ends as a failure instead of running forever.
    bool looping() const { return result.boot > kMaxBoots; }
};

struct MemoryFile {
    // Borrowed: the vector must outlive the reader. The position must not pass its size, because
    // both callbacks subtract the two as unsigned numbers.
    const std::vector<uint8_t>* data;
    size_t position;
};

size_t memory_read(void* file, void* buffer, size_t size) {
    auto* f = static_cast<MemoryFile*>(file);
    // A read near the end is cut short. With 10 bytes left a request for 16 returns 10, and the
    // next one returns 0.
    const size_t n = std::min(size, f->data->size() - f->position);
    std::memcpy(buffer, f->data->data() + f->position, n);
    f->position += n;
    return n;
}

bool memory_skip(void* file, uint32_t size) {
    auto* f = static_cast<MemoryFile*>(file);
    // Comparing with the remaining bytes avoids an overflowing sum, and a refused skip leaves the
    // position where it was.
    if(size > f->data->size() - f->position) return false;
    f->position += size;
    return true;
}

// The flash as the write pass leaves it: each page erased, then programmed from its start
// (the last double-word padded with zeros, as the flash driver does).
struct FlashImage {
    // Starts out erased, so a page the image does not write reads as 0xFF here, whatever the
    // device holds there.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kFlashSize, 0xFF);
    Run* run = nullptr;
    // The write pass and the compare pass share one callback, and this flag tells it which of the
    // two is running.
    bool compare = false;
    uint32_t first_difference = 0;
    std::set<uint32_t> pages_written;
    std::vector<uint32_t> pages_written_twice;
};

bool flash_page(void* context, uint8_t page, const uint8_t* data, uint16_t length) {
    auto* flash = static_cast<FlashImage*>(context);
    // A page number has eight bits, so the highest page, 255, ends at 256 * 4096 bytes, exactly
    // the size of the buffer. The length must not exceed a page.
    uint8_t* at = flash->bytes.data() + static_cast<size_t>(page) * kFlashPageSize;
    if(flash->compare) {
        // Compares the data bytes alone, so the zero padding after them is not checked.
        if(std::memcmp(at, data, length) == 0) return true;
        // The loop needs no limit: memcmp has just shown that a differing byte lies within the
        // length.
        size_t i = 0;
        while(at[i] == data[i]) i++;
        flash->first_difference = kFlashBase + page * kFlashPageSize + static_cast<uint32_t>(i);
        return false;
    }
    // insert reports false for a page already in the set. Such a page is erased a second time,
    // which firmware_stage uses to explain a failed comparison.
    if(!flash->pages_written.insert(page).second) flash->pages_written_twice.push_back(page);
    // The whole page goes, including bytes an earlier element put there. That is how overlapping
    // elements come to fail in the compare pass.
    std::memset(at, 0xFF, kFlashPageSize);
    std::memcpy(at, data, length);
    // A length of 4093 leaves 5 bytes in the last double-word and adds 3 zeros. The outer
    // remainder turns the 8 of a full double-word into 0, so a whole page gets no padding.
    std::memset(at + length, 0x00, (8 - length % 8) % 8);
    return true;
}

void flash_progress(void* context, uint8_t percent) {
    // The context is the flash image, whose run pointer must be set before a walk reports
    // progress.
    static_cast<FlashImage*>(context)->run->at(percent);
}

struct ElementList {
    const UpdateFlashLayout* layout;
    std::vector<std::string> lines;
    // Points into the run's result, so a warning outlasts this list.
    std::vector<std::string>* warnings;
    std::string refused; // the element the device refuses the image for
};

void list_element(void* context, uint32_t address, uint32_t size, UpdateElementVerdict verdict) {
    auto* list = static_cast<ElementList*>(context);
    std::string line = "  element " + range_text(address, size) + ": ";
    switch(verdict) {
    case UpdateElementWrite: line += size ? "written" : "empty, nothing to write"; break;
    case UpdateElementSkip:
        line += "skipped: it lies outside the internal flash";
        // The first two characters are the log's indent, which a warning does without.
        list->warnings->push_back(line.substr(2));
        break;
    case UpdateElementSecure:
        line += "lies in the radio core's secure area (from " + hex32(list->layout->free_end) +
                "), which this core cannot write";
        break;
    case UpdateElementProtected:
        // The verdict does not say what protects the range, so the guard is looked up again for
        // its text.
        line += std::string("lies on ") + update_check_flash_guard_text(update_check_flash_guard(list->layout, address, size)) +
                ", which this core cannot erase or program";
        break;
    case UpdateElementUnaligned: line += "not on a page boundary"; break;
    case UpdateElementOverrun:
        line += "does not fit the writable flash " + hex32(list->layout->flash_base) + ".." +
                hex32(list->layout->free_end) + " (a truncated firmware)";
        break;
    }
    // A refused element goes into its own field and not into the lines, because firmware_checks
    // makes it the failure text and it would otherwise be logged twice.
    if(verdict != UpdateElementWrite && verdict != UpdateElementSkip) {
        list->refused = line.substr(2);
        return;
    }
    list->lines.push_back(line);
}

std::optional<ReadStop> stop_of(const Package& package, const std::string& name) {
    // An empty result means that no early stop is known for the file, either because the package
    // has no such lookup or because the lookup found none.
    return package.read_stop ? package.read_stop(name) : std::nullopt;
}

// A file the device's reads stop in: its checksum ends where they stop, at that checkpoint.
void fail_read_stop(Run& run, const std::string& what, const ReadStop& stop) {
    // A file that does not open has no checksum progress, so the failure keeps the progress of the
    // caller's checkpoint.
    if(!stop.opens) {
        run.fail("  " + what + " does not open: the card's file system is damaged there");
        return;
    }
    // Has to come before the message, which prints the run's progress as the percentage. A value
    // of 0 or less leaves the checkpoint's progress in place.
    if(stop.crc_progress > 0) run.at(static_cast<uint8_t>(stop.crc_progress));
    run.fail("  the device's reads of " + what + " stop at byte " + std::to_string(stop.readable) + " of " +
             std::to_string(stop.size) + " (the card's file system is damaged there), so its CRC check ends at " +
             std::to_string(run.progress) + " %");
}

// The firmware image's checks before anything is written: CRC, headers and the plan of its
// elements on `layout`; false when they fail (the run holds the failure). `lines`: say the
// elements' verdicts.
bool firmware_checks(Run& run, const std::vector<uint8_t>& dfu, const std::optional<ReadStop>& stop,
                     const UpdateFlashLayout& layout, bool lines, DfuPrefix& prefix, DfuWalkSummary& summary) {
    // The same numbers as the defaults of DfuIds.
    static const DfuValidationParams kParams = {0x0483, 0xDF11, 0xFFFF};
    run.set(UpdateCheckpointDfuImage);
    if(stop) {
        fail_read_stop(run, "the firmware file", *stop);
        return false;
    }
    run.after_crc(dfu.size());
    // The suffix ends in the CRC-32 of everything before it, stored without the final inversion.
    // Running the checksum over those four bytes as well brings an intact file to the constant
    // 0xFFFFFFFF, so the stored value need not be taken out and compared.
    if(crc32(dfu) != 0xFFFFFFFFu) {
        run.fail("  the whole-file CRC-32 is not 0xFFFFFFFF (dwCRC of the suffix does not match the file)");
        return false;
    }
    if(dfu.size() < sizeof(prefix)) {
        run.fail("  the file is shorter than a DfuSe prefix");
        return false;
    }
    std::memcpy(&prefix, dfu.data(), sizeof(prefix));
    DfuHeaderVerdict header = dfu_check_prefix(&prefix, dfu.size());
    // The suffix is looked at after the prefix has passed, so the message names the first header
    // that fails.
    if(header == DfuHeaderOk) {
        DfuSuffix suffix;
        std::memcpy(&suffix, dfu.data() + dfu.size() - sizeof(suffix), sizeof(suffix));
        header = dfu_check_suffix(&suffix, &kParams);
    }
    if(header != DfuHeaderOk) {
        run.fail(std::string("  ") + dfu_header_text(header));
        return false;
    }
    if(prefix.bTargets == 0) {
        run.fail("  the file has no targets");
        return false;
    }

    // The plan already counts as the flash-write checkpoint, although nothing is written yet, so a
    // refused element is reported under that stage.
    run.set(UpdateCheckpointFlashWrite);
    ElementList list{&layout, {}, &run.result.warnings, {}};
    MemoryFile file{&dfu, DFU_PREFIX_SIZE};
    const DfuReader reader = {memory_read, memory_skip, &file};
    // Without a write callback, a progress callback or a page buffer, this walk just judges the
    // elements and fills the summary.
    DfuWalk plan = {&layout, nullptr, nullptr, list_element, &list, nullptr};
    const DfuWalkResult planned = dfu_walk_targets(&plan, &reader, prefix.bTargets, prefix.DFUImageSize, &summary);
    // preflight passes false here, since firmware_stage makes the same plan later and lists the
    // elements then.
    if(lines) {
        for(const std::string& line : list.lines) run.say(line);
    }
    if(planned != DfuWalkOk) {
        // The text of the refused element says more than the walk's general result, so it is
        // preferred where there is one.
        run.fail("  " + (list.refused.empty() ? std::string(dfu_walk_text(planned)) : list.refused) +
                 ": the device refuses the image before writing anything");
        return false;
    }
    // A plan can succeed and still write nothing, for instance when its elements are all skipped
    // or empty. That counts as a refusal too.
    if(summary.bytes_written == 0) {
        run.fail("  no element writes into the flash " + hex32(layout.flash_base) + ".." + hex32(layout.free_end) +
                 ": the device refuses the image before writing anything");
        return false;
    }
    return true;
}

// The firmware procedure; false when it fails (the run holds the failure).
bool firmware_stage(Run& run, const std::vector<uint8_t>& dfu, const std::optional<ReadStop>& stop,
                    const UpdateFlashLayout& layout) {
    DfuPrefix prefix;
    DfuWalkSummary summary;
    // Fills the prefix and the summary used below, and makes sure that the file is at least as
    // long as a prefix, which both passes skip over.
    if(!firmware_checks(run, dfu, stop, layout, true, prefix, summary)) return false;

    MemoryFile file{&dfu, DFU_PREFIX_SIZE};
    const DfuReader reader = {memory_read, memory_skip, &file};
    FlashImage flash;
    flash.run = &run;
    // One page is enough, because the walk hands its data to flash_page page by page.
    std::vector<uint8_t> buffer(layout.page_size);
    DfuWalk walk = {&layout, flash_page, flash_progress, nullptr, &flash, buffer.data()};
    if(dfu_walk_targets(&walk, &reader, prefix.bTargets, prefix.DFUImageSize, nullptr) != DfuWalkOk) {
        run.fail("  the write pass fails");
        return false;
    }
    run.set(UpdateCheckpointFlashCompare);
    flash.compare = true;
    // The write pass has moved the reader on, so the compare pass must start again right after the
    // prefix to see the same elements.
    file.position = DFU_PREFIX_SIZE;
    if(dfu_walk_targets(&walk, &reader, prefix.bTargets, prefix.DFUImageSize, nullptr) != DfuWalkOk) {
        std::string why = "  the compare pass finds flash differing from the image at " + hex32(flash.first_difference);
        // Take one element at 0x08000000..0x08002000 and a later one at 0x08001000. The second
        // erases page 1, and comparing the first then finds the later data there, so page 1 is
        // named as the cause.
        if(!flash.pages_written_twice.empty()) {
            why += ": elements overlap, and the later one erased page " + std::to_string(flash.pages_written_twice[0]) +
                   " (" + hex32(kFlashBase + flash.pages_written_twice[0] * kFlashPageSize) + ") of the earlier";
        }
        run.fail(why);
        return false;
    }
    // The set holds each page once, so the count is of distinct pages, however often one was
    // written.
    run.say("  written and verified: " + std::to_string(summary.bytes_written) + " bytes in " +
            std::to_string(flash.pages_written.size()) + " pages");
    return true;
}

UpdateRadioVersion radio_version_of(const std::array<uint8_t, 6>& v) {
    return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

// The radio core as the worker sees it over the boots of one update.
struct Radio {
    bool fus;
    bool installed;
    UpdateRadioVersion stack; // with its type
    // Input to the choice of the next step. It is set on the switch to FUS and on an install, and
    // cleared by a removal or once the stack is up to date.
    bool c2_update;
    uint32_t free_end; // the secure start
    uint8_t fus_major;
    bool fus_used;

    // What CPU2 reports: the version's branch and release in four bits each, the type only
    // while the stack runs.
    UpdateRadioVersion reported() const {
        // Without a stack the version is all zeros.
        if(!installed) return {};
        UpdateRadioVersion v = stack;
        // A branch of 0x12 is reported as 2, so the version compared in radio_stage can be shorter
        // than the one stored here.
        v.branch &= 0xF;
        v.release &= 0xF;
        if(fus) v.type = 0;
        return v;
    }
    std::string text() const { return installed ? "stack " + radio_version_text(stack) : std::string("no stack"); }
    UpdateRadioTarget target() const {
        // The start of FUS is worked out from the current secure start and from whether a stack is
        // installed, so the target must be built anew after either changes.
        const UpdateFlashLayout flash = {kFlashBase, kFlashPageSize, free_end, nullptr};
        return {kFlashBase, kFlashPageSize, update_check_radio_fus_start(&flash, installed), fus_major};
    }
};

// The radio image check the worker makes before it touches the stack; false when it fails.
bool radio_image_ok(Run& run, const Manifest& m, const std::vector<uint8_t>& image, const std::optional<ReadStop>& stop,
                    const Radio& radio) {
    // Set ahead of the read-stop test, so both ways to fail carry the radio image checkpoint.
    run.set(UpdateCheckpointRadioImage);
    if(stop) {
        fail_read_stop(run, "radio image " + m.radio, *stop);
        return false;
    }
    run.after_crc(image.size());
    const StackFooter footer = read_stack_footer(image);
    const UpdateRadioTarget target = radio.target();
    const UpdateRadioVersion version = radio_version_of(m.radio_version);
    // Address, checksum and version from the manifest are checked against the image's own footer
    // and content in one call, and the verdict picks the extra detail in the message below.
    const UpdateRadioImageVerdict verdict =
        update_check_radio_image(&target, &footer, m.radio_address, crc32(image), m.radio_crc, &version);
    if(verdict == UpdateRadioImageOk) return true;
    std::string what = "  radio image " + m.radio + " (" + stack_footer_kind_text(footer.kind);
    if(footer.kind != StackImageKindNone) what += " " + stack_version_text(footer.version);
    what += ") at " + hex32(m.radio_address) + " is refused before the stack is touched: " +
            update_check_radio_image_text(verdict);
    const uint32_t expected = update_check_radio_address(&target, &footer);
    if(verdict == UpdateRadioImageWrongAddress)
        what += " (FUS " + std::to_string(radio.fus_major) + ".x below " + hex32(target.fus_start) + " looks at " +
                hex32(expected) + ")";
    if(verdict == UpdateRadioImageVersionMismatch)
        what += " (" + radio_version_text(version) + ")";
    // The callers run this check before they change the radio state, so a refusal leaves the
    // simulated stack as it was.
    run.fail(what + "; the installed stack stays");
    return false;
}

// The radio procedure over as many boots as it takes; false when the update fails there.
bool radio_stage(Run& run, const Manifest& m, const std::vector<uint8_t>& image, const std::optional<ReadStop>& stop,
                 Radio& radio) {
    const UpdateRadioVersion package = radio_version_of(m.radio_version);
    run.say("radio: the device has " + radio.text() + (radio.fus ? " (FUS running)" : " running") +
            ", the package names " + radio_version_text(package));
    // Each pass stands for one boot. A step changes the radio state and restarts, and the next
    // pass decides again from the new state until the stack is up to date or a step fails.
    while(!run.looping()) {
        run.set(UpdateCheckpointC2Start);
        // With FUS running, this later checkpoint replaces the one just set.
        if(radio.fus) run.set(UpdateCheckpointFusSettle);
        if(radio.fus && !radio.fus_used) {
            // Marked before the restart, so the extra boot happens once and the next pass goes on
            // to the real decision.
            radio.fus_used = true;
            run.restart("FUS answers its first state query with 0xFF (a part whose FUS was never used), and is asked "
                        "again, once, after");
            continue;
        }
        // The decision uses what the device would report and not the full version, because the
        // type is hidden while FUS runs and the numbers are cut to four bits.
        const UpdateRadioVersion running = radio.reported();
        switch(update_check_radio_step(radio.fus ? UpdateRadioModeFus : UpdateRadioModeStack, &running, &package,
                                       radio.c2_update)) {
        case UpdateRadioStepUpToDate:
            radio.c2_update = false;
            run.say("  boot " + std::to_string(run.result.boot) + ": " + radio.text() + " runs: up to date");
            return true;
        case UpdateRadioStepInstalledMismatch:
            run.set(UpdateCheckpointStackMismatch);
            run.fail("  boot " + std::to_string(run.result.boot) + ": the installed " + radio.text() +
                     " is not the package's " + radio_version_text(package) +
                     " (the stack reports another type than the Radio version's); the device stops instead of "
                     "deleting it again");
            return false;
        case UpdateRadioStepSwitchToFus:
            // Checked before the switch, and again before a removal or an install, so a bad image
            // is refused while the old stack is still in place.
            if(!radio_image_ok(run, m, image, stop, radio)) return false;
            radio.c2_update = true;
            radio.fus = true;
            run.restart("switches the radio core from " + radio.text() + " to FUS");
            break;
        case UpdateRadioStepStartStack:
            radio.fus = false;
            run.restart("starts the installed stack to learn its type");
            break;
        // Both kinds of removal leave the same state: no stack, and the secure area drawn back to
        // where FUS starts. The flash in between becomes free.
        case UpdateRadioStepForceRemove:
        case UpdateRadioStepRemove: {
            if(!radio_image_ok(run, m, image, stop, radio)) return false;
            // Kept before the state is cleared, because the message names the stack that was
            // removed.
            const std::string old = radio.text();
            radio.c2_update = false;
            radio.installed = false;
            radio.stack = {};
            radio.free_end = kFlashBase + UPDATE_RADIO_FUS_START_PAGE * kFlashPageSize;
            run.restart("deletes the installed " + old + "; the secure area then starts at FUS, " + hex32(radio.free_end));
            break;
        }
        case UpdateRadioStepInstall: {
            if(!radio_image_ok(run, m, image, stop, radio)) return false;
            // The checks passed: FUS finds the image by its footer right below itself and
            // installs it; the stack then reports the footer's version and its own type: a
            // test stack's from its block, a vendor stack's is taken to be the one named.
            const StackFooter footer = read_stack_footer(image);
            radio.c2_update = true;
            radio.installed = true;
            radio.fus = false;
            radio.stack = package;
            // A type found in the image replaces the one the manifest names. If the two differ,
            // the next boot sees a running stack of another type than the package asks for.
            if(const auto type = test_stack_type(image)) radio.stack.type = *type;
            // The installed image becomes the bottom of the secure area, so an image at 0x080A0000
            // leaves the firmware the flash below that address.
            radio.free_end = m.radio_address;
            run.restart("writes " + m.radio + " at " + range_text(m.radio_address, image.size()) +
                        " and FUS installs " + radio.text() + " (" + std::to_string(footer.pages) + " pages" +
                        (footer.kind == StackImageKindStackNvm ? " and 4 for its data" : "") +
                        "); the secure area then starts at " + hex32(radio.free_end));
            break;
        }
        case UpdateRadioStepFail: run.fail("  the radio core reports neither FUS nor a stack"); return false;
        }
    }
    // Reached when the boot limit ends the loop without a settled state.
    run.fail("  the radio procedure does not settle");
    return false;
}

// The read-out protection byte, bits 7-0 of option word 0: 0xAA level 0, 0xCC level 2
// (option bytes frozen for good, debug off), anything else level 1.
unsigned rdp_level(uint32_t user_word) {
    const uint32_t rdp = user_word & 0xFF;
    return rdp == 0xAA ? 0 : rdp == 0xCC ? 2 : 1;
}

// A change of read-out protection by an option-word write: said, warned of, and level 2
// counted as what cannot be undone.
void note_read_protection(Run& run, uint32_t before, uint32_t after) {
    const unsigned from = rdp_level(before), to = rdp_level(after);
    // Levels are compared, not bytes: a change from 0xBB to 0x00 stays within level 1 and is not
    // mentioned.
    if(from == to) return;
    std::string change = "option word 0 changes the read-out protection from level " + std::to_string(from) +
                         " to level " + std::to_string(to);
    if(from == 1 && to == 0) change += "; the reload mass-erases the user flash";
    run.say("  " + change);
    run.result.warnings.push_back(change);
    // A danger weighs more than a warning: refuse_or_warn turns down a package that has one, even
    // an accepted package, unless it is forced.
    if(to == 2)
        run.result.dangers.push_back("option word 0 sets read-out protection level 2: the device's option bytes "
                                     "freeze for good and its debug port is off");
}

uint32_t block_word(const std::array<uint8_t, 128>& block, size_t entry) {
    uint32_t v;
    // An entry is 8 bytes, value first and complement second, and this reads the value half. Entry
    // 2 starts at byte 16.
    std::memcpy(&v, block.data() + entry * 8, 4);
    return v;
}

// The option-byte check, repeated after each reload; false when the update fails there.
bool option_byte_stage(Run& run, const Manifest& m, std::array<uint32_t, 16>& words) {
    while(!run.looping()) {
        run.set(UpdateCheckpointOptionBytes);
        bool match = true, reload = false;
        for(size_t i = 0; i < kUpdateOptionWords; i++) {
            // Progress follows the word being checked. A failure after the loop therefore carries
            // the progress of the last word, not of the one that differed.
            run.at(update_stage_option_word_progress(i));
            uint32_t fixed = 0;
            const UpdateObWordVerdict verdict = update_check_ob_word(
                words[i], block_word(m.ob_reference, i), block_word(m.ob_mask, i), block_word(m.ob_write_mask, i), &fixed);
            if(verdict == UpdateObWordMatch) continue;
            match = false;
            const std::string word = "  option word " + std::to_string(i) + " reads " + hex32(words[i]) + ", the package wants " +
                                     hex32(block_word(m.ob_reference, i)) + " under mask " + hex32(block_word(m.ob_mask, i));
            // Here the difference cannot be written, so match stays false and the check fails once
            // no other word asks for a reload.
            if(verdict == UpdateObWordMismatch) {
                run.say(word + ": the differing bits are outside its write mask");
            } else if(!((TOVI_HAL_FLASH_OB_WRITABLE_WORDS >> i) & 1)) {
                run.say(word + ": it is read-only, the device cannot write it");
            } else {
                run.say(word + ": written as " + hex32(fixed));
                // Must come before the assignment below, which overwrites the old value it
                // compares with.
                if(i == 0) note_read_protection(run, words[i], fixed);
                words[i] = fixed;
                reload = true;
            }
        }
        // A reload comes before the verdict. If one word was written and another cannot be, the
        // device restarts first and the failure falls in the next boot.
        if(reload) {
            run.restart("reloads the changed option bytes");
            continue;
        }
        if(match) {
            run.say("  option bytes match the package's reference");
            return true;
        }
        run.fail("  option bytes still differ and nothing more can be written");
        return false;
    }
    run.fail("  the option bytes do not settle");
    return false;
}

// What the device checks ahead of the stages that change it (the radio and option stages),
// on the flash and option words as those stages will leave them; false when it fails there,
// at the checkpoint of the stage that would refuse.
bool preflight(Run& run, const Manifest& m, const std::vector<uint8_t>& radio_image, const std::vector<uint8_t>& dfu,
               const Package& package, const DeviceState& device) {
    std::array<uint32_t, 16> words = device.option_words;
    UpdateFlashLayout layout = device.layout();
    // The layout points at the copy, so the values the option plan writes into it below are the
    // ones the firmware check sees.
    layout.option_words = words.data();
    std::string ahead;
    if(!m.radio.empty()) {
        const std::optional<ReadStop> stop = stop_of(package, m.radio);
        // Just a file that does not open fails here. One whose reads stop partway goes on with its
        // full size, and radio_image_ok refuses it in the radio stage if an image is needed.
        if(stop && !stop->opens) {
            run.set(UpdateCheckpointRadioImage);
            fail_read_stop(run, "radio image " + m.radio, *stop);
            return false;
        }
        const uint64_t radio_size = stop ? stop->size : radio_image.size();
        const UpdateFlashGuard guard = update_check_flash_guard(&layout, m.radio_address, radio_size);
        if(guard != UpdateFlashFree) {
            run.set(UpdateCheckpointRadioImage);
            // The progress stands where a checksum over the whole image would leave it.
            run.after_crc(static_cast<size_t>(radio_size));
            run.fail("  radio image " + m.radio + " at " + range_text(m.radio_address, radio_size) +
                     " is refused before the installed stack is touched: its staging area holds " +
                     update_check_flash_guard_text(guard));
            return false;
        }
        // From here on the firmware is judged against the flash that remains once the radio image
        // has its place.
        layout.free_end = update_check_free_end_after_radio(&layout, m.radio_address);
        ahead = "the staging area, ";
    }
    if(m.has_obdata()) {
        uint8_t word = 0;
        // Reads the device's present words and stores the planned ones in the copy. On a refusal
        // the word number says which one caused it.
        const UpdateObPlanVerdict verdict =
            update_check_ob_plan(device.option_words.data(), m.ob_reference.data(), m.ob_mask.data(),
                                 m.ob_write_mask.data(), TOVI_HAL_FLASH_OB_WRITABLE_WORDS, words.data(), &word);
        if(verdict != UpdateObPlanOk) {
            run.set(UpdateCheckpointOptionPlan);
            run.fail("  option word " + std::to_string(word) + " is refused before anything is written: " +
                     update_check_ob_plan_text(verdict));
            return false;
        }
        ahead += "the option words, ";
    }
    if(!m.firmware.empty()) {
        DfuPrefix prefix;
        DfuWalkSummary summary;
        // Remembers where the log stood, so a heading can be put in front of the failure lines
        // that firmware_checks adds.
        const size_t before = run.result.lines.size();
        if(!firmware_checks(run, dfu, stop_of(package, m.firmware), layout, false, prefix, summary)) {
            run.result.lines.insert(run.result.lines.begin() + static_cast<long>(before),
                                    "  firmware " + m.firmware + " on the flash as the radio and option stages leave it (" +
                                        hex32(layout.flash_base) + ".." + hex32(layout.free_end) + "):");
            return false;
        }
        ahead += "the firmware image on " + hex32(layout.flash_base) + ".." + hex32(layout.free_end) + ", ";
    }
    // The caller comes here with a radio image or option data, so at least one part was added and
    // the last comma and space can be cut off.
    run.say("  " + ahead.substr(0, ahead.size() - 2) + ": fine");
    return true;
}

} // namespace

std::string Prediction::verdict() const {
    if(accepted) {
        return "the device accepts this package: \"" + status + "\" in boot " + std::to_string(boot) +
               ", then the post-update boot";
    }
    return "the device fails in boot " + std::to_string(boot) + ": \"" + status + "\" #[" + std::to_string(stage) + "-" +
           std::to_string(progress) + "]";
}

Prediction predict_firmware(const std::vector<uint8_t>& dfu, const UpdateFlashLayout& layout) {
    Run run;
    // On failure the run already holds the reason and the checkpoint, so its result is returned as
    // it stands.
    return firmware_stage(run, dfu, std::nullopt, layout) ? run.succeed() : run.result;
}

Prediction predict_update(const Package& package, const DeviceState& device) {
    Run run;
    run.say("device: " + device.description + ": hardware target " + std::to_string(device.hw_target) +
            ", free flash " + hex32(kFlashBase) + ".." + hex32(device.free_end) + ", " + device.radio_text());
    run.set(UpdateCheckpointUpdaterHw);
    // A device target of 0 skips this comparison, and the one with the manifest's Target further
    // down.
    if(device.hw_target != 0 && device.hw_target != kImageTarget) {
        return run.fail("this updater is built for hardware target " + std::to_string(kImageTarget) +
                        ", the device is " + std::to_string(device.hw_target));
    }
    run.set(UpdateCheckpointManifestPointer);
    if(!package.pointer_error.empty()) return run.fail(package.pointer_error);
    run.say("manifest: " + package.manifest_path);
    run.set(UpdateCheckpointManifestLoad);
    if(!package.manifest_found) return run.fail("the manifest cannot be read");
    const std::string text(package.manifest.begin(), package.manifest.end());
    // A manifest the package already carries in loaded form takes precedence over parsing the text
    // again.
    const Manifest m = package.loaded ? *package.loaded : load_manifest(text);
    if(!m.valid) {
        // Why, from what the device's reads get of it.
        std::string why = manifest_refusal(text);
        // Tells a manifest that is wrong in itself from one that was cut short. With 300 of 512
        // bytes readable, the refusal is followed by both numbers.
        if(package.manifest_size > package.manifest.size()) {
            why += " (the device reads only " + std::to_string(package.manifest.size()) + " of its " +
                   std::to_string(package.manifest_size) + " bytes: the card's file system is damaged there)";
        }
        return run.fail(why);
    }
    run.set(UpdateCheckpointPackageVersion);
    if(m.manifest_version < 2) return run.fail("manifest Version " + std::to_string(m.manifest_version) + " is below 2");
    run.set(UpdateCheckpointHwTarget);
    if(device.hw_target != 0 && m.target != device.hw_target) {
        return run.fail("Target " + std::to_string(m.target) + " is not the device's " + std::to_string(device.hw_target));
    }
    run.set(UpdateCheckpointDfuFile);
    std::vector<uint8_t> dfu, radio_image;
    // An empty name means the package has no firmware, and the file check is then passed over.
    if(!m.firmware.empty() && !package.read(m.firmware, &dfu)) return run.fail("the firmware " + m.firmware + " is missing");
    run.set(UpdateCheckpointRadioFile);
    if(!m.radio.empty()) {
        if(!package.read(m.radio, &radio_image)) return run.fail("the radio image " + m.radio + " is missing");
        if(m.radio_version[5] == 0) return run.fail("the Radio version has stack type 0");
    }
    // Unusable option data is no failure: the update goes on without it and the user is warned. A
    // reference of zeros counts as no data and gives no warning.
    if(!m.has_obdata() && std::any_of(m.ob_reference.begin(), m.ob_reference.end(), [](uint8_t b) { return b != 0; })) {
        const std::string ignored = "the device ignores the package's option-byte data (masks not self-complementary "
                                    "or reference outside the compare mask)";
        run.say("option bytes: " + ignored);
        run.result.warnings.push_back(ignored);
    }

    // The outcome would depend on an operation left half done, so this ends as a failure and not
    // as a guess.
    if(!m.radio.empty() && device.radio_operation_pending) {
        return run.fail("the radio core has a delete or install pending from a power cut: no prediction");
    }
    // A package with firmware alone needs no preflight, because firmware_stage makes the same
    // checks before it writes.
    if(!m.radio.empty() || m.has_obdata()) {
        run.say("checked in every boot, ahead of the stages that change the device:");
        if(!preflight(run, m, radio_image, dfu, package, device)) return run.result;
    }

    UpdateFlashLayout layout = device.layout();
    if(!m.radio.empty()) {
        // The major number of FUS is the top byte of its version word: 0x01020000 >> 24 is 1.
        Radio radio{device.fus_running, device.stack_installed, device.stack, device.c2_update, device.free_end,
                    static_cast<uint8_t>(device.fus_version >> 24), device.fus_used};
        if(!radio_stage(run, m, radio_image, stop_of(package, m.radio), radio)) return run.result;
        // The firmware must fit below the new secure start and not the one the device had before
        // the update.
        layout.free_end = radio.free_end;
    }
    // A working copy: the option stage changes it, and the device state passed in stays as it was.
    std::array<uint32_t, 16> words = device.option_words;
    if(m.has_obdata()) {
        run.say("option bytes:");
        if(!option_byte_stage(run, m, words)) return run.result;
    }
    // Set after the option stage, so the firmware is checked against the words the reload leaves.
    // Without option data these are the device's own.
    layout.option_words = words.data();
    if(!m.firmware.empty()) {
        run.say("firmware " + m.firmware + ":");
        if(!firmware_stage(run, dfu, stop_of(package, m.firmware), layout)) return run.result;
    }
    return run.succeed();
}

// Returns true when the package may be made. Warnings are printed whatever the verdict.
bool refuse_or_warn(const Prediction& prediction, const DeviceState& device, bool force) {
    for(const std::string& w : prediction.warnings) std::fprintf(stderr, "vantrel-pkg: warning: %s\n", w.c_str());
    // An accepted package can still do something that cannot be undone. It needs force as well,
    // and the first danger is the one shown.
    if(prediction.accepted && !prediction.dangers.empty()) {
        if(force) {
            std::fprintf(stderr, "vantrel-pkg: warning: made anyway (--force): %s\n", prediction.dangers[0].c_str());
            return true;
        }
        fail(prediction.dangers[0] + " (--force makes it anyway)");
        return false;
    }
    if(prediction.accepted) return true;
    const std::string what = prediction.reason + ": \"" + prediction.status + "\" #[" + std::to_string(prediction.stage) +
                             "-" + std::to_string(prediction.progress) + "]";
    // Force turns the refusal into a warning with the same reason and checkpoint, so the user
    // still learns where the device would stop.
    if(force) {
        std::fprintf(stderr, "vantrel-pkg: warning: %s would refuse it (made anyway, --force): %s\n",
                     device.description.c_str(), what.c_str());
        return true;
    }
    fail(device.description + " would refuse it: " + what + " (--force makes it anyway)");
    return false;
}

} // namespace vantrel_pkg
