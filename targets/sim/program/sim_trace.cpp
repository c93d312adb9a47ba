/*
 * Turns the virtual CPU's trace callbacks into JSON events and appends them to one file that
 * several boots write in turn. trace_begin truncates the file and leaves an open array with one
 * element, trace_boot installs a Writer as the CPU's trace sink, and trace_end adds the closing
 * bracket. Between those calls the text is an unfinished array, so the order begin, boots, end
 * matters. The Writer turns boot-relative cycles into run-wide microseconds and numbers its tracks
 * as they first appear.
 */
#include "sim_trace.h"

#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "update_stages.h"
#include "vcpu.h"

namespace sim {

namespace {

using nlohmann::json;

// The cycles become a double before multiplying, so a long run can't overflow an integer and
// fractions of a microsecond survive.
double microseconds(uint64_t cycles) {
    return static_cast<double>(cycles) * 1e6 / static_cast<double>(vcpu::kCoreHz);
}

class Writer : public vcpu::TraceSink {
public:
    // `start` is the run's cycle count at this boot's reset. Boot 0 gets pid 1, because pid 0
    // belongs to the element trace_begin writes.
    Writer(std::FILE* file, unsigned boot, uint64_t start) : file_(file), pid_(static_cast<int>(boot) + 1), start_(start) {
        emit({{"name", "process_name"}, {"ph", "M"}, {"pid", pid_}, {"args", {{"name", "boot " + std::to_string(boot)}}}});
        emit({{"name", "process_sort_index"}, {"ph", "M"}, {"pid", pid_}, {"args", {{"sort_index", pid_}}}});
        instant("boots", "boot " + std::to_string(boot), {});
    }
    ~Writer() override { std::fclose(file_); }

    // Models call these from a task's code too: the JSON is made on the main stack, where
    // handlers run, so that it never counts against (or overruns) a task's stack.
    void slice(const std::string& track, const std::string& name, uint64_t start, uint64_t end,
               std::initializer_list<vcpu::TraceArg> args) override {
        vcpu::on_main_stack([&] {
            json e = event(track, name, "X", start);
            // `end` must not be before `start`: the subtraction is unsigned and would wrap to a
            // huge duration.
            e["dur"] = microseconds(end - start);
            add_args(e, args, track);
            emit(e);
        });
    }
    void instant(const std::string& track, const std::string& name, std::initializer_list<vcpu::TraceArg> args) override {
        vcpu::on_main_stack([&] {
            json e = event(track, name, "i", vcpu::now());
            e["s"] = "t";
            add_args(e, args, track);
            emit(e);
        });
    }
    void counter(const std::string& track, uint64_t value) override {
        vcpu::on_main_stack([&] {
            // Counters are told apart by pid and name, so this event has no tid and claims no
            // thread track.
            json e = {{"name", track}, {"ph", "C"}, {"pid", pid_}, {"ts", microseconds(start_ + vcpu::now())}};
            e["args"] = {{"value", value}};
            emit(e);
            // A stage's number is the counter; its name, as the screen says it, is a mark.
            if(track == "updater stage") {
                json mark = event("updater", "stage " + std::to_string(value) + ": " +
                                                 update_stage_text(static_cast<uint8_t>(value)),
                                  "i", vcpu::now());
                mark["s"] = "t";
                emit(mark);
            }
        });
    }
    void flush() { std::fflush(file_); }

private:
    // Numbers start at 1 in order of first use. A new track's naming events are written before
    // this returns, so they precede the event that asked for the number.
    int tid(const std::string& track) {
        auto it = tids_.find(track);
        if(it != tids_.end()) return it->second;
        const int id = static_cast<int>(tids_.size()) + 1;
        tids_[track] = id;
        emit({{"name", "thread_name"}, {"ph", "M"}, {"pid", pid_}, {"tid", id}, {"args", {{"name", track}}}});
        // Tasks first, then the CPU's interrupts, then the devices.
        const int order = track.rfind("task ", 0) == 0 ? id : track == "interrupts" ? 1000 : 2000 + id;
        // For example, a track with id 3 sorts at 3 if it is a task and at 2003 if it is a device.
        emit({{"name", "thread_sort_index"}, {"ph", "M"}, {"pid", pid_}, {"tid", id}, {"args", {{"sort_index", order}}}});
        return id;
    }
    json event(const std::string& track, const std::string& name, const char* phase, uint64_t at) {
        return {{"name", name}, {"ph", phase}, {"pid", pid_}, {"tid", tid(track)}, {"ts", microseconds(start_ + at)}};
    }
    static void add_args(json& e, std::initializer_list<vcpu::TraceArg> args, const std::string& track) {
        if(args.size() == 0) return;
        json a = json::object();
        for(const vcpu::TraceArg& arg : args) {
            if(arg.is_number && arg.key == std::string("address")) {
                // Addresses as the reference manual and the map file write them.
                char text[24];
                // Flash addresses are padded to eight hex digits (0x08001000), others to at least
                // two (0x0A).
                std::snprintf(text, sizeof text, track == "flash" ? "0x%08llX" : "0x%02llX",
                              static_cast<unsigned long long>(arg.number));
                a[arg.key] = text;
            } else if(arg.is_number) {
                a[arg.key] = arg.number;
            } else {
                a[arg.key] = arg.text;
            }
        }
        e["args"] = a;
    }
    void emit(const json& e) {
        // Every element after the file's first follows a comma; replace makes any bytes
        // that are not UTF-8 (a garbled console line) valid JSON text.
        const std::string line = ",\n" + e.dump(-1, ' ', false, json::error_handler_t::replace);
        std::fwrite(line.data(), 1, line.size(), file_);
    }

    std::FILE* file_;
    int pid_;
    uint64_t start_;
    std::map<std::string, int> tids_;
};

// Null while this process records no boot.
Writer* writer = nullptr;

} // namespace

bool trace_begin(const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if(!f) {
        error = "cannot write trace file " + path;
        return false;
    }
    const json first = {{"name", "process_name"}, {"ph", "M"}, {"pid", 0}, {"args", {{"name", "vantrel-sim"}}}};
    const std::string text = "[\n" + first.dump();
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write; it
    // also reports errors that buffering had held back.
    if(std::fclose(f) != 0 || !written) {
        error = "cannot write trace file " + path;
        return false;
    }
    return true;
}

// Append mode keeps the earlier boots' events. If the file can't be opened, no sink is installed
// and the boot runs untraced.
void trace_boot(const std::string& path, unsigned boot, uint64_t start) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if(!f) return;
    writer = new Writer(f, boot, start);
    vcpu::set_trace(writer);
}

void trace_boot_end(const std::string& how) {
    if(!writer) return;
    writer->instant("boots", how, {});
    // The Writer is not destroyed here, so this flush is what moves its buffered events to the
    // file.
    writer->flush();
}

// Call it only once the last boot has flushed, or that boot's events would land after the bracket.
void trace_end(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if(!f) return;
    std::fputs("\n]\n", f);
    std::fclose(f);
}

} // namespace sim
