/*
 * Turns the command line into an `Options` value or into one error message. `parse_options` looks
 * each argument up in a table of rows, and the row found checks its value and stores it in a
 * `Parse`, which also carries facts that matter only while parsing. Once all arguments are read,
 * `check_combination` judges the options against each other, so their order on the command line
 * does not matter there. The first refusal ends the parse, and its text is what the caller gets.
 * The file also holds a check for SD card images and the help text.
 */
#include "sim_options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "radio_image.h"
#include "vcpu.h"

namespace sim {

// The length of the plain decimal number (digits, one optional point) that starts `text`:
// strtod alone would also take spaces, signs, hexadecimal, exponents, inf and nan.
static size_t decimal_length(const std::string& text) {
    // `n` counts characters and `digits` only the digits among them. So "1.5s" gives 3, ".5" gives
    // 2 and "5." gives 2, while "." alone gives 0. A second point ends the number: "1.2.3" gives 3
    // and leaves ".3" for the caller to refuse.
    size_t n = 0, digits = 0;
    while(n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) n++, digits++;
    if(n < text.size() && text[n] == '.') {
        n++;
        while(n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) n++, digits++;
    }
    return digits ? n : 0;
}

// Why a file this run will write at its end could not be written, or "" if it could: the
// run is refused before it starts rather than failing after it.
static std::string cannot_write(const std::string& path) {
    // Nothing is opened or created here, so a refused run leaves no empty file behind and an
    // existing file keeps its contents.
    struct stat st{};
    if(::stat(path.c_str(), &st) == 0) {
        if(S_ISDIR(st.st_mode)) return "a directory";
        // For a file that exists its own write permission decides; the folder's would matter only
        // for making a new entry.
        return ::access(path.c_str(), W_OK) == 0 ? "" : std::strerror(errno);
    }
    const size_t slash = path.rfind('/');
    // "out.png" is looked up in ".", "/out.png" in "/" and "a/b.png" in "a". The case of a slash
    // at position 0 is separate because cutting there would leave an empty folder name.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if(::stat(folder.c_str(), &st) != 0) return "no folder " + folder;
    if(!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    // Making a file in a folder takes write permission for the new entry and search permission to
    // reach it, so both are asked for.
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? "" : "folder " + folder + ": " + std::strerror(errno);
}

// `cycles` is written only on success, so a refused text leaves the caller's value alone. "1.5ms"
// splits into the number "1.5" and the unit "ms", which makes 0.0015 s and then that many seconds'
// worth of core cycles. A sign or a leading space gives length 0 and is refused.
bool parse_duration(const std::string& text, uint64_t& cycles) {
    const size_t length = decimal_length(text);
    if(length == 0) return false;
    // Only the measured part goes to `strtod`. Given the whole text it would read "0x10" as 16;
    // this way the number is "0" and the rest, "x10", is refused as a unit.
    double value = std::strtod(text.substr(0, length).c_str(), nullptr);
    // Enough digits in a row overflow a double to infinity, which is refused here before any
    // arithmetic uses it.
    if(!std::isfinite(value)) return false;
    // What follows the number must match a unit exactly, in lower case and with no space between.
    // "m" is minutes, not milliseconds, and a bare number counts as seconds.
    std::string unit = text.substr(length);
    double seconds;
    if(unit.empty() || unit == "s") seconds = value;
    else if(unit == "ms") seconds = value / 1000;
    else if(unit == "us") seconds = value / 1e6;
    else if(unit == "m" || unit == "min") seconds = value * 60;
    else if(unit == "h") seconds = value * 3600;
    else return false;
    // Checked before the conversion, which also keeps the product within the range `llround` can
    // return. 1e7 s is about 115.7 days.
    if(seconds > 1e7) return false; // about 4 months: beyond any run
    // Rounded to the nearest cycle rather than cut off, because fractions such as 0.001 have no
    // exact binary form and could land just below a whole cycle. A time under half a cycle becomes
    // 0.
    cycles = static_cast<uint64_t>(std::llround(seconds * static_cast<double>(vcpu::kCoreHz)));
    return true;
}

// Accepts what `strtoul` reads in base 0, so "0x10" is 16 and "010" is octal, 8. `out` changes
// only on success.
static bool parse_number(const std::string& text, unsigned long max, unsigned long& out) {
    // Needed because `strtoul` reads an empty text as 0 and leaves `end` on the terminator, which
    // would pass the test below.
    if(text.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // `*end` refuses trailing characters, as in "12x". The minus sign is refused by hand because
    // `strtoul` accepts it and wraps "-1" round to a huge value.
    if(*end || text[0] == '-' || v > max) return false;
    out = v;
    return true;
}

// "M.m.s.b.r:T" as the radio core model reads it, or "none".
static bool valid_factory_radio(const std::string& text) {
    // The parsed stack is thrown away: this answers only whether the text can be read, and the
    // option keeps the text itself.
    return text == "none" || radio::parse_stack(text).has_value();
}

namespace {

// One parse: the options so far, what the combination checks need, and the first error.
struct Parse {
    Options o;
    // Tells a bound the user set from the default one, which the value alone cannot show;
    // `check_combination` may move only the default.
    bool max_time_given = false;
    // Kept here and not in `Options` because its one use is to find contradictions with the other
    // card options.
    bool no_sd = false;
    std::string error;
    // Returns false in every case, so that a row or a check can record its reason and fail in one
    // statement, `return p.refuse(...)`.
    bool refuse(const std::string& why) {
        error = why;
        return false;
    }
};

// An option: its name, whether it takes a value, and what it does with it (false: refused,
// with the error set).
struct OptionRow {
    // Rows keep the bare pointer, so a name has to outlive the table; string literals do.
    const char* name;
    bool takes_value;
    // For a row that takes no value, `parse_options` passes an empty string. A function that
    // returns false must have set `Parse::error`, since that is the message the user sees.
    std::function<bool(Parse&, const std::string& value)> apply;
};

OptionRow flag(const char* name, bool Options::*field) {
    // The value of the assignment is the result: setting the field to true also reports success. A
    // flag can only be switched on, and giving it twice changes nothing.
    return {name, false, [field](Parse& p, const std::string&) { return p.o.*field = true; }};
}

// A file or folder name, which must not be empty.
OptionRow path(const char* name, std::string Options::*field, const char* what) {
    // The lambda outlives this call, so it copies the pointers and the member pointer instead of
    // referring to the parameters.
    return {name, true, [=](Parse& p, const std::string& v) {
                // An empty value comes from "--log=" or from an empty argument. Refusing it lets
                // the later checks read an empty string as "option not given". When an option is
                // repeated, the last value stays.
                if(v.empty()) return p.refuse(std::string(name) + " needs " + what);
                p.o.*field = v;
                return true;
            }};
}

// One of a few words.
template <class T> OptionRow choice(const char* name, T Options::*field, std::vector<std::pair<const char*, T>> words,
                                    const char* must) {
    return {name, true, [=](Parse& p, const std::string& v) {
                // The lambda holds its own copy of the word list. Words must match in full and in
                // the same case, and a value that matches none leaves the field as it was.
                for(const auto& [word, value] : words)
                    if(v == word) {
                        p.o.*field = value;
                        return true;
                    }
                return p.refuse(std::string(name) + " must be " + must + ", not '" + v + "'");
            }};
}

// A whole number from 0 to `max`.
template <class T>
OptionRow number(const char* name, T Options::*field, unsigned long max, const char* must, bool Options::*given = nullptr) {
    return {name, true, [=](Parse& p, const std::string& v) {
                unsigned long n;
                // `max` must fit in `T`, because the cast below would drop the higher bits without
                // a word.
                if(!parse_number(v, max, n)) return p.refuse(std::string(name) + " must be " + must + ", not '" + v + "'");
                p.o.*field = static_cast<T>(n);
                // Records that the option appeared, for options where 0 is a real value.
                // "--power-cut-after-flash-ops 0" asks for the first operation to be cut off,
                // which a zero in the field could not tell from no power cut at all.
                if(given) p.o.*given = true;
                return true;
            }};
}

OptionRow duration(const char* name, uint64_t Options::*field, bool Options::*given) {
    return {name, true, [=](Parse& p, const std::string& v) {
                // Parses straight into the option's field, which stays unchanged if the text is
                // refused.
                if(!parse_duration(v, p.o.*field))
                    return p.refuse(std::string(name) + " must be a time such as 5s, not '" + v + "'");
                // Zero is a valid time here, so only this flag shows that the option was given;
                // `check_combination` relies on it.
                p.o.*given = true;
                return true;
            }};
}

const std::vector<OptionRow>& option_rows() {
    // Built on the first call and kept for the life of the process, so the reference returned
    // stays valid. Lookup takes the first row with a matching name: a new option needs a name of
    // its own, but its place in the list is free.
    static const std::vector<OptionRow> rows = {
        flag("--help", &Options::help),
        flag("--version", &Options::version),
        path("--state", &Options::state_dir, "a directory"),
        path("--log", &Options::log_file, "a file name"),
        flag("--log-colour", &Options::log_colour),
        path("--report", &Options::report_file, "a file name"),
        {"--until", true,
         [](Parse& p, const std::string& v) {
             // The words are tried first and the time last. They cannot collide, since a time has
             // to start with a digit or a point. `Until::Time` is set only once `until_cycles`
             // holds a parsed value.
             if(v == "reset") p.o.until = Until::Reset;
             else if(v == "normal-boot") p.o.until = Until::NormalBoot;
             else if(v == "post-update") p.o.until = Until::PostUpdate;
             else if(parse_duration(v, p.o.until_cycles)) p.o.until = Until::Time;
             else return p.refuse("--until must be reset, normal-boot, post-update or a time such as 90s, not '" + v + "'");
             return true;
         }},
        {"--stall-limit", true,
         [](Parse& p, const std::string& v) {
             // The whole text has to be the number, so "10s" is refused here although durations
             // accept it. The -1 merely stands in when there is no number to convert.
             const bool plain = !v.empty() && decimal_length(v) == v.size();
             double seconds = plain ? std::strtod(v.c_str(), nullptr) : -1;
             // The upper limit is one day of processor time, 86400 s. Zero passes, as it means
             // that no limit applies.
             if(!plain || !std::isfinite(seconds) || seconds < 0 || seconds > 86400)
                 return p.refuse("--stall-limit must be a number of seconds of processor time (0: never), not '" + v + "'");
             p.o.stall_limit_s = seconds;
             return true;
         }},
        {"--max-time", true,
         [](Parse& p, const std::string& v) {
             p.max_time_given = true;
             // Zero is refused after the conversion, so a time so short that it rounds to 0 cycles
             // is turned down as well as a plain "0".
             if(!parse_duration(v, p.o.max_cycles) || p.o.max_cycles == 0)
                 return p.refuse("--max-time must be a time such as 30min, not '" + v + "'");
             return true;
         }},
        flag("--realtime", &Options::realtime),
        choice<DisplayOutput>("--display", &Options::display, {{"ascii", DisplayOutput::Ascii}, {"none", DisplayOutput::None}},
                              "ascii or none"),
        path("--screenshot", &Options::screenshot, "a file name"),
        path("--screenshot-dir", &Options::screenshot_dir, "a directory"),
        path("--trace", &Options::trace_file, "a file name"),
        flag("--quiet", &Options::quiet),
        {"--otp-target", true,
         [](Parse& p, const std::string& v) {
             unsigned long n;
             // The limit of 255 is what makes the cast to `uint8_t` below lossless. Hexadecimal
             // such as 0x07 is accepted too.
             if(!parse_number(v, 255, n)) return p.refuse("--otp-target must be a number from 0 to 255, not '" + v + "'");
             p.o.factory.otp_target = static_cast<uint8_t>(n);
             return true;
         }},
        {"--display-type", true,
         [](Parse& p, const std::string& v) {
             if(v == "erc") p.o.factory.display = 1;
             else if(v == "mgg") p.o.factory.display = 2;
             else return p.refuse("--display-type must be erc or mgg, not '" + v + "'");
             return true;
         }},
        {"--boot-mode", true,
         [](Parse& p, const std::string& v) {
             unsigned long n;
             // The highest mode is 4, and the message lists the modes one by one, so a new mode
             // has to be added in both places and in the help text.
             if(!parse_number(v, 4, n))
                 return p.refuse("--boot-mode must be 0 (normal), 1 (DFU), 2 (pre-update), 3 (update) or 4 (post-update), not '" +
                                 v + "'");
             p.o.factory.boot_mode = static_cast<uint32_t>(n);
             return true;
         }},
        path("--sd", &Options::sd_image, "an image file"),
        path("--image", &Options::image, "an ELF file"),
        {"--gdb", true,
         [](Parse& p, const std::string& v) {
             char* end = nullptr;
             // Base 10 only, unlike the options that use `parse_number`: "0x10" stops at the x and
             // is refused. A number too large for a long is clamped to the largest one, which the
             // range check then catches.
             const long port = std::strtol(v.c_str(), &end, 10);
             if(v.empty() || *end || port < 0 || port > 65535)
                 return p.refuse("--gdb must be a TCP port from 0 to 65535 (0: any free one), not '" + v + "'");
             // Port 0 is a real choice, so "no GDB" is a negative `gdb_port`; `check_combination`
             // tests for that.
             p.o.gdb_port = static_cast<int>(port);
             return true;
         }},
        {"--no-sd", false, [](Parse& p, const std::string&) { return p.no_sd = true; }},
        duration("--sd-insert-at", &Options::sd_insert_at, &Options::sd_insert_given),
        duration("--sd-remove-at", &Options::sd_remove_at, &Options::sd_remove_given),
        {"--factory-radio", true,
         [](Parse& p, const std::string& v) {
             // Checked while parsing, so that a malformed version is refused as a usage error
             // before anything boots.
             if(!valid_factory_radio(v))
                 return p.refuse("--factory-radio must be MAJOR.MINOR.SUB.BRANCH.RELEASE:TYPE with TYPE a vendor stack-type "
                                 "code in decimal (e.g. 1.17.3.0.2:1) or none, not '" + v + "'");
             p.o.factory_radio = v;
             return true;
         }},
        number<uint64_t>("--power-cut-after-flash-ops", &Options::power_cut_after_flash_ops, 0xFFFFFFFFul,
                         "a number of flash operations", &Options::power_cut_given),
        {"--script", true,
         [](Parse& p, const std::string& v) {
             if(v.empty()) return p.refuse("--script needs a file name");
             p.o.script_file = v;
             // The script is read and parsed at once, while the arguments are still being gone
             // through. `load_script` writes its own message into `p.error`, so its result can be
             // passed on without calling `refuse`.
             return load_script(v, p.o.script, p.error);
         }},
        choice<rtc_model::LseFault>("--lse-fault", &Options::lse_fault,
                                    {{"once", rtc_model::LseFault::Once},
                                     {"dead", rtc_model::LseFault::Dead},
                                     {"css", rtc_model::LseFault::Css}},
                                    "once, dead or css"),
        choice<Options::HseFault>("--hse-fault", &Options::hse_fault,
                                  {{"dead", Options::HseFault::Dead}, {"css", Options::HseFault::Css}}, "dead or css"),
        {"--radio-flash-hold", true,
         [](Parse& p, const std::string& v) {
             const std::string suffix = ":suspend";
             // The value must be longer than the suffix, so ":suspend" alone is taken as a time
             // and refused. "2s:suspend" has 10 characters, and dropping the last 8 leaves "2s".
             // The flag is set anew each time, so a later value without the suffix clears it.
             p.o.radio_flash_hold_suspends = v.size() > suffix.size() && v.ends_with(suffix);
             const std::string time = p.o.radio_flash_hold_suspends ? v.substr(0, v.size() - suffix.size()) : v;
             if(!parse_duration(time, p.o.radio_flash_hold_cycles))
                 return p.refuse("--radio-flash-hold must be a time such as 2s, with :suspend or not, not '" + v + "'");
             p.o.radio_flash_hold_given = true;
             return true;
         }},
    };
    return rows;
}

// What the options together must make sense as, once all are read.
bool check_combination(Parse& p) {
    Options& o = p.o;
    // An explicit "no card" contradicts every option that gives the card an image or a time,
    // whichever of them came first on the command line.
    if(p.no_sd && (!o.sd_image.empty() || o.sd_insert_given || o.sd_remove_given))
        return p.refuse("--no-sd cannot be combined with --sd, --sd-insert-at or --sd-remove-at");
    for(const ScriptAction& a : o.script)
        if(a.kind == ScriptAction::Kind::SdInsert && o.sd_image.empty())
            return p.refuse(o.script_file + " line " + std::to_string(a.line) + ": sd-insert needs --sd IMAGE");
    // A scripted screenshot may be due late in a long run, so its target is tested now and an
    // error names the script line.
    for(const ScriptAction& a : o.script)
        if(a.kind == ScriptAction::Kind::Screenshot)
            if(const std::string why = cannot_write(a.file); !why.empty())
                return p.refuse(o.script_file + " line " + std::to_string(a.line) + ": cannot write screenshot " + a.file +
                                ": " + why);
    // The pairs refer to the strings in `o` without copying them. An option that was not given has
    // an empty name and is skipped.
    for(const auto& [option, file] : {std::pair<const char*, const std::string&>{"--screenshot", o.screenshot},
                                      {"--report", o.report_file}})
        if(!file.empty())
            if(const std::string why = cannot_write(file); !why.empty())
                return p.refuse(std::string(option) + ": cannot write " + file + ": " + why);
    if(o.sd_insert_given && o.sd_image.empty()) return p.refuse("--sd-insert-at needs --sd IMAGE");
    // Also true for port 0. The stub works on the emulated processor, which is there only when an
    // ELF image is run.
    if(o.gdb_port >= 0 && o.image.empty())
        return p.refuse("--gdb debugs the image on the emulated processor: it needs --image ELF");
    // A stop time beyond the default bound moves the bound; beyond an explicit one it is an error.
    if(o.until == Until::Time && o.until_cycles > o.max_cycles && !p.max_time_given) o.max_cycles = o.until_cycles;
    // After the line above, only an explicit --max-time can still be too small. With the default
    // of 30min, "--until 45min" moves the bound to 45min; with "--max-time 30min" the same stop
    // time is refused. Equal times pass.
    if(o.until == Until::Time && o.until_cycles > o.max_cycles) return p.refuse("--until is later than --max-time");
    return true;
}

} // namespace

// On failure the result is empty and `error` holds the first problem found; on success `error` is
// not touched. With no arguments at all, the defaults go through the same combination check and
// are returned.
std::optional<Options> parse_options(int argc, char** argv, std::string& error) {
    Parse p;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i], value;
        bool has_inline = false;
        if(arg.rfind("--", 0) == 0) {
            // Split at the first equals sign only, so "--log=a=b" names the file "a=b". An
            // argument that does not start with two dashes is never split.
            const size_t eq = arg.find('=');
            if(eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                // Kept apart from `value`, because "--log=" has an inline value that is empty.
                // Without this flag it would take the next argument instead.
                has_inline = true;
            }
        }
        const std::string name = arg == "-h" ? "--help" : arg;
        const auto& rows = option_rows();
        // Names are compared whole, so abbreviations such as "--scr" are unknown arguments.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const OptionRow& r) { return name == r.name; });
        bool ok;
        if(row == rows.end()) {
            // Quotes the argument as typed, with any inline value, since `arg` has already been
            // cut at the equals sign.
            ok = p.refuse("unknown argument '" + std::string(argv[i]) + "' (see --help)");
        } else if(!row->takes_value) {
            // "--quiet=1" is refused rather than read as a switch position, and so is "--quiet="
            // with nothing after the sign.
            ok = has_inline ? p.refuse(arg + " takes no value") : row->apply(p, "");
        } else if(!has_inline && i + 1 >= argc) {
            ok = p.refuse(arg + " needs a value");
        } else {
            // `++i` uses up the next argument so that the loop does not read it as an option. It
            // is taken whatever it looks like: "--log --quiet" logs to a file named "--quiet".
            ok = row->apply(p, has_inline ? value : std::string(argv[++i]));
        }
        if(!ok) {
            error = p.error;
            return std::nullopt;
        }
    }
    if(!check_combination(p)) {
        error = p.error;
        return std::nullopt;
    }
    return p.o;
}

bool usable_sd_image(const std::string& path, std::string& error) {
    struct stat st{};
    // `access` runs only if `stat` succeeded, so errno belongs to whichever call failed: a missing
    // file or one without read permission.
    if(::stat(path.c_str(), &st) != 0 || ::access(path.c_str(), R_OK) != 0) {
        error = "cannot read SD image " + path + ": " + std::strerror(errno);
        return false;
    }
    // Comes before the size test because `st_size` tells the length of the contents only for a
    // regular file; directories, pipes and devices stop here.
    if(!S_ISREG(st.st_mode)) {
        error = "SD image " + path + " is not a regular file";
        return false;
    }
    // One whole block is enough, and the length need not be a multiple of 512: a file of 1000
    // bytes passes with one full block, while an empty one is refused.
    if(st.st_size < 512) {
        error = "SD image " + path + " holds no 512-byte block";
        return false;
    }
    return true;
}

const char* usage_text() {
    // A raw string literal, so line breaks and spaces reach the user exactly as typed here. A
    // closing parenthesis directly followed by a double quote would end the text early. Limits,
    // defaults and words are repeated here by hand, so a change to a row of `option_rows` or to an
    // exit status has to be made in this text too. The pointer returned is to static storage and
    // must not be freed.
    return R"(Usage: vantrel-sim [OPTIONS]

Without any argument it runs the demo: a full update of a fresh device from a sample package
(made with this build's vantrel-pkg by scripts/demo-update; everything lands in the build
folder's demo/), then prints a summary.

Boots the update image on the simulated device (STM32WB55 models) from its reset handler.
The console - the serial port the RTC settings select for the log, 230400 baud by
default - goes to standard output. A device reset saves what survives it in the state
directory and boots the image again in a clean process (RAM is lost). Virtual time runs as
fast as possible unless --realtime is given.

The image:
  --image ELF            run this microcontroller image (the ELF of the mcu build, e.g.
                         build/mcu/vantrel-image.elf) on an emulated Cortex-M4F whose
                         peripheral registers are the same device models, instead of the
                         image built into this program; every instruction costs 1.25 core
                         cycles. An access to a register or an address the simulation does
                         not model stops the run with a report naming it and the
                         instruction (exit status 8).
  --gdb PORT             wait for GDB on 127.0.0.1:PORT (0: a free port, named on standard
                         error) and let it debug the image in virtual time, which stands
                         still while GDB holds the target: gdb-multiarch ELF -ex 'target
                         remote 127.0.0.1:PORT'. Breakpoints, watchpoints, steps, Ctrl-C
                         and the registers with the FPU's; each boot after the first
                         stops at its reset handler with SIGPWR; 'monitor help' lists the
                         simulator's commands (time, boot, power-cut, stop-at-reset).

Stop condition (default: run until --max-time):
  --until reset          stop at the first device reset
  --until normal-boot    stop at a reset into boot mode 0 (Normal: the main firmware runs next)
  --until post-update    stop at a reset into boot mode 4 (PostUpdate)
  --until TIME           stop at a virtual time, e.g. 500ms, 10s, 2min, 1h (plain number: s)
  --max-time TIME        bound on virtual time over all boots (default 30min, or the
                         --until time when later); reaching it first is the time-limit outcome
  --stall-limit SECONDS  code that spins without waiting on the kernel or on hardware lets no
                         virtual time pass; after this much processor time (default 10; 0: never)
                         with no virtual time passing and no interrupt taken, the device stops
                         with a report naming the running task and where it spins (the stall
                         outcome). Only watched: it never changes a run that progresses.

Device state:
  --state DIR            the device's persistent state (created with factory contents where
                         files are missing); without it a temporary device is used:
                           flash.bin         1 MiB internal flash at 0x08000000 (erased 0xFF
                                             but for the factory stack at 0x080CE000)
                           option_bytes.bin  128 bytes: 16 x (32-bit value, complement), LE
                           otp.bin           1 KiB OTP area at 0x1FFF7000
                           rtc.bin           the 20 RTC backup registers, 80 bytes, LE
                           rtc_clock.txt     LSE (and its start-up left), RTC clock, prescalers
                                             and calendar
                           radio.json        radio core: mode, FUS version and whether FUS was
                                             ever asked its state, the stack's version, type,
                                             format and size, an operation under way
  Factory state of files this run creates:
  --otp-target N         hardware target in the OTP (version 2 layout; default 7, this board)
  --display-type erc|mgg display type in the OTP (default erc)
  --boot-mode N          boot mode in the RTC (0-4; default 3, Update)
  --factory-radio MAJOR.MINOR.SUB.BRANCH.RELEASE:TYPE | none
                         the radio core of a new device (when this run creates radio.json):
                         that wireless stack running (TYPE a vendor code in decimal: 1 full,
                         2 hci, 3 light, 4 beacon, 5 basic, 6 full-ext, 7 hci-ext, 16 Thread
                         FTD, ...) as a test stack of 151,732 bytes (38 pages) right below
                         FUS 2.0.0, the secure start page moved to it; or none: FUS alone,
                         secure start page 0xF4 (default: the full BLE stack 1.17.3)
  SD card (the card model: SDHC, SPI mode, behind the card-detect pin):
  --sd IMAGE             a card holding IMAGE (a regular file of raw 512-byte blocks, e.g.
                         made by mkfs.fat and mtools) is in the slot from the start; the
                         file is only read, at each boot that has the card in the slot
  --no-sd                no card in the slot (the default)
  --sd-insert-at TIME    the card goes in at this virtual time instead (needs --sd)
  --sd-remove-at TIME    the card is taken out at this virtual time
  Power cuts (RAM is lost; an erase or fast row cut off leaves its page undefined, a
  double-word its 8 bytes; the device boots again; the report shows the boot ending in
  "power-cut"):
  --power-cut-after-flash-ops N
                         cut power when N flash operations (page erases, fast 512-byte rows
                         and double-words, counted over all boots of the run) have
                         completed: the next one is cut off (N = 0: the first one)
  Scripted runs:
  --script FILE          timed actions, one per line: AT ACTION [ARGS]
                           AT       virtual time since the first boot (1500ms, 2s, 1min), or
                                    +DELAY after the previous line's time (+250ms)
                           press KEY | release KEY
                                    KEY: up, down, left, right, ok, back
                           short KEY | long KEY
                                    press, release after 100 ms (short) or 1000 ms (long)
                           sd-insert | sd-remove
                                    the card (--sd IMAGE) goes in or is taken out
                           power-cut
                                    as above; a flash operation running then is cut off
                           screenshot FILE
                                    the screen now, as --screenshot writes it
                         '#' starts a comment; blank lines are allowed. An action falls in
                         the boot running at its time; keys held over a restart stay held.
                         A bad line is an error naming the line (exit status 2).
  Fault injection:
  --lse-fault once|dead|css
                         in the first boot, the 32.768 kHz crystal does not start: until
                         the backup domain is reset (once), at all (dead), or with the
                         clock-security flag (css)
  --hse-fault dead|css   the 32 MHz crystal never starts, in any boot (dead); or, in the
                         first boot, it stops 1 s into the boot, which its clock-security
                         system reports with the NMI, and starts again after the reset (css)
  --radio-flash-hold TIME[:suspend]
                         in every boot, a running wireless stack holds back this core's
                         flash requests for TIME after each erase announcement, in place
                         of one BLE slot (1.25ms): by semaphore 6, or with :suspend by
                         suspending this core's flash operations (PESD); the flash driver
                         gives up after 3s

Output:
  --log FILE             write the console to FILE instead of standard output, without
                         the console's colour codes
  --log-colour           keep the colour codes in the --log file
  --report FILE          write a JSON summary: outcome, boots with each reset's cause and
                         virtual time and the reset flags (RCC_CSR) each boot started with
                         (reset_flags: a cold start is 0x0c000000), final boot mode, RTC flags and registers, virtual time,
                         heap size and low-water mark of each boot, each thread's stack
                         (stacks: declared size_bytes and min_free_bytes never used, for
                         each boot and the least over the run; measured on the host's
                         stacks, they follow the build), crash message,
                         frames the display received (display_frames: a frame is a
                         write of the last of its 8 pages; in total and per boot),
                         the files --screenshot-dir wrote (stage_screenshots),
                         SD blocks read (sd_blocks_read), flash operations
                         (flash_operations: erases, fast rows, double-words, option
                         programs, and the device time they kept the flash busy), power
                         cuts, the radio core's final state (radio: as radio.json), the
                         read-out protection the option bytes hold at the end
                         (read_protection: the RDP byte and its level, 0-2), the
                         modelled device time of the whole run (virtual_time_s) and how
                         the update ended (updater: result success, failure or
                         unfinished, the boot counted from 1 as vantrel-pkg check
                         counts, the stage and its text, the status text the screen
                         shows and a failure's checkpoint "#[S-P]"; null when the
                         updater never ran)
  --display ascii|none   draw the 128x64 screen in the terminal with half blocks, redrawn
                         in place when it changes (default: ascii when standard output is
                         a terminal), or not at all; drawn in place, a line below it shows
                         the LED colour (a swatch and #RRGGBB from the LED driver's red,
                         green and blue outputs) and the backlight (its white output, of
                         255)
  --screenshot FILE      write the final screen to FILE: PNG (scaled 4x) when the name ends
                         in .png, otherwise PBM (128x64)
  --screenshot-dir DIR   write each stage of the screen to DIR (created if missing) as
                         stage-01.png, stage-02.png, ... (PNG, scaled 4x), counted over all
                         boots: a frame is a new stage when it differs from the last one
                         written anywhere outside the updater's progress bar (x 42-121,
                         y 29-37), so a new status text, the failure screen or any other
                         screen is written once and a growing bar is not; blank screens
                         are skipped
  --trace FILE           write the run as a timeline to FILE in the trace-event JSON format
                         (open it in the Perfetto UI or chrome://tracing): on virtual time,
                         one process per boot with a track per task (running, ready, or
                         what it waits for), the interrupts, flash operations with their
                         addresses, SD commands and block reads, display frames, I2C
                         transfers, the LED and backlight levels, the updater's stage and
                         progress, the console lines, and the boots with what ended each
  --realtime             pace virtual time to the wall clock. When standard input is a
                         terminal too, the keyboard drives the buttons (keys are not
                         echoed; Ctrl-C still stops the run; the terminal is restored
                         at exit and on SIGINT, SIGTERM, SIGHUP and SIGQUIT):
                           arrow keys          Up, Down, Left, Right
                           Enter               OK
                           Backspace, Escape   Back
                           u d l r k b         Up Down Left Right OK Back, short press
                           U D L R K B,        the same held for 1 s (long press)
                           Shift-arrow keys
                         A short press holds the button 100 ms; a key for a button still
                         held (terminal auto-repeat) and all other keys are ignored; keys
                         are read every 10 ms of device time. (No deadlock is
                         detected in this mode: the keyboard may always wake the device.)
  --quiet                no summary line on standard error
  --version              the program's version
  -h, --help             this text

Exit status:
  0  the stop condition was reached     4  deadlock: every task blocked, no event pending
  1  internal error                     5  time limit (--max-time) reached first
  2  unusable command line, or a file   7  state directory or state file unusable
     it names unusable (--image, --sd,     (checked before anything is written; a
     --script, --log; --screenshot,        later boot creates no state)
     --screenshot-dir, --report and the
     script's screenshots that cannot be
     written), also in a later boot
  3  crash report (the device halted)   8  --image: something not modelled was accessed
                                        9  stall: the running code spun (--stall-limit)
                                       10  --gdb: GDB killed the device
                                      130  interrupted (Ctrl-C): the boot running stops
                                           as the device would, its state saved, and the
                                           summary and --report are written (outcome
                                           "interrupted")
)";
}

} // namespace sim
