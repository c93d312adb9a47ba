// vantrel-sim: the supervisor. It prepares the state directory, then runs one boot after
// another, each in a fresh child process (a device reset loses RAM), until the stop
// condition, a crash, a deadlock, a stall or the time limit.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <unistd.h>

#include "board.h"
#include "elf_image.h"
#include "emulator_library.h"
#include "radio.h"
#include "rcc_model.h"
#include "sim_boot.h"
#include "sim_gdb.h"
#include "sim_keyboard.h"
#include "sim_options.h"
#include "sim_report.h"
#include "sim_trace.h"
#include "state_device.h"
#include "vcpu.h"

namespace {

// RCC_CSR's reset flags for the boot after this one: a power cut is a cold start; a system
// reset adds its own flag (and the pin's) to whatever the firmware left standing.
uint32_t next_reset_flags(const sim::BootRecord& record) {
    if(!record.power_cut.empty()) return sim::kResetFlagsColdStart;
    const uint32_t cause = record.reset_cause == "option-byte load" ? sim::kResetFlagOptionLoad : sim::kResetFlagSoftware;
    return record.reset_flags_at_end | sim::kResetFlagPin | cause;
}

// Boots the device starts itself (a reset loop ends here); each power cut the command line
// asks for adds a boot of its own to this.
constexpr size_t kMaxBoots = 10000;

// The temporary state folder, whatever a boot left in it.
void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// Gives the name that goes into summary.stop. Until::None falls to the default, because such a run
// is ended by the cycle limit.
const char* until_name(sim::Until until) {
    switch(until) {
    case sim::Until::Reset: return "reset";
    case sim::Until::NormalBoot: return "normal-boot";
    case sim::Until::PostUpdate: return "post-update";
    case sim::Until::Time: return "time";
    default: return "max-time";
    }
}

[[noreturn]] void fail(int status, const std::string& message) {
    std::fprintf(stderr, "vantrel-sim: %s\n", message.c_str());
    std::exit(status);
}

// A radio.json this run created takes the asked factory radio core: the stack's image goes
// into flash below FUS and the secure start page moves to it, as on a device that left the
// factory with that stack.
bool set_factory_radio(state_dir::StateDir& dir, const std::string& radio, std::string& error) {
    if(radio.empty()) return true;
    const auto& created = dir.created();
    if(std::find(created.begin(), created.end(), "radio.json") == created.end()) return true;
    error = state_device::load_models(dir);
    if(!error.empty()) return false;
    // A stack of the factory stack's size.
    std::string why;
    if(!sim::radio::set_factory(radio, &why)) {
        error = "--factory-radio: " + why;
        return false;
    }
    error = state_device::save_models(dir);
    return error.empty();
}

// Ctrl-C: the boot running stops as the device would (its child saves the state), and the
// run ends there with its summary and report.
volatile std::sig_atomic_t interrupted = 0;
pid_t supervisor = 0;

void on_interrupt(int sig) {
    if(getpid() != supervisor) {
        // A boot that has not set up its own handler yet.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    interrupted = 1;
}

void catch_interrupt() {
    supervisor = getpid();
    struct sigaction action{};
    action.sa_handler = on_interrupt;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

// Without arguments the simulator runs the demo: a full update of a fresh device from a
// sample package, made with the package tool of the same build.
[[noreturn]] void run_demo() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if(n <= 0) fail(sim::ExitInternal, "cannot find the build folder of vantrel-sim");
    self[n] = '\0';
    std::string build = self;
    build = build.substr(0, build.rfind('/'));
    std::string script = std::string(VANTREL_SOURCE_DIR) + "/scripts/demo-update";
    std::string work = build + "/demo";
    if(::access(script.c_str(), X_OK) != 0) fail(sim::ExitInternal, "the demo needs " + script + " (see --help)");
    std::fprintf(stderr, "vantrel-sim: no arguments: running the demo update in %s (see --help)\n", work.c_str());
    ::execl("/bin/bash", "bash", script.c_str(), build.c_str(), work.c_str(), static_cast<char*>(nullptr));
    fail(sim::ExitInternal, "cannot run " + script + ": " + std::strerror(errno));
}

namespace {

// What the run keeps from its start to its summary.
struct Run {
    std::string state_path;
    bool temporary = false;
    bool draw_screen = false;
    sim::TerminalScreen terminal;
    std::vector<uint8_t> final_screen;
    bool script_failed = false;
    uint64_t elapsed = 0;
    int exit_status = sim::ExitInternal;
    sim::RunSummary summary;
};

// Everything the command line names is checked, the state folder opened and the outputs made
// before the first boot: a run that cannot finish is refused at its start.
void prepare(const sim::Options& options, Run& run) {
    std::string error;
    if(!options.image.empty()) {
        sim::cpu::ElfImage image;
        if(!image.load(options.image, error)) fail(sim::ExitUsage, "--image: " + error);
        if(!sim::board::check_image(image, error)) fail(sim::ExitUsage, "--image: " + options.image + ": " + error);
        // Once, before any boot: each boot's child then finds them open.
        if(!sim::cpu::load_emulator_libraries(error)) fail(sim::ExitInternal, "--image: " + error);
    }
    if(!options.sd_image.empty() && !sim::usable_sd_image(options.sd_image, error)) fail(sim::ExitUsage, error);

    run.temporary = options.state_dir.empty();
    run.state_path = options.state_dir;
    if(run.temporary) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantrel-sim-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if(!mkdtemp(buffer.data())) fail(sim::ExitState, "cannot create a temporary state directory: " + std::string(std::strerror(errno)));
        run.state_path = buffer.data();
    }
    {
        state_dir::StateDir dir;
        state_device::add_device_files(dir, options.factory);
        if(!dir.open(run.state_path, error) || !set_factory_radio(dir, options.factory_radio, error)) {
            if(run.temporary) remove_tree(run.state_path);
            fail(sim::ExitState, error);
        }
    }
    if(!options.log_file.empty()) {
        std::FILE* f = std::fopen(options.log_file.c_str(), "wb");
        if(!f) fail(sim::ExitUsage, "cannot write log file " + options.log_file + ": " + std::strerror(errno));
        std::fclose(f);
    }

    if(!options.trace_file.empty() && !sim::trace_begin(options.trace_file, error)) fail(sim::ExitUsage, error);
    if(!options.screenshot_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.screenshot_dir, ec);
        if(!std::filesystem::is_directory(options.screenshot_dir))
            fail(sim::ExitUsage, "cannot create screenshot directory " + options.screenshot_dir +
                                     (ec ? ": " + ec.message() : ""));
    }
    run.draw_screen = options.display == sim::DisplayOutput::Ascii ||
                      (options.display == sim::DisplayOutput::Auto && isatty(STDOUT_FILENO));
    run.terminal = run.draw_screen ? sim::terminal_prepare(stdout) : sim::TerminalScreen{};
    sim::set_terminal_screen(run.draw_screen, run.terminal);
    sim::set_keyboard(options.realtime && sim::keyboard_prepare());
    catch_interrupt(); // after the keyboard's own handlers, which would end the run at once

    // Last of the checks: nothing is left to refuse once GDB is connected.
    if(options.gdb_port >= 0 && !sim::gdb_wait_for_connection(options.gdb_port, error)) {
        if(run.temporary) remove_tree(run.state_path);
        fail(interrupted ? sim::ExitInterrupted : sim::ExitUsage, error);
    }
}

// A boot refused before the image ran: not a boot of the device, and the run's end.
void end_refused(const sim::BootRecord& record, Run& run) {
    sim::RunSummary& summary = run.summary;
    if(!record.usage_error.empty()) {
        summary.outcome = "usage-error";
        summary.error = record.usage_error;
        run.exit_status = sim::ExitUsage;
    } else {
        summary.outcome = record.state_error.empty() ? "internal-error" : "state-error";
        summary.error = record.state_error.empty() ? "a boot could not start (status " +
                                                         std::to_string(record.status) + ")"
                                                   : record.state_error;
        run.exit_status = record.state_error.empty() ? sim::ExitInternal : sim::ExitState;
    }
    if(interrupted) {
        summary.outcome = "interrupted";
        summary.error.clear();
        run.exit_status = sim::ExitInterrupted;
    }
}

// After a reset: whether the run stops there (the stop condition or the time limit).
bool stops_after_reset(const sim::Options& options, Run& run) {
    sim::RunSummary& summary = run.summary;
    std::string error;
    state_dir::StateDir dir;
    state_device::add_device_files(dir, options.factory);
    if(!dir.load(run.state_path, false, error)) {
        summary.outcome = "state-error";
        summary.error = error;
        run.exit_status = sim::ExitState;
        return true;
    }
    uint32_t mode = (state_device::rtc_register(dir.bytes("rtc.bin"), 1) >> 16) & 0xF;
    bool stop = options.until == sim::Until::Reset || (options.until == sim::Until::NormalBoot && mode == 0) ||
                (options.until == sim::Until::PostUpdate && mode == 4);
    if(stop) {
        summary.outcome = "stop-condition";
        run.exit_status = sim::ExitOk;
        return true;
    }
    if(run.elapsed >= options.max_cycles) {
        summary.outcome = options.until == sim::Until::None ? "stop-condition" : "time-limit";
        run.exit_status = options.until == sim::Until::None ? sim::ExitOk : sim::ExitTimeLimit;
        return true;
    }
    return false;
}

// A boot that ended otherwise than in a reset ends the run: its outcome and exit status.
void end_of_run(const sim::Options& options, const sim::BootRecord& record, Run& run) {
    static constexpr struct {
        int status;
        const char* outcome;
        sim::Exit exit;
    } kEnds[] = {
        {0, "stop-condition", sim::ExitOk},
        {vcpu::ExitCrash, "crash", sim::ExitCrash},
        {vcpu::ExitDeadlock, "deadlock", sim::ExitDeadlock},
        {vcpu::ExitStall, "stall", sim::ExitStall},
        {sim::ExitUnmodelled, "unmodelled", sim::ExitUnmodelled},
        {sim::ExitState, "state-error", sim::ExitState},
        {sim::ExitKilled, "killed", sim::ExitKilled},
        {sim::ExitUsage, "usage-error", sim::ExitUsage},
    };
    sim::RunSummary& summary = run.summary;
    if(record.status == vcpu::ExitTimeLimit) {
        // Without --until, the time limit is where the run was meant to end.
        summary.outcome = options.until == sim::Until::None ? "stop-condition" : "time-limit";
        run.exit_status = options.until == sim::Until::None ? sim::ExitOk : sim::ExitTimeLimit;
        return;
    }
    const auto end = std::find_if(std::begin(kEnds), std::end(kEnds), [&](const auto& e) { return e.status == record.status; });
    if(end == std::end(kEnds)) {
        summary.outcome = "internal-error";
        summary.error = "the simulated device ended with status " + std::to_string(record.status);
        run.exit_status = sim::ExitInternal;
        return;
    }
    summary.outcome = end->outcome;
    run.exit_status = end->exit;
    if(record.status == vcpu::ExitCrash) summary.crash_message = record.crash_message;
    if(record.status == sim::ExitUnmodelled) summary.error = record.crash_message;
    if(record.status == sim::ExitState) summary.error = record.state_error;
    if(record.status == sim::ExitUsage) summary.error = record.usage_error;
}

// One boot after another, each from where the last left the device, until the run ends.
void run_boots(const sim::Options& options, Run& run) {
    sim::RunSummary& summary = run.summary;
    summary.stop = until_name(options.until);
    summary.state_dir = run.state_path;
    summary.temporary_state = run.temporary;
    unsigned stage_shots = 0;
    std::vector<uint8_t> last_stage;
    uint64_t flash_ops = 0;
    uint32_t reset_flags = sim::kResetFlagsColdStart; // the first boot is a cold start
    bool flash_cut_done = false;
    std::vector<bool> script_done(options.script.size(), false);
    const size_t asked_cuts = static_cast<size_t>(
        std::count_if(options.script.begin(), options.script.end(),
                      [](const sim::ScriptAction& a) { return a.kind == sim::ScriptAction::Kind::PowerCut; }) +
        (options.power_cut_given ? 1 : 0));
    const size_t max_boots = kMaxBoots + asked_cuts;
    for(size_t boot = 0;; boot++) {
        if(boot >= max_boots) {
            summary.outcome = "internal-error";
            summary.error = "more than " + std::to_string(kMaxBoots) + " boots besides the " +
                            std::to_string(asked_cuts) + " power cut(s) asked for: the device keeps restarting";
            run.exit_status = sim::ExitInternal;
            return;
        }
        sim::BootPlan plan;
        plan.first = boot == 0;
        plan.index = static_cast<unsigned>(boot);
        plan.start = run.elapsed;
        plan.time_limit = options.max_cycles - run.elapsed;
        if(options.until == sim::Until::Time) plan.stop_at = options.until_cycles - run.elapsed;
        if(options.until == sim::Until::Time && plan.stop_at == 0) plan.stop_at = 1;
        plan.flash_ops_before = flash_ops;
        plan.flash_cut_done = flash_cut_done;
        plan.script_done = script_done;
        plan.stage_shots_before = stage_shots;
        plan.last_stage = last_stage;
        if(interrupted) {
            summary.outcome = "interrupted";
            run.exit_status = sim::ExitInterrupted;
            return;
        }
        plan.reset_flags = reset_flags;
        sim::BootRecord record = sim::run_boot(options, run.state_path, plan);
        if(!record.started) {
            end_refused(record, run);
            return;
        }
        run.elapsed += record.cycles;
        flash_ops += record.flash_operations();
        reset_flags = next_reset_flags(record);
        if(record.power_cut == "flash-ops") flash_cut_done = true;
        for(size_t i : record.script_done)
            if(i < script_done.size()) script_done[i] = true;
        if(!record.script_errors.empty()) {
            run.script_failed = true;
            if(summary.error.empty()) summary.error = record.script_errors[0];
        }
        if(!record.screen.empty()) run.final_screen = record.screen;
        stage_shots += static_cast<unsigned>(record.stage_shots.size());
        if(!record.last_stage.empty()) last_stage = record.last_stage;
        summary.boots.push_back(record);
        if(sim::gdb_connected()) sim::gdb_after_boot(record.gdb, record.reset_cause);
        if(record.status == vcpu::ExitInterrupted) {
            summary.outcome = "interrupted";
            run.exit_status = sim::ExitInterrupted;
            return;
        }
        if(record.status == vcpu::ExitReset) {
            if(stops_after_reset(options, run)) return;
            continue;
        }
        end_of_run(options, record, run);
        return;
    }
}

// The run's outputs (screenshot, report) and its summary lines; the exit status.
int finish(const sim::Options& options, Run& run) {
    sim::RunSummary& summary = run.summary;
    int& exit_status = run.exit_status;
    std::string error;
    // An output file the run names that could not be written: as unusable as one refused at
    // the start (said once, below, with the summary).
    if(run.script_failed && exit_status == sim::ExitOk) exit_status = sim::ExitUsage;
    auto output_failed = [&](const std::string& why) {
        if(exit_status == sim::ExitOk && summary.error.empty()) summary.error = why;
        else std::fprintf(stderr, "vantrel-sim: %s\n", why.c_str());
        if(exit_status == sim::ExitOk) exit_status = sim::ExitUsage;
    };
    if(run.draw_screen) sim::terminal_restore(stdout, run.terminal);
    sim::keyboard_restore();
    if(!options.screenshot.empty()) {
        if(run.final_screen.empty()) run.final_screen.assign(sim::kFrameBytes, 0);
        if(!sim::write_screenshot(options.screenshot, run.final_screen, 4, error)) output_failed(error);
    }
    summary.total_cycles = run.elapsed;
    summary.exit_status = exit_status;
    {
        state_dir::StateDir dir;
        state_device::add_device_files(dir, options.factory);
        std::string ignored;
        if(dir.load(run.state_path, false, ignored)) {
            summary.rtc = dir.bytes("rtc.bin");
            summary.option_bytes = dir.bytes("option_bytes.bin");
        }
    }
    if(!options.trace_file.empty()) sim::trace_end(options.trace_file);
    if(!options.report_file.empty()) {
        std::string json = sim::report_json(summary);
        if(!state_dir::write_file_atomically(options.report_file, state_dir::Bytes(json.begin(), json.end()), error))
            output_failed(error);
    }
    const double virtual_s = static_cast<double>(run.elapsed) / vcpu::kCoreHz;
    const bool tool_error =
        exit_status == sim::ExitState || exit_status == sim::ExitUsage || summary.outcome == "internal-error";
    if(tool_error) {
        // One line, also with --quiet: what could not be used, and how far the run got.
        std::fprintf(stderr, "vantrel-sim: %s", summary.error.c_str());
        if(!summary.boots.empty())
            std::fprintf(stderr, " (after %zu boot(s), %.3f s of virtual time)", summary.boots.size(), virtual_s);
        std::fputc('\n', stderr);
    }
    if(!options.quiet && !tool_error) {
        std::fprintf(stderr, "vantrel-sim: %s (%s) after %zu boot(s), %.3f s of virtual time%s%s\n",
                     summary.outcome.c_str(), summary.stop.c_str(), summary.boots.size(), virtual_s,
                     summary.crash_message.empty() ? "" : ": ", summary.crash_message.c_str());
        // The boot printed what it met when it met it.
        if(!summary.error.empty() && summary.outcome != "unmodelled")
            std::fprintf(stderr, "vantrel-sim: %s\n", summary.error.c_str());
        const sim::Updater updater = sim::updater_result(summary.boots);
        if(updater.result == "failure")
            std::fprintf(stderr, "vantrel-sim: the update failed in boot %d: \"%s\" %s\n", updater.boot,
                         updater.status.c_str(), updater.checkpoint.c_str());
    }
    if(!options.quiet) {
        for(size_t i = 0; i < summary.boots.size(); i++)
            for(const std::string& l : summary.boots[i].lights)
                std::fprintf(stderr, "vantrel-sim: boot %zu showed the light sequence \"%s\"\n", i, l.c_str());
    }
    if(sim::gdb_connected()) sim::gdb_end(exit_status);
    if(run.temporary) remove_tree(run.state_path);
    return exit_status;
}

} // namespace

int main(int argc, char** argv) {
    // Each boot handles whole images of the flash (1 MiB): taken from the heap and kept there
    // rather than mapped and faulted in afresh for every one.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    if(argc == 1) run_demo();
    std::string error;
    auto parsed = sim::parse_options(argc, argv, error);
    if(!parsed) fail(sim::ExitUsage, error);
    const sim::Options options = *parsed;
    if(options.help) {
        std::fputs(sim::usage_text(), stdout);
        return sim::ExitOk;
    }
    if(options.version) {
        std::printf("vantrel-sim %s\n", VANTREL_VERSION);
        return sim::ExitOk;
    }
    Run run;
    prepare(options, run);
    run_boots(options, run);
    return finish(options, run);
}
