#include "sim_boot.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "core/check.h"
#include "core/memmgr.h"
#include "display_model.h"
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
TerminalScreen terminal_screen;

std::string one_line(std::string s) {
    for(char& c : s)
        if(c == '\n' || c == '\r') c = ' ';
    return s;
}

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while(done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if(n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

std::string encode(const BootRecord& r) {
    std::ostringstream o;
    o << "cycles " << r.cycles << "\n";
    o << "heap_total " << r.heap_total << "\n";
    o << "heap_min_free " << r.heap_min_free << "\n";
    o << "startup_complete " << r.startup_complete << "\n";
    o << "reset_cause " << one_line(r.reset_cause) << "\n";
    if(!r.crash_message.empty()) o << "crash " << one_line(r.crash_message) << "\n";
    if(!r.state_error.empty()) o << "state_error " << one_line(r.state_error) << "\n";
    for(const std::string& l : r.lights) o << "light " << one_line(l) << "\n";
    o << "sd_blocks_read " << r.sd_blocks_read << "\n";
    if(!r.screen.empty()) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for(uint8_t b : r.screen) {
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        o << "screen " << hex << "\n";
    }
    return o.str();
}

void decode(const std::string& text, BootRecord& r) {
    std::istringstream in(text);
    std::string line;
    while(std::getline(in, line)) {
        size_t sp = line.find(' ');
        std::string key = line.substr(0, sp), value = sp == std::string::npos ? "" : line.substr(sp + 1);
        if(key == "cycles") r.cycles = std::stoull(value);
        else if(key == "heap_total") r.heap_total = std::stoull(value);
        else if(key == "heap_min_free") r.heap_min_free = std::stoull(value);
        else if(key == "startup_complete") r.startup_complete = std::stoll(value);
        else if(key == "reset_cause") r.reset_cause = value;
        else if(key == "crash") r.crash_message = value;
        else if(key == "state_error") r.state_error = value;
        else if(key == "light") r.lights.push_back(value);
        else if(key == "sd_blocks_read") r.sd_blocks_read = std::stoull(value);
        else if(key == "screen") {
            r.screen.clear();
            for(size_t i = 0; i + 1 < value.size(); i += 2) r.screen.push_back(static_cast<uint8_t>(std::stoul(value.substr(i, 2), nullptr, 16)));
        }
    }
}

// The child: loads the device from the state directory and boots the image.
[[noreturn]] void child(const Options& options, const std::string& state_path, const BootPlan& plan, int fd) {
    vcpu::reset();
    static state_dir::StateDir dir;
    state_device::add_device_files(dir, options.factory);
    static std::string error;
    if(!dir.open(state_path, error) || !(error = state_device::load_models(dir)).empty()) {
        BootRecord r;
        r.state_error = error;
        write_all(fd, encode(r));
        _exit(ExitState);
    }
    if(plan.first && options.lse_fault != rtc_model::LseFault::None) rtc_model::inject_lse_fault(options.lse_fault);

    static std::FILE* console = stdout;
    if(!options.log_file.empty()) {
        console = std::fopen(options.log_file.c_str(), "ab");
        if(!console) {
            BootRecord r;
            r.state_error = "cannot write " + options.log_file + ": " + std::strerror(errno);
            write_all(fd, encode(r));
            _exit(ExitState);
        }
    }
    ll_sim::set_console(console);

    static int64_t startup_complete = -1;
    static std::string tail;
    usart_model::set_observer([](int, uint8_t byte) {
        if(startup_complete >= 0) return;
        static const std::string marker = "Startup complete";
        tail.push_back(static_cast<char>(byte));
        if(tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
        if(tail == marker) startup_complete = static_cast<int64_t>(vcpu::now());
    });

    sim::display().attach();
    if(draw_screen) {
        // Redraw once the frame's pages have all arrived, not after each page.
        static bool redraw_pending;
        redraw_pending = false;
        sim::display().on_change = [] {
            if(redraw_pending) return;
            redraw_pending = true;
            vcpu::schedule_in(2 * vcpu::kCyclesPerTick, [] {
                redraw_pending = false;
                std::fflush(console);
                terminal_draw(stdout, terminal_screen, sim::display().frame());
            });
        };
    }

    static int record_fd;
    record_fd = fd;
    vcpu::on_halt([](int status) {
        BootRecord r;
        r.cycles = vcpu::now();
        r.heap_total = memmgr_get_total_heap();
        r.heap_min_free = memmgr_get_minimum_free_heap();
        r.startup_complete = startup_complete;
        r.reset_cause = status == vcpu::ExitReset ? state_device::reset_cause() : "";
        if(status == vcpu::ExitCrash && __tovi_check_message) r.crash_message = __tovi_check_message;
        r.lights = ll_sim::light_sequences();
        r.sd_blocks_read = sdcard().blocks_read;
        r.screen = sim::display().frame();
        r.state_error = state_device::save_models(dir);
        std::fflush(console);
        write_all(record_fd, encode(r));
        ::close(record_fd);
        if(!r.state_error.empty()) _exit(ExitState);
    });
    vcpu::set_time_limit(plan.time_limit);
    if(plan.stop_at) vcpu::schedule_at(plan.stop_at, [] { vcpu::halt(0); });
    if(options.realtime) vcpu::set_realtime(true);
    // The SD card, on the run's time line: in from sd_insert_at (or the start) until sd_remove_at.
    if(!options.sd_image.empty() && !(options.sd_remove_given && options.sd_remove_at <= plan.start)) {
        uint64_t insert_at = options.sd_insert_given ? options.sd_insert_at : 0;
        std::string sd_error;
        bool inserted = insert_at <= plan.start
                            ? sdcard().insert_file(options.sd_image, SdCardKind::Sdhc, false, sd_error)
                            : sdcard().insert_file_at(insert_at - plan.start, options.sd_image, SdCardKind::Sdhc,
                                                      false, sd_error);
        if(!inserted) {
            BootRecord r;
            r.state_error = sd_error;
            write_all(fd, encode(r));
            _exit(ExitState);
        }
    }
    if(options.sd_remove_given && options.sd_remove_at > plan.start) sdcard().remove_at(options.sd_remove_at - plan.start);
    Reset_Handler();
}

} // namespace

void set_terminal_screen(bool draw, const TerminalScreen& screen) {
    draw_screen = draw;
    terminal_screen = screen;
}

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
    decode(text, record);
    record.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return record;
}

} // namespace sim
