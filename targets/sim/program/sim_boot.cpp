#include "sim_boot.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>


#include "board.h"
#include "core/check.h"
#include "elf_image.h"
#include "core/memmgr.h"
#include "buttons_model.h"
#include "display_model.h"
#include "flash.h"
#include "host_port.h"
#include "lp5562_model.h"
#include "sim_gdb.h"
#include "sim_keyboard.h"
#include "sim_record.h"
#include "sim_trace.h"
#include "radio.h"
#include "rcc_model.h"
#include "ll_sim.h"
#include "rtc_model.h"
#include "sdcard_model.h"
#include "state_device.h"
#include "stm32wb55_startup.h"
#include "usart_model.h"
#include "vcpu.h"

namespace sim {

namespace {

bool draw_screen = false;
bool keyboard = false;
TerminalScreen terminal_screen;

Lights current_lights() {
    using lp5562_model::Channel;
    const lp5562_model::Lp5562& led = lp5562_model::chip();
    return {led.pwm(Channel::Red), led.pwm(Channel::Green), led.pwm(Channel::Blue), led.pwm(Channel::White)};
}

// This boot's power cut, script actions run and their errors (the child's record).
std::string power_cut;
std::string usage_error; // an input of the command line went away while the boot ran
std::vector<size_t> script_done;
std::vector<std::string> script_errors;

// --screenshot-dir: the files written in this boot and the last stage's frame.
std::vector<std::string> stage_shots;
std::vector<uint8_t> last_stage;
unsigned stage_number = 0;

void note_stage(const Options& options) {
    const std::vector<uint8_t> frame = sim::display().frame();
    if(blank_frame(frame) || (!last_stage.empty() && same_stage(frame, last_stage))) return;
    char name[32];
    std::snprintf(name, sizeof name, "stage-%02u.png", ++stage_number);
    const std::string path = options.screenshot_dir + "/" + name;
    std::string error;
    if(!write_screenshot(path, frame, 4, error)) {
        script_errors.push_back("--screenshot-dir: " + error);
        return;
    }
    last_stage = frame;
    stage_shots.push_back(path);
}

// The flash operation last started, so that a timed power cut can leave it unfinished.
struct FlashOperation {
    uint32_t offset = 0, length = 0;
    uint64_t end = 0;
} last_flash_operation;

// Keeps the range and end time of the flash operation in progress by parsing the flash model's
// text lines. The number is a page index for an erase but an address for a row or a double word,
// so the latter two subtract kBase to get an offset.
void watch_flash_operations() {
    flash::set_observer([](const std::string& line) {
        unsigned long value = 0;
        // Matches the prefix and leaves the number after it in value; base 0 accepts decimal as
        // well as 0x notation.
        auto arg = [&](const char* prefix) {
            size_t n = std::strlen(prefix);
            if(line.compare(0, n, prefix) != 0) return false;
            value = std::strtoul(line.c_str() + n, nullptr, 0);
            return true;
        };
        FlashOperation& op = last_flash_operation;
        if(arg("erase ")) {
            op = {static_cast<uint32_t>(value) * flash::kPageSize, flash::kPageSize,
                  vcpu::now() + flash::cycles_of_ns(flash::kPageEraseNs)};
        } else if(arg("row ")) {
            // As the model leaves a row cut off: its whole page undefined.
            op = {(static_cast<uint32_t>(value) - flash::kBase) & ~(flash::kPageSize - 1), flash::kPageSize,
                  vcpu::now() + flash::cycles_of_ns(flash::kFastRowNs)};
        } else if(arg("dword ")) {
            op = {static_cast<uint32_t>(value) - flash::kBase, 8, vcpu::now() + flash::cycles_of_ns(flash::kDoubleWordNs)};
        }
    });
}

// Power is lost now: an operation still running leaves its bytes undefined; the device
// stops and boots again with RAM lost.
[[noreturn]] void cut_power(const char* why) {
    const FlashOperation& op = last_flash_operation;
    // length is 0 until a first operation was seen, and an operation whose end has passed is
    // complete and keeps its data.
    if(vcpu::now() < op.end && op.length) {
        std::vector<uint8_t> noise(op.length);
        // The generator below would stay at zero if it began there, so the lowest bit is set.
        // Seeding from virtual time makes a cut at the same cycle leave the same bytes.
        uint32_t x = static_cast<uint32_t>(vcpu::now()) | 1u;
        for(auto& b : noise) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x) | static_cast<uint8_t>(x >> 8);
        }
        flash::radio_core_write(op.offset, noise);
    }
    // Both notes must come before the halt, because the halt handler copies them into the record.
    // ExitReset then makes the supervisor start another boot.
    power_cut = why;
    state_device::note_reset_cause("power-cut");
    vcpu::halt(vcpu::ExitReset);
    __builtin_unreachable();
}

// The card in the slot from the start of this boot, and the insertions and removals later
// in it, from the SD options and the script on the run's time line.
bool schedule_sd_card(const Options& options, const BootPlan& plan, std::string& error) {
    // Without an image there is no card, and insertions or removals in the script have no effect.
    if(options.sd_image.empty()) return true;
    struct Change {
        uint64_t at;
        bool insert;
        size_t script_index; // SIZE_MAX: from the options
    };
    std::vector<Change> changes;
    if(options.sd_insert_given) changes.push_back({options.sd_insert_at, true, SIZE_MAX});
    if(options.sd_remove_given) changes.push_back({options.sd_remove_at, false, SIZE_MAX});
    for(size_t i = 0; i < options.script.size(); i++) {
        const ScriptAction& a = options.script[i];
        if(a.kind == ScriptAction::Kind::SdInsert || a.kind == ScriptAction::Kind::SdRemove)
            changes.push_back({a.at, a.kind == ScriptAction::Kind::SdInsert, i});
    }
    // Equal times keep their order: the changes from the options first, then those of the script
    // in its own order.
    std::stable_sort(changes.begin(), changes.end(), [](const Change& x, const Change& y) { return x.at < y.at; });
    // Without an insertion time among the options, the card is in the slot from the beginning of
    // the run.
    bool in = !options.sd_insert_given;
    for(const Change& c : changes) {
        // A change from the options is past once its time is reached, but a script action only
        // once it has run: the boot may have ended before an action that was due. The last past
        // change decides whether the card is in.
        const bool past = c.script_index == SIZE_MAX ? c.at <= plan.start : plan.script_done[c.script_index];
        if(past) in = c.insert;
    }
    // Static, because the scheduled insertions read it long after this function has returned.
    static std::string image;
    image = options.sd_image;
    bool inserted_later = false;
    for(const Change& c : changes)
        if(c.insert && !(c.script_index != SIZE_MAX ? plan.script_done[c.script_index] : c.at <= plan.start))
            inserted_later = true;
    // The image may have gone since the run started; say so before the boot, not when the
    // card goes in.
    if((in || inserted_later) && !usable_sd_image(image, error)) return false;
    if(in && !sdcard().insert_file(image, SdCardKind::Sdhc, false, error)) return false;
    for(const Change& c : changes) {
        if(c.script_index != SIZE_MAX ? plan.script_done[c.script_index] : c.at <= plan.start) continue;
        // Converts the run's time to this boot's: with a start of 5000, a change at 8000 comes at
        // 3000. A script action that is overdue runs at 0.
        const uint64_t at = c.at > plan.start ? c.at - plan.start : 0;
        const size_t index = c.script_index;
        if(c.insert) {
            vcpu::schedule_at(at, [index] {
                // The message goes into usage_error before the halt, so the halt handler can put
                // it into the record.
                if(!sdcard().insert_file(image, SdCardKind::Sdhc, false, usage_error)) vcpu::halt(ExitUsage);
                if(index != SIZE_MAX) script_done.push_back(index);
            });
        } else {
            vcpu::schedule_at(at, [index] {
                sdcard().remove();
                if(index != SIZE_MAX) script_done.push_back(index);
            });
        }
    }
    return true;
}

// The script's key, power and screenshot actions that fall in this boot; keys pressed in
// an earlier boot and not released yet are held from the start.
void schedule_script(const Options& options, const BootPlan& plan) {
    bool held[static_cast<unsigned>(Button::Count)] = {};
    for(size_t i = 0; i < options.script.size(); i++) {
        const ScriptAction& a = options.script[i];
        const bool key = a.kind == ScriptAction::Kind::Press || a.kind == ScriptAction::Kind::Release;
        if(plan.script_done[i]) {
            if(key) held[static_cast<unsigned>(a.button)] = a.kind == ScriptAction::Kind::Press;
            continue;
        }
        const uint64_t at = a.at > plan.start ? a.at - plan.start : 0;
        switch(a.kind) {
        case ScriptAction::Kind::Press:
        case ScriptAction::Kind::Release: {
            const Button button = a.button;
            const bool press = a.kind == ScriptAction::Kind::Press;
            vcpu::schedule_at(at, [i, button, press] {
                buttons().set(button, press);
                script_done.push_back(i);
            });
            break;
        }
        case ScriptAction::Kind::PowerCut:
            vcpu::schedule_at(at, [i] {
                script_done.push_back(i);
                cut_power("script");
            });
            break;
        case ScriptAction::Kind::Screenshot: {
            const std::string file = a.file;
            const unsigned line = a.line;
            const std::string script = options.script_file;
            vcpu::schedule_at(at, [i, file, line, script] {
                script_done.push_back(i);
                std::string error;
                if(!write_screenshot(file, sim::display().frame(), 4, error))
                    script_errors.push_back(script + " line " + std::to_string(line) + ": " + error);
            });
            break;
        }
        default: break; // SD card changes: schedule_sd_card
        }
    }
    for(unsigned b = 0; b < static_cast<unsigned>(Button::Count); b++)
        if(held[b]) buttons().set(static_cast<Button>(b), true);
}

// A stream that passes everything to `out` but the terminal's escape sequences (the
// console's colours), for a log file that is read as text.
std::FILE* without_colour(std::FILE* out) {
    struct Filter {
        std::FILE* out;
        int state = 0; // 0 text, 1 after ESC, 2 inside a control sequence
    };
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        Filter* f = static_cast<Filter*>(cookie);
        std::string kept;
        for(size_t i = 0; i < size; i++) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            if(f->state == 0 && c == 0x1B) f->state = 1;
            else if(f->state == 1) f->state = c == '[' ? 2 : 0;
            else if(f->state == 2) f->state = c >= 0x40 && c <= 0x7E ? 0 : 2;
            else kept += static_cast<char>(c);
        }
        if(!kept.empty() && std::fwrite(kept.data(), 1, kept.size(), f->out) != kept.size()) return -1;
        return std::fflush(f->out) == 0 ? static_cast<ssize_t>(size) : -1;
    };
    io.close = [](void* cookie) {
        Filter* f = static_cast<Filter*>(cookie);
        const int r = std::fclose(f->out);
        delete f;
        return r;
    };
    std::FILE* filtered = fopencookie(new Filter{out}, "w", io);
    return filtered ? filtered : out;
}

// The boot cannot start: the device never ran and nothing was saved.
[[noreturn]] void refuse_boot(int fd, int status, const std::string& error) {
    BootRecord r;
    (status == ExitState ? r.state_error : r.usage_error) = error;
    write_all(fd, record_line(r));
    _exit(status);
}

// The device as the state directory holds it, with the faults the command line injects.
state_dir::StateDir device_files;

void load_device(const Options& options, const std::string& state_path, const BootPlan& plan, int fd) {
    vcpu::reset();
    state_device::add_device_files(device_files, options.factory);
    static std::string error;
    if(!device_files.load(state_path, true, error) || !(error = state_device::load_models(device_files)).empty())
        refuse_boot(fd, ExitState, error);
    if(plan.first && options.lse_fault != rtc_model::LseFault::None) rtc_model::inject_lse_fault(options.lse_fault);
    sim::rcc().reset_flags = plan.reset_flags;
    if(options.hse_fault == Options::HseFault::Dead) sim::rcc().hse_dead = true;
    if(plan.first && options.hse_fault == Options::HseFault::Css)
        vcpu::schedule_in(vcpu::kCoreHz, [] { sim::rcc().hse_failure(); });
    if(options.radio_flash_hold_given)
        radio::set_flash_request_hold(options.radio_flash_hold_cycles * 1000 / (vcpu::kCoreHz / 1'000'000),
                                      options.radio_flash_hold_suspends ? radio::FlashHold::Suspend
                                                                        : radio::FlashHold::Semaphore);
}

// The console: the log file or standard output; its lines watched for the start-up's end and
// the updater's stages, which go to the supervisor at once.
std::FILE* console = stdout;
int64_t startup_complete = -1;

void open_console(const Options& options, int fd) {
    if(!options.log_file.empty()) {
        console = std::fopen(options.log_file.c_str(), "ab");
        if(!console) refuse_boot(fd, ExitUsage, "cannot write log file " + options.log_file + ": " + std::strerror(errno));
        if(!options.log_colour) console = without_colour(console);
    }
    ll_sim::set_console(console);
    static std::string tail;
    static int updater_fd;
    updater_fd = fd;
    usart_model::set_observer([](int, uint8_t byte) {
        if(byte != '\n') {
            tail.push_back(static_cast<char>(byte));
            if(startup_complete < 0 && tail.ends_with("Startup complete")) startup_complete = static_cast<int64_t>(vcpu::now());
            return;
        }
        // A boot that never ends its record still tells how far the update got.
        const std::string line = updater_record_line(tail);
        tail.clear();
        if(!line.empty()) write_all(updater_fd, line);
    });
}

// The display's frames: counted, traced, saved per stage and drawn on the terminal.
void watch_display(const Options& options, const BootPlan& plan) {
    sim::display().attach();
    static const Options* run_options;
    run_options = &options;
    last_stage = plan.last_stage;
    stage_number = plan.stage_shots_before;
    const bool tracing = !options.trace_file.empty();
    if(tracing) trace_boot(options.trace_file, plan.index, plan.start);
    if(draw_screen || !options.screenshot_dir.empty() || tracing) {
        // A frame is complete when chip select goes high (inactive) after its last page;
        // acting then, not on each page, and adding no device events keeps the device's
        // timing as it is without a display.
        static uint64_t frames_seen;
        static std::vector<uint8_t> drawn;
        frames_seen = 0;
        drawn.clear();
        gpio().watch(Display::kChipSelect, [](bool level) {
            if(!level) return;
            const uint64_t frames = sim::display().frames;
            if(frames == frames_seen) return;
            frames_seen = frames;
            if(vcpu::TraceSink* trace = vcpu::trace())
                trace->instant("display", "frame", {{"frames", frames}});
            if(!run_options->screenshot_dir.empty()) note_stage(*run_options);
            if(!draw_screen) return;
            std::vector<uint8_t> frame = sim::display().frame();
            if(frame == drawn) return;
            drawn = std::move(frame);
            std::fflush(console);
            terminal_draw(stdout, terminal_screen, drawn);
            terminal_draw_lights(stdout, terminal_screen, current_lights());
        });
    }
    if(options.realtime && keyboard) {
        // A boot left behind by a killed supervisor would go on reading the terminal.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        keyboard_start([] {
            static Lights shown;
            static bool any = false;
            const Lights now = current_lights();
            if(draw_screen && (!any || !(now == shown))) terminal_draw_lights(stdout, terminal_screen, now);
            shown = now;
            any = true;
        });
    }
}

// What the boot leaves for the supervisor, read from the device as it stopped.
BootRecord boot_record(int status, uint32_t reset_flags_at_start) {
    BootRecord r;
    r.cycles = vcpu::now();
    r.heap_total = memmgr_get_total_heap();
    r.heap_min_free = memmgr_get_minimum_free_heap();
    const board::ImageFigures image = board::image_figures();
    if(image.valid) {
        r.heap_total = image.heap_total;
        r.heap_min_free = image.heap_min_free;
    }
    r.startup_complete = startup_complete;
    r.reset_cause = status == vcpu::ExitReset ? state_device::reset_cause() : "";
    r.reset_flags_at_start = reset_flags_at_start;
    r.reset_flags_at_end = sim::rcc().reset_flags;
    if(status == vcpu::ExitCrash && __tovi_check_message) r.crash_message = __tovi_check_message;
    if(image.valid && (status == vcpu::ExitCrash || status == ExitUnmodelled)) r.crash_message = image.crash_message;
    r.lights = ll_sim::light_sequences();
    r.sd_blocks_read = sdcard().blocks_read;
    const flash::Counters counters = flash::counters();
    r.flash_erases = counters.erases;
    r.flash_rows = counters.fast_rows;
    r.flash_double_words = counters.double_words;
    r.flash_option_programs = counters.option_programs;
    r.flash_busy_cycles = counters.busy_cycles;
    r.power_cut = power_cut;
    r.radio = radio::save_state_json();
    r.script_done = script_done;
    r.script_errors = script_errors;
    r.screen = sim::display().frame();
    r.display_frames = sim::display().frames;
    r.stage_shots = stage_shots;
    r.last_stage = last_stage;
    r.started = true;
    r.usage_error = usage_error;
    for(const rtos_host::StackFigure& f : rtos_host::stack_figures()) r.stacks.push_back({f.task, f.size, f.min_free});
    r.state_error = state_device::save_models(device_files);
    r.gdb = gdb_record();
    return r;
}

// When the device stops, for whatever reason: its state saved and its record sent.
void on_boot_end(const BootPlan& plan, int fd) {
    static int record_fd;
    static uint32_t reset_flags_at_start;
    reset_flags_at_start = plan.reset_flags;
    record_fd = fd;
    vcpu::on_halt([](int status) {
        const BootRecord r = boot_record(status, reset_flags_at_start);
        trace_boot_end(status == vcpu::ExitReset ? "reset (" + r.reset_cause + ")"
                       : r.power_cut.empty()      ? "end (exit status " + std::to_string(status) + ")"
                                                  : "power cut (" + r.power_cut + ")");
        std::fflush(console);
        write_all(record_fd, record_line(r));
        ::close(record_fd);
        if(!r.state_error.empty()) _exit(ExitState);
    });
}

// The boot's limits and what the command line schedules in it: the card, the script, the cuts.
void schedule_boot(const Options& options, const BootPlan& plan, int fd) {
    vcpu::set_time_limit(plan.time_limit);
    vcpu::set_stall_limit(options.stall_limit_s);
    if(plan.stop_at) vcpu::schedule_at(plan.stop_at, [] { vcpu::halt(0); });
    if(options.realtime) vcpu::set_realtime(true);
    std::string sd_error;
    if(!schedule_sd_card(options, plan, sd_error)) refuse_boot(fd, ExitUsage, sd_error);
    schedule_script(options, plan);
    watch_flash_operations();
    if(options.power_cut_given && !plan.flash_cut_done && options.power_cut_after_flash_ops >= plan.flash_ops_before)
        flash::set_power_cut_after(options.power_cut_after_flash_ops - plan.flash_ops_before,
                                   [] { cut_power("flash-ops"); });
}

// The child: loads the device from the state directory and boots the image.
[[noreturn]] void child(const Options& options, const std::string& state_path, const BootPlan& plan, int fd) {
    // Ctrl-C ends the boot as the device would stop, its state saved; a second one kills it.
    struct sigaction interrupt{};
    interrupt.sa_handler = [](int) {
        vcpu::request_stop();
        std::signal(SIGINT, SIG_DFL);
    };
    interrupt.sa_flags = SA_RESTART | SA_ONSTACK; // the tasks' own stacks are small
    sigemptyset(&interrupt.sa_mask);
    sigaction(SIGINT, &interrupt, nullptr);
    load_device(options, state_path, plan, fd);
    open_console(options, fd);
    watch_display(options, plan);
    on_boot_end(plan, fd);
    schedule_boot(options, plan, fd);
    if(!options.image.empty()) {
        // The microcontroller image on the emulated processor: a fresh one per boot.
        static cpu::ElfImage image;
        std::string image_error;
        // The file may have changed since the run started: refused as at the start.
        if(!image.load(options.image, image_error)) refuse_boot(fd, ExitUsage, "--image: " + image_error);
        if(!board::check_image(image, image_error))
            refuse_boot(fd, ExitUsage, "--image: " + options.image + ": " + image_error);
        board::run_image(image, [&options, &plan](cpu::CortexM4& cpu) {
            gdb_attach(cpu, options, plan, [] { cut_power("debugger"); });
        });
    }
    Reset_Handler();
}

} // namespace

void set_terminal_screen(bool draw, const TerminalScreen& screen) {
    draw_screen = draw;
    terminal_screen = screen;
}

void set_keyboard(bool enabled) { keyboard = enabled; }

BootRecord run_boot(const Options& options, const std::string& state_path, const BootPlan& plan) {
    BootRecord record;
    int fds[2];
    if(pipe(fds) != 0) return record;
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if(pid < 0) return record;
    if(pid == 0) {
        ::close(fds[0]);
        child(options, state_path, plan, fds[1]);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    read_record(text, record);
    record.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return record;
}

} // namespace sim
