// vantrel-pkg sdimage: an SD image holding a directory tree. FAT images are made and
// filled by the outside tools (mkfs.fat, mtools); exFAT images are formatted by mkfs.exfat
// and filled by our writer.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "exfat_writer.h"
#include "pkg_command.h"
#include "sdimage_package.h"
#include "strint.h"

// POSIX leaves the declaration of environ to the program; run_tool() copies from it.
extern char** environ;

namespace fs = std::filesystem;

namespace vantrel_pkg {
namespace {

const uint64_t kMiB = 1024 * 1024;

// Filled by run() from the command line and the environment, then passed read-only to make_fat()
// or make_exfat(). An empty string or a zero size means the option was not given.
struct Options {
    std::string out;
    uint64_t size = 0;
    std::string fs;
    std::string label;
    uint32_t cluster = 0; // bytes; 0: chosen from the size
    std::string src;
    std::string package;
    std::string package_name;
    bool pointer = false;
    // Zero is a valid volume id, so a separate flag tells whether one was set.
    bool volume_id_given = false;
    uint32_t volume_id = 0;
    bool stamp_given = false; // SOURCE_DATE_EPOCH
    uint32_t stamp = 0;       // its time in the FAT date-time layout
};

// XXXXXXXX or XXXX-XXXX (as mdir shows it), hexadecimal.
bool parse_volume_id(std::string text, uint32_t* out) {
    // The dash is dropped only from its one valid place: 1234-ABCD becomes 1234ABCD, while
    // 12-34ABCD keeps its dash and fails the digit test below.
    if(text.size() == 9 && text[4] == '-') text.erase(4, 1);
    // Exactly eight hexadecimal digits reach std::stoul, so it cannot throw and its result, at
    // most FFFFFFFF, fits 32 bits.
    if(text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    *out = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
    return true;
}

// SOURCE_DATE_EPOCH, the reproducible-builds convention: the time stamp of every entry.
bool parse_epoch(const char* text, uint32_t* stamp, uint32_t* seconds, std::string* error) {
    // text must not be null; run() calls this only when the variable is set.
    const std::string value = text;
    // Twelve digits at most keep std::stoll inside its range, so it does not throw.
    const bool digits = !value.empty() && value.size() <= 12 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    const time_t t = digits ? static_cast<time_t>(std::stoll(value)) : 0;
    std::tm tm{};
    // The FAT layout has seven bits for the year, counted from 1980. tm_year counts from 1900, so
    // 80 to 207 becomes 0 to 127, and an earlier or later year would spill out of its field.
    if(!digits || !gmtime_r(&t, &tm) || tm.tm_year < 80 || tm.tm_year > 207) {
        *error = "SOURCE_DATE_EPOCH must be whole seconds since 1970 giving a date from 1980 to 2107, not '" + value + "'";
        return false;
    }
    *stamp = (uint32_t(tm.tm_year - 80) << 25) | (uint32_t(tm.tm_mon + 1) << 21) | (uint32_t(tm.tm_mday) << 16) |
             (uint32_t(tm.tm_hour) << 11) | (uint32_t(tm.tm_min) << 5) | uint32_t(tm.tm_sec / 2);
    *seconds = static_cast<uint32_t>(t);
    // Midnight on 1 January 2024 gives year 44, month 1 and day 1, packed as 0x58210000. Seconds
    // are stored in steps of two, so 59 is kept as 29; *seconds keeps the full count for use as
    // the volume id.
    return true;
}

// One file or directory to put in the image. collect() makes the list and both image builders walk
// it in order, relying on a directory coming before what it holds.
struct Entry {
    std::string path; // "/a/b", relative to the image root
    fs::path source;
    bool dir;
};

// 64M, 512K, 2G or plain bytes.
bool parse_size(const std::string& text, uint64_t* out) {
    // The number before the suffix has to fit 32 bits; larger sizes are reached through the unit,
    // as in 8G. Testing the first character for a digit refuses a sign or leading space before the
    // conversion sees it.
    uint32_t number = 0;
    char* end = nullptr;
    if(text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) ||
       strint_to_uint32(text.c_str(), &end, &number, 10) != StrintParseNoError) {
        return false;
    }
    // What follows the number selects the unit: 64M leaves "M" and gives 64 * 1048576 = 67108864.
    // The multiplication is done in 64 bits, where even the largest 32-bit number times 1 GiB
    // fits.
    std::string suffix = end;
    uint64_t unit = 1;
    if(suffix == "K" || suffix == "k" || suffix == "KiB") {
        unit = 1024;
    } else if(suffix == "M" || suffix == "m" || suffix == "MiB") {
        unit = kMiB;
    } else if(suffix == "G" || suffix == "g" || suffix == "GiB") {
        unit = 1024 * kMiB;
    } else if(!suffix.empty()) {
        // Other suffixes, such as the MB of 64MB, are refused rather than ignored.
        return false;
    }
    *out = number * unit;
    return true;
}

// Runs a program found through PATH, without a shell, so spaces or quotes in file names need no
// escaping. Returns its exit status, or -1 if the pipe or the start fails or a signal ends it. The
// output holds stdout and stderr together, or the reason it could not start.
int run_tool(const std::vector<std::string>& argv, std::string* output = nullptr) {
    std::vector<char*> args;
    // posix_spawnp() wants an array of char pointers ended by null; they point into argv, which
    // outlives the call.
    for(const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // These settings replace the inherited ones. The loop below drops LC_ALL and names starting
    // with MTOOLS, so the tool does not see two values for one name and the user's mtools setup
    // does not alter the result.
    std::vector<std::string> env_strings = {"MTOOLS_SKIP_CHECK=1", "LC_ALL=C.UTF-8", "MTOOLSRC=/dev/null"};
    for(char** e = environ; *e; ++e) {
        if(std::strncmp(*e, "LC_ALL=", 7) && std::strncmp(*e, "MTOOLS", 6)) env_strings.push_back(*e);
    }
    std::vector<char*> env;
    // Pointers are taken only once env_strings is complete, since a push_back could move the
    // strings and leave earlier pointers dangling.
    for(auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);

    int pipe_fd[2];
    if(pipe(pipe_fd) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child sends both output streams into the pipe and closes the read end, which only the
    // parent uses.
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fd[0]);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end before reading; while that stays open, read() would
    // never report the end of the output.
    close(pipe_fd[1]);
    std::string text;
    char buffer[4096];
    // The pipe is drained before waitpid(): a tool that writes more than the pipe holds would
    // block, and waiting for it first would hang both sides.
    for(ssize_t n; (n = read(pipe_fd[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(pipe_fd[0]);
    // pid is set only when the start succeeded, so this return has to come before waitpid().
    if(rc != 0) {
        if(output) *output = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if(output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Turns any result but exit status 0 into an error message that carries the tool's own output,
// without its trailing newlines.
bool must(const std::vector<std::string>& argv, std::string* error) {
    std::string output;
    if(run_tool(argv, &output) == 0) return true;
    while(!output.empty() && output.back() == '\n') output.pop_back();
    *error = argv[0] + " failed" + (output.empty() ? std::string() : ": " + output);
    return false;
}

// The tree in a fixed order (parents first, names sorted), checked for names FAT and
// exFAT cannot hold.
bool collect(const fs::path& src, std::vector<Entry>* entries, std::string* error) {
    // Directories still to be read wait in a stack instead of a recursion. The first problem found
    // ends the walk, and entries may then hold a partial list.
    std::vector<fs::path> pending{src};
    while(!pending.empty()) {
        fs::path dir = pending.back();
        pending.pop_back();
        std::vector<fs::directory_entry> children;
        std::error_code ec;
        for(const auto& e : fs::directory_iterator(dir, ec)) children.push_back(e);
        if(ec) {
            *error = "cannot read " + dir.string() + ": " + ec.message();
            return false;
        }
        // A directory iterator gives names in no fixed order; sorting them makes the same tree
        // produce the same sequence of entries, and so the same layout in the image.
        std::sort(children.begin(), children.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        // Started afresh for each directory, because only names side by side can clash: Readme and
        // README in one folder both fold to readme and the second is refused, while in two folders
        // they are fine.
        std::set<std::string> folded;
        for(const auto& e : children) {
            std::string name = e.path().filename().string();
            if(name.size() > 255 || name.find_first_of("\\:*?\"<>|") != std::string::npos ||
               name.back() == '.' || name.back() == ' ') {
                *error = "name not allowed on the card: " + e.path().string();
                return false;
            }
            std::string lower = name;
            for(auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if(!folded.insert(lower).second) {
                *error = "names differ only in case (the card cannot hold both): " + e.path().string();
                return false;
            }
            // For a source of tree, the file tree/a/b becomes "/a/b", the form both builders
            // expect.
            std::string rel = "/" + fs::relative(e.path(), src).generic_string();
            if(e.is_directory()) {
                entries->push_back({rel, e.path(), true});
                pending.push_back(e.path());
            } else if(e.is_regular_file()) {
                entries->push_back({rel, e.path(), false});
            } else {
                *error = "not a file or directory: " + e.path().string();
                return false;
            }
        }
    }
    // Parents before children, as added.
    std::stable_sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) {
        // The number of slashes is the depth: "/a" has one, "/a/b" two. A stable sort keeps the
        // sorted names of a directory in order within each level.
        return std::count(a.path.begin(), a.path.end(), '/') < std::count(b.path.begin(), b.path.end(), '/');
    });
    return true;
}

bool make_fat(const Options& o, const std::vector<Entry>& entries, std::string* error) {
    uint64_t sectors = o.size / 512;
    int bits = o.fs == "fat16" ? 16 : 32;
    // Cluster sizes that keep the cluster count inside the type's range.
    uint32_t spc = 1;
    if(o.cluster) {
        spc = o.cluster / 512;
        uint64_t clusters = sectors / spc; // a little more than the data area holds
        // 64M with 512-byte clusters gives 131072, too many for FAT16, while 2K clusters give
        // 32768 and pass. The lower bound of 4200 lies above the real 4085 because the estimate
        // also counts the sectors taken by the FATs and the root directory.
        if(bits == 16 && (clusters < 4200 || clusters > 65524)) {
            *error = "--cluster " + std::to_string(o.cluster) + " gives about " + std::to_string(clusters) +
                     " clusters; FAT16 holds 4085 to 65524";
            return false;
        }
        // The bound lies a little above 65525 for the same reason: below that count a volume is
        // read as FAT16, whatever mkfs.fat was told.
        if(bits == 32 && clusters < 66000) {
            *error = "--cluster " + std::to_string(o.cluster) + " gives about " + std::to_string(clusters) +
                     " clusters; FAT32 needs at least 65525 (a larger --size, or --fs fat16)";
            return false;
        }
    } else if(bits == 16) {
        while(spc < 64 && sectors / spc > 65000) spc *= 2;
        // The loop above doubles the cluster until the count fits: 64 MiB is 131072 sectors,
        // giving 65536 clusters at 2 sectors, still too many, and 32768 at 4. If even 64 sectors
        // per cluster do not suffice, the image is too large.
        if(sectors / spc > 65000 || o.size < 3 * kMiB) {
            *error = "a FAT16 image must be between 3 MiB and 2 GiB";
            return false;
        }
    } else {
        // At one sector per cluster 34 MiB gives 69632 clusters, which stays above the FAT32
        // minimum once the FATs are taken off.
        if(o.size < 34 * kMiB) {
            *error = "a FAT32 image must be at least 34 MiB (use --fs fat16)";
            return false;
        }
        // The steps keep the count high enough for FAT32: just over 260 MiB, 8 sectors per cluster
        // still give about 66560 clusters.
        spc = o.size <= 260 * kMiB ? 1 : o.size <= 8192 * kMiB ? 8 : o.size <= 16384 * kMiB ? 16 : 32;
    }
    std::vector<std::string> mkfs = {"mkfs.fat", "-C", "-F", std::to_string(bits), "-s", std::to_string(spc)};
    if(!o.label.empty()) {
        mkfs.push_back("-n");
        mkfs.push_back(o.label);
    }
    if(o.volume_id_given) {
        char id[16];
        // The id is padded to eight digits, so 1234 in hexadecimal is passed as 00001234.
        std::snprintf(id, sizeof id, "%08X", o.volume_id);
        mkfs.push_back("-i");
        mkfs.push_back(id);
    }
    mkfs.push_back(o.out);
    // mkfs.fat takes the size in blocks of 1024 bytes, so 64M is passed as 65536.
    mkfs.push_back(std::to_string(o.size / 1024));
    if(!must(mkfs, error)) return false;
    // "::" stands for the root of the image named by -i. mmd needs the parent directory to exist,
    // which the order of the entries provides.
    for(const Entry& e : entries) {
        if(e.dir) {
            if(!must({"mmd", "-i", o.out, "::" + e.path}, error)) return false;
        } else if(!must({"mcopy", "-i", o.out, e.source.string(), "::" + e.path}, error)) {
            return false;
        }
    }
    return true;
}

// Creates a file of the full size, lets mkfs.exfat format it, then loads the whole image into
// memory, adds the entries there and writes it back. Memory use therefore grows with --size, not
// with the size of the tree.
bool make_exfat(const Options& o, const std::vector<Entry>& entries, std::string* error) {
    {
        std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
        if(!out) {
            *error = "cannot create " + o.out;
            return false;
        }
    }
    // mkfs.exfat takes the volume size from the file, so the file has to reach its final length
    // before formatting. The stream above is closed by then, as its block has ended.
    fs::resize_file(o.out, o.size);
    std::vector<std::string> mkfs = {"mkfs.exfat"};
    if(!o.label.empty()) {
        mkfs.push_back("-L");
        mkfs.push_back(o.label);
    }
    mkfs.push_back(o.out);
    if(!must(mkfs, error)) return false;
    std::ifstream in(o.out, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    try {
        // The writer edits image in place, which is why image itself is written out afterwards.
        ExfatWriter writer(image);
        if(o.volume_id_given) writer.set_serial(o.volume_id);
        // The stamp has to be set before the first entry, because add() copies it into each entry
        // as it is made.
        if(o.stamp_given) writer.set_stamp(o.stamp);
        for(const Entry& e : entries) {
            if(e.dir) {
                writer.add_dir(e.path);
            } else {
                std::ifstream file(e.source, std::ios::binary);
                std::vector<uint8_t> content((std::istreambuf_iterator<char>(file)), {});
                // A file that could not be opened is in neither state, good or end of file, so it
                // ends the build here instead of being stored as empty.
                if(!file.good() && !file.eof()) throw std::runtime_error("cannot read " + e.source.string());
                writer.add_file(e.path, content);
            }
        }
    } catch(const std::exception& ex) {
        *error = ex.what();
        return false;
    }
    std::ofstream out(o.out, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if(!out) {
        *error = "cannot write " + o.out;
        return false;
    }
    return true;
}

// Parses the options, applies SOURCE_DATE_EPOCH, stages a package if one is named, checks how the
// options fit together, and only then collects the tree and builds the image.
int run(const Args& command_line) {
    const std::vector<std::string>& args = command_line.raw;
    Options o;
    for(size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and moves i past it. It does not look at
        // the text, so in "--out --size" the file name is "--size".
        auto value = [&](std::string* out) {
            if(i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        std::string size_text;
        if(a == "--out") {
            if(!value(&o.out)) return fail("--out needs a file name");
        } else if(a == "--size") {
            if(!value(&size_text) || !parse_size(size_text, &o.size)) return fail("--size needs a size such as 64M");
        } else if(a == "--fs") {
            if(!value(&o.fs) || (o.fs != "fat16" && o.fs != "fat32" && o.fs != "exfat"))
                return fail("--fs is fat16, fat32 or exfat");
        } else if(a == "--label") {
            if(!value(&o.label)) return fail("--label needs a text");
        } else if(a == "--cluster") {
            uint64_t bytes = 0;
            // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 3072
            // & 3071 is 2048 and is refused.
            if(!value(&size_text) || !parse_size(size_text, &bytes) || bytes < 512 || bytes > 32 * 1024 ||
               (bytes & (bytes - 1)))
                return fail("--cluster needs a power of two from 512 to 32K bytes");
            o.cluster = static_cast<uint32_t>(bytes);
        } else if(a == "--package") {
            if(!value(&o.package)) return fail("--package needs a package directory");
        } else if(a == "--name") {
            if(!value(&o.package_name)) return fail("--name needs a name");
        } else if(a == "--pointer") {
            o.pointer = true;
        } else if(a == "--volume-id") {
            if(!value(&size_text) || !parse_volume_id(size_text, &o.volume_id))
                return fail("--volume-id needs 8 hexadecimal digits, e.g. 1234ABCD or 1234-ABCD");
            o.volume_id_given = true;
        } else if(!a.empty() && a[0] == '-') {
            return fail("unknown option " + a);
        } else if(o.src.empty()) {
            o.src = a;
        } else {
            return fail("only one SRC_DIR");
        }
    }
    // Times from mkfs.fat and mtools follow SOURCE_DATE_EPOCH themselves; the volume id does
    // not, so it is taken from the same time unless given.
    if(const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch) {
        std::string epoch_error;
        uint32_t seconds = 0;
        if(!parse_epoch(epoch, &o.stamp, &seconds, &epoch_error)) return fail(epoch_error);
        o.stamp_given = true;
        // An id from --volume-id wins. Otherwise 1700000000 seconds becomes the id 6553F100, and
        // the flag set next makes the builders use it.
        if(!o.volume_id_given) o.volume_id = seconds;
        o.volume_id_given = true;
    }
    std::string staged;
    if(!o.package.empty()) {
        std::string stage_error;
        // The staged directory takes the place of SRC_DIR as the tree to collect; an empty result
        // means staging failed.
        staged = stage_sd_package(o.src, o.package, o.package_name, o.pointer, &stage_error);
        if(staged.empty()) return fail(stage_error);
        o.src = staged;
    }
    // Removes the staged directory on every return from here on, whether the build works or not.
    // Without a package dir is empty and nothing is deleted, so the user's own SRC_DIR is never
    // the target. Errors from the removal are ignored.
    struct StageCleanup {
        std::string dir;
        ~StageCleanup() {
            std::error_code e;
            if(!dir.empty()) fs::remove_all(dir, e);
        }
    } stage_cleanup{staged};
    if(o.out.empty() || o.size == 0 || o.src.empty()) return usage_error(command_sdimage(), "--out, --size and a SRC_DIR or --package are needed");
    if(o.size % 512) return fail("--size must be a multiple of 512 bytes");
    // Without --fs, 63M gives FAT16, 64M up to and including 32G gives FAT32, and larger sizes
    // give exFAT. It has to be settled before the label and cluster checks, which depend on it.
    if(o.fs.empty()) o.fs = o.size < 64 * kMiB ? "fat16" : o.size <= 32768 * kMiB ? "fat32" : "exfat";
    if(o.label.size() > 11 && o.fs != "exfat") return fail("a FAT label has at most 11 characters");
    if(o.cluster && o.fs == "exfat") return fail("--cluster is for FAT images; mkfs.exfat chooses its own");
    // Only exFAT labels of more than 11 characters get this far, as the longer FAT ones were
    // refused above.
    if(o.label.size() > 15) return fail("an exFAT label has at most 15 characters");
    std::error_code ec;
    if(!fs::is_directory(o.src, ec)) return fail("no such directory: " + o.src);

    std::vector<Entry> entries;
    std::string error;
    if(!collect(o.src, &entries, &error)) return fail(error);
    // An existing image is deleted only after the options and the tree have passed their checks,
    // so a mistake there leaves the old file alone.
    fs::remove(o.out, ec);
    bool ok = o.fs == "exfat" ? make_exfat(o, entries, &error) : make_fat(o, entries, &error);
    if(!ok) {
        // A failed build may leave a half-filled image, which is removed so that it is not taken
        // for a finished one.
        fs::remove(o.out, ec);
        return fail(error);
    }
    return ExitOk;
}

// SRC_DIR is positional and so appears only in the usage line, not in the option table. --pointer
// has a null value name because it takes no argument.
const Command kCommand{"sdimage", "--out IMAGE --size SIZE [--fs fat16|fat32|exfat] [--cluster BYTES] [--label L] [--volume-id HEX] [--package DIR [--name NAME] [--pointer]] [SRC_DIR]",
                       "Build an SD image holding the tree of SRC_DIR and/or a package (SIZE and BYTES as 512, 64M, "
                       "32K ...). Write it to a card with dd. With SOURCE_DATE_EPOCH set (seconds since 1970), every "
                       "entry has that time and the volume id is that number unless --volume-id gives one: the same "
                       "inputs give the same bytes.",
                       {
                           {"--out", "IMAGE", "the image file to write"},
                           {"--size", "SIZE", "the image's size, e.g. 64M"},
                           {"--fs", "fat16|fat32|exfat", "the file system (default: by size, FAT16 below 64 MiB, FAT32 to 32 GiB, exFAT above)"},
                           {"--cluster", "BYTES", "the FAT cluster size, a power of two from 512 to 32K"},
                           {"--label", "L", "the volume label"},
                           {"--package", "DIR", "a package folder (from vantrel-pkg build) to put under /update/NAME"},
                           {"--name", "NAME", "the package's folder name under /update (default: the folder's own name)"},
                           {"--pointer", nullptr, "also write the update pointer /.vupdate naming the package's manifest"},
                           {"--volume-id", "HEX", "the volume id (FAT) or serial number (exFAT), 8 hex digits (default: "
                                                  "random, or SOURCE_DATE_EPOCH when set)"},
                       },
                       "--out card.img --size 64M --package pkg --name sample --pointer", run};

} // namespace

const Command& command_sdimage() { return kCommand; }

} // namespace vantrel_pkg
