// vantrel-pkg as a user runs it: ls and cat agree with mtools on images made by mkfs.fat
// and mtools; sdimage results pass fsck.fat / fsck.exfat and read back the tree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What one shell command gave back: its exit status, or -1 when it did not exit by itself, and the
// captured output, which may hold zero bytes.
struct Result {
    int status;
    std::string out;
};

// Wraps a string in single quotes so the shell takes it as one word, spaces and all. A single
// quote inside closes the quoting, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
// Paths with spaces depend on this throughout the tests.
std::string quote(const std::string& s) {
    std::string q = "'";
    for(char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command; stdout captured, stderr appended when `with_stderr`.
Result sh(const std::string& cmd, bool with_stderr = false) {
    // The settings come before the command, so a command may begin with an assignment of its own,
    // as the SOURCE_DATE_EPOCH runs do. In a chain joined by && they reach the first command and
    // the redirection applies to the last. The UTF-8 locale is there for the non-ASCII file names
    // passed to mtools.
    std::string full = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 " + cmd + (with_stderr ? " 2>&1" : " 2>/dev/null");
    FILE* p = popen(full.c_str(), "r");
    std::string out;
    char buffer[65536];
    // Appends by count, not as a C string, so binary output of cat or mtype keeps its zero bytes.
    for(size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    int rc = pclose(p);
    // A command ended by a signal gives -1, which equals no status a test expects, so a crash
    // cannot pass for an ordinary refusal.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

// Runs the tool under test through sh. The arguments go to the shell as they stand, so callers
// quote paths themselves; without with_stderr, the result holds stdout alone and messages on
// stderr are dropped.
Result pkg(const std::string& args, bool with_stderr = false) {
    return sh(std::string(VANTREL_PKG) + " " + args, with_stderr);
}

// Repeatable pseudo-random bytes from a 32-bit xorshift: the same seed and size give the same
// content on every run, and different seeds make files that can be told apart when they are read
// back.
std::string bytes_of(size_t size, unsigned seed) {
    std::string s(size, '\0');
    // Unsigned arithmetic wraps, so a large seed is fine. The added 7 keeps seed 0 from starting
    // at zero, a state xorshift cannot leave: the whole file would then be zero bytes.
    uint32_t h = seed * 2654435761u + 7;
    for(auto& c : s) {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        // Keeps the low byte of each 32-bit state, so a file covers the full range of byte values,
        // zero and line ends included.
        c = static_cast<char>(h);
    }
    return s;
}

// Owns a fresh directory for one test and removes it with its contents when the object goes out of
// scope, also when a failed ASSERT returns early. Hand it on by reference, as build_firmware takes
// it: a copy would delete the same directory when it ends.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/vantrel_pkg_test_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    // Joins text and creates nothing. As the result is a plain string, a name may carry a path
    // inside an image, as in tmp / "ok.img:/nothing".
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Listing {
    // Keyed by name, so the order in which ls prints its entries plays no part in the comparisons.
    std::map<std::string, std::pair<bool, uint64_t>> entries; // name -> (dir, size)
};

// Reads the output of ls, one entry a line: a type letter, padding, the size, one space, then the
// name to the end of the line. Empty output gives an empty listing.
Listing parse_ls(const std::string& out) {
    Listing l;
    std::istringstream in(out);
    std::string line;
    while(std::getline(in, line)) {
        char type = line[0];
        // Skips the padding after the type letter to the first digit, then finds the space that
        // ends the size. Everything after that one space is the name, so names with spaces such as
        // "empty dir" stay whole.
        size_t name_at = line.find(' ', line.find_first_not_of(' ', 1));
        // Takes the padding along with the digits; stoull skips leading blanks.
        uint64_t size = std::stoull(line.substr(1, name_at - 1));
        l.entries[line.substr(name_at + 1)] = {type == 'd', size};
    }
    return l;
}

// The tree mtools sees: every path (directories with a trailing "/").
std::set<std::string> mtools_paths(const std::string& image) {
    // The -/ option makes mdir descend into subdirectories and -b makes it print bare full paths,
    // one a line. The status is tested with EXPECT, as ASSERT cannot be used in a function that
    // returns a value.
    Result r = sh("mdir -/ -b -i " + quote(image) + " ::/");
    EXPECT_EQ(r.status, 0);
    std::set<std::string> paths;
    std::istringstream in(r.out);
    std::string line;
    while(std::getline(in, line)) {
        // Keeps the path lines and cuts the drive prefix: "::/update/deep/" is stored as
        // "/update/deep/".
        if(line.rfind("::", 0) == 0) paths.insert(line.substr(2));
    }
    return paths;
}

// Walks the image with vantrel-pkg and compares every entry and byte with mtools.
void expect_same_as_mtools(const std::string& image) {
    std::set<std::string> expected = mtools_paths(image);
    // Without this, an image that both tools read as empty would pass with nothing compared.
    ASSERT_FALSE(expected.empty());
    std::set<std::string> seen;
    // Directories still to be listed, used as a stack. The order of the walk does not matter,
    // because the paths end up in a set.
    std::vector<std::string> dirs{"/"};
    while(!dirs.empty()) {
        std::string dir = dirs.back();
        dirs.pop_back();
        Result r = pkg("ls " + quote(image + ":" + dir));
        // A fatal failure here leaves this function but not the test that called it, which goes on
        // with its next statement.
        ASSERT_EQ(r.status, 0) << dir;
        for(const auto& [name, info] : parse_ls(r.out).entries) {
            // The root is the one directory written with a slash at its end, so it is replaced by
            // nothing: "/" and "update" give "/update", not "//update".
            std::string path = (dir == "/" ? "" : dir) + "/" + name;
            if(info.first) {
                // The set gets the trailing slash that mdir prints for directories, while the
                // stack gets the path without it, so that the next join does not double the slash.
                seen.insert(path + "/");
                dirs.push_back(path);
                continue;
            }
            seen.insert(path);
            Result ours = pkg("cat " + quote(image + ":" + path));
            Result theirs = sh("mtype -i " + quote(image) + " " + quote("::" + path));
            ASSERT_EQ(ours.status, 0) << path;
            ASSERT_EQ(theirs.status, 0) << path;
            // Ties the size that ls printed to the number of bytes that cat delivered, apart from
            // the comparison with mtools below.
            EXPECT_EQ(ours.out.size(), info.second) << path;
            // Compared inside EXPECT_TRUE so that a mismatch reports the path and does not print
            // two binary files.
            EXPECT_TRUE(ours.out == theirs.out) << path;
        }
    }
    // Equality of the sets works both ways: it fails for an entry that vantrel-pkg misses and for
    // one that mtools does not see.
    EXPECT_EQ(seen, expected);
}

} // namespace

TEST(VantrelPkg, ListAndCatAgreeWithMtools) {
    // The three FAT widths differ in how their chains are stored, so the whole set of files is
    // built and compared once for each.
    for(int bits : {12, 16, 32}) {
        TempDir tmp;
        std::string image = tmp / "card.img";
        // With one 512-byte sector per cluster, the size decides how many clusters there are, and
        // that has to suit the width: FAT12 stays below 4085 and FAT32 needs at least 65525. 2048
        // KiB is 4096 sectors, under 4085 once the tables are taken off; 16384 KiB is 32768, in
        // between; 40960 KiB is 81920, above 65525.
        std::string kib = bits == 12 ? "2048" : bits == 16 ? "16384" : "40960";
        ASSERT_EQ(sh("mkfs.fat -C -F " + std::to_string(bits) + " -s 1 -n CARD " + quote(image) + " " + kib).status, 0);
        const std::string i = " -i " + quote(image) + " ";
        // Parents are named before their children, as mmd makes the directories in the order
        // given. "Empty" stays without files and tests a directory that has nothing to list.
        ASSERT_EQ(sh("mmd" + i + "::/update ::/update/deep ::/update/deep/er ::/Empty").status, 0);
        // Sizes around the 512-byte cluster: no data at all, exactly one cluster, 3000 bytes in 6
        // clusters with the last partly used, and 70000 bytes in a chain of 137. The names cover a
        // plain short name, a long one with spaces and one with non-ASCII letters.
        std::map<std::string, std::string> files = {
            {"/zero.bin", ""},
            {"/one_cluster.bin", bytes_of(512, 1)},
            {"/update/A file with a rather long name, really.txt", bytes_of(3000, 2)},
            {"/update/deep/er/Ünïcødé name.dat", bytes_of(70000, 3)},
            {"/UPPER.TXT", "upper\r\n"},
        };
        // Fragment one file: fill, free every other filler, then copy.
        for(int k = 0; k < 10; k++) {
            // Each filler is 512 bytes, one cluster, so deleting the even numbers below frees five
            // clusters while the odd fillers keep theirs.
            std::ofstream(tmp / "fill") << bytes_of(512, 100 + k);
            ASSERT_EQ(sh("mcopy" + i + quote(tmp / "fill") + " ::/FILL" + std::to_string(k) + ".TMP").status, 0);
        }
        for(int k = 0; k < 10; k += 2) ASSERT_EQ(sh("mdel" + i + "::/FILL" + std::to_string(k) + ".TMP").status, 0);
        // 9000 bytes take 18 clusters, more than the five just freed, so the file cannot fit into
        // those alone.
        files["/update/fragmented.bin"] = bytes_of(9000, 4);
        for(const auto& [path, content] : files) {
            // The stream is a temporary that closes at the end of this statement, so the data is
            // on disk before mcopy reads it. Each round overwrites the same source file.
            std::ofstream(tmp / "src", std::ios::binary) << content;
            ASSERT_EQ(sh("mcopy" + i + quote(tmp / "src") + " " + quote("::" + path)).status, 0) << path;
        }
        expect_same_as_mtools(image);
        // A file path lists its own entry.
        Result r = pkg("ls " + quote(image + ":/update/fragmented.bin"));
        EXPECT_EQ(r.status, 0);
        // Looking up a name that is missing inserts a pair of false and 0, which fails here
        // because the expected size is 9000.
        EXPECT_EQ(parse_ls(r.out).entries["fragmented.bin"], std::make_pair(false, uint64_t{9000}));
    }
}

TEST(VantrelPkg, SdImageBuildsCheckedImagesOfTheTree) {
    TempDir tmp;
    std::string src = tmp / "src";
    // Creates the parents too, so the tree has three nested directories. The other directory is
    // empty and has a space in its name; it must still appear on the card.
    fs::create_directories(src + "/update/f7");
    fs::create_directories(src + "/empty dir");
    std::map<std::string, std::string> files = {
        {"/update/f7/update.vuf", "Filetype: Vantrel update package\nVersion: 2\n"},
        {"/update/f7/firmware.dfu", bytes_of(200000, 9)},
        {"/.vupdate", "/ext/update/f7/update.vuf"},
        {"/zero", ""},
        {"/A name longer than the short form.txt", bytes_of(4096, 5)},
    };
    // Every path in the map starts with a slash, so it can be added straight to the source folder
    // here and to the image name when the files are read back.
    for(const auto& [path, content] : files) std::ofstream(src + path, std::ios::binary) << content;

    struct Case {
        // One image to build: the file system and size as given to sdimage, the checker with its
        // read-only option, and what is expected of the cluster size.
        const char* fs;
        const char* size;
        const char* check;
        const char* cluster; // "": as the size gives
        // 2K is 4 sectors of 512 bytes. The 40M FAT32 row expects 1: the image has 81920 sectors,
        // and two per cluster would leave at most 40960 clusters, fewer than the 65525 that FAT32
        // needs.
        int sectors_per_cluster; // 0: not checked
    } cases[] = {
        {"fat16", "16M", "fsck.fat -n", "", 0},
        {"fat16", "16M", "fsck.fat -n", "2K", 4},
        {"fat32", "40M", "fsck.fat -n", "", 1},
        {"exfat", "16M", "fsck.exfat -n", "", 0},
    };
    for(const Case& c : cases) {
        // The cluster size is part of the file name so that the two FAT16 rows write different
        // images, fat16.img and fat162K.img.
        std::string image = tmp / (std::string(c.fs) + c.cluster + ".img");
        // An empty string leaves the option out altogether, so the tool picks the cluster size
        // itself.
        std::string cluster = *c.cluster ? std::string(" --cluster ") + c.cluster : "";
        Result made = pkg(std::string("sdimage --out ") + quote(image) + " --size " + c.size + " --fs " + c.fs +
                              cluster + " --label VANTREL " + quote(src),
                          true);
        ASSERT_EQ(made.status, 0) << made.out;
        if(c.sectors_per_cluster) {
            // The boot sector's sectors-per-cluster byte.
            std::ifstream in(image, std::ios::binary);
            in.seekg(13);
            EXPECT_EQ(in.get(), c.sectors_per_cluster) << c.fs << cluster;
        }
        // The image file has the full size asked for, 16777216 or 41943040 bytes, whatever the
        // amount of data in the tree.
        EXPECT_EQ(fs::file_size(image), std::string(c.size) == "16M" ? 16u << 20 : 40u << 20);
        Result check = sh(std::string(c.check) + " " + quote(image), true);
        EXPECT_EQ(check.status, 0) << c.fs << ": " << check.out;
        // mtools reads FAT and not exFAT. The exFAT image is covered by its own checker above and
        // by reading every file back below.
        if(std::string(c.fs) != "exfat") {
            expect_same_as_mtools(image);
            EXPECT_NE(sh("mlabel -s -i " + quote(image) + " ::").out.find("VANTREL"), std::string::npos);
        }
        // Compares with the source content and not with another tool, so a mistake shared by the
        // builder and mtools would still show. This part runs for exFAT as well.
        for(const auto& [path, content] : files) {
            Result r = pkg("cat " + quote(image + ":" + path));
            EXPECT_EQ(r.status, 0) << c.fs << path;
            EXPECT_TRUE(r.out == content) << c.fs << path;
        }
        // An image name with no path after it lists the root.
        Listing root = parse_ls(pkg("ls " + quote(image)).out);
        // Two directories, update and "empty dir", and three files: .vupdate, zero and the one
        // with the long name. A volume label listed as an entry would make it six.
        EXPECT_EQ(root.entries.size(), 5u) << c.fs;
        EXPECT_TRUE(root.entries["empty dir"].first) << c.fs;
        EXPECT_TRUE(parse_ls(pkg("ls " + quote(image + ":/empty dir")).out).entries.empty());
    }
}

// With SOURCE_DATE_EPOCH the same tree gives the same card, whatever the files' own times
// and the time of the run; the volume id is the epoch's or the one given.
TEST(VantrelPkg, SdImageIsReproducible) {
    TempDir tmp;
    const std::string src = tmp / "src";
    fs::create_directories(src + "/dir/deeper");
    std::ofstream(src + "/a.txt") << "alpha";
    std::ofstream(src + "/dir/deeper/b.bin", std::ios::binary) << bytes_of(70000, 3);
    const std::string epoch = "SOURCE_DATE_EPOCH=1767225600 "; // 2026-01-01 00:00:00, 0x6955B900
    struct Case {
        const char* fs;
        const char* size;
        const char* id_option;
        const char* show_id; // prints the id
        // The id as the showing tool prints it, which differs by tool: mdir splits it into two
        // groups of four upper-case digits, while tune.exfat prints lower-case hex without leading
        // zeros, so 0BADF00D is looked for as 0xbadf00d.
        const char* id;
    } cases[] = {
        {"fat16", "8M", "", "mdir -i", "6955-B900"},
        {"fat32", "40M", " --volume-id 1234-ABCD", "mdir -i", "1234-ABCD"},
        {"exfat", "8M", "", "tune.exfat -i", "0x6955b900"},
        {"exfat", "8M", " --volume-id 0BADF00D", "tune.exfat -i", "0xbadf00d"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fs) + c.id_option);
        std::string images[2];
        // Builds the same tree twice under the same epoch and keeps both images for the comparison
        // after the loop.
        for(int run = 0; run < 2; run++) {
            // Other file times in each run: none of them may reach the card.
            for(const char* f : {"/a.txt", "/dir", "/dir/deeper/b.bin"})
                fs::last_write_time(src + f, fs::file_time_type::clock::now() - std::chrono::hours(24 * (run + 1)));
            // Separate output names, as the second run would otherwise overwrite the image it is
            // to be compared with.
            images[run] = tmp / ("card" + std::to_string(run) + ".img");
            Result made = sh(epoch + VANTREL_PKG + " sdimage --out " + quote(images[run]) + " --size " + c.size +
                                 " --fs " + c.fs + c.id_option + " " + quote(src),
                             true);
            ASSERT_EQ(made.status, 0) << made.out;
        }
        // A byte-for-byte comparison, so a difference in unused space counts as much as one in the
        // files.
        EXPECT_EQ(sh("cmp " + quote(images[0]) + " " + quote(images[1])).status, 0);
        const std::string check = std::string(c.fs) == "exfat" ? "fsck.exfat -n " : "fsck.fat -n ";
        EXPECT_EQ(sh(check + quote(images[0])).status, 0);
        // mdir wants a drive after the image, "::" for its root, while tune.exfat takes the image
        // alone.
        Result id = sh(std::string(c.show_id) + " " + quote(images[0]) + (std::string(c.fs) == "exfat" ? "" : " ::"), true);
        EXPECT_NE(id.out.find(c.id), std::string::npos) << id.out;
        if(std::string(c.fs) != "exfat") {
            Result listing = sh("mdir -i " + quote(images[0]) + " ::/dir/deeper");
            // The file times were set one and two days before the run; the listing has to show the
            // date of the epoch instead.
            EXPECT_NE(listing.out.find("2026-01-01   0:00"), std::string::npos) << listing.out;
        }
    }
}

TEST(VantrelPkg, ErrorsAndHelp) {
    TempDir tmp;
    // One MiB of zero bytes: a file that opens but has no boot sector to recognise.
    std::ofstream(tmp / "zero.img", std::ios::binary) << std::string(1 << 20, '\0');
    // A valid but empty FAT12 image, so that the rows using it fail over the path or the option
    // and not over the image.
    ASSERT_EQ(sh("mkfs.fat -C -F 12 " + quote(tmp / "ok.img") + " 1024").status, 0);
    std::ofstream(tmp / "src.txt") << "x";
    // Refusals and failures exit 1, command lines that cannot be used 2.
    struct Case {
        // The command line after the program name, with its paths already quoted, or an
        // environment assignment, which the loop below treats differently.
        std::string args;
        // Has to occur somewhere in the combined stdout and stderr. Some rows rest on arithmetic:
        // 40M in 32K clusters makes at most 1280 of them, far below 65525, and the last epoch,
        // 4294967296000, is 1000 times 2 to the 32nd and so beyond 32 bits.
        std::string message;
        // Rows without a third value expect 1; those that cannot be used as a command line state
        // 2.
        int status = 1;
    } cases[] = {
        {"ls " + quote(tmp / "missing.img"), "cannot open image"},
        {"ls " + quote(tmp / "zero.img"), "no FAT or exFAT file system"},
        {"cat " + quote(tmp / "ok.img:/nothing"), "no such file"},
        {"cat " + quote(tmp / "ok.img"), "is a directory"},
        {"ls " + quote(tmp / "ok.img:/a/b"), "no such"},
        {"frobnicate", "unknown command", 2},
        {"sdimage --out " + quote(tmp / "x.img") + " --size 40M", "usage", 2},
        {"sdimage --out " + quote(tmp / "x.img") + " --size", "--size needs a value", 2},
        {"check --frobnicate " + quote(tmp / "ok.img"), "unknown option --frobnicate", 2},
        {"check " + quote(tmp / "ok.img") + " " + quote(tmp / "ok.img"), "one package", 2},
        {"ls", "usage: vantrel-pkg ls", 2},
        {"cat a b", "usage: vantrel-pkg cat", 2},
        {"dfu --out " + quote(tmp / "x.dfu"), "BIN@ADDR", 2},
        {"build --out " + quote(tmp / "p"), "--target", 2},
        {"sdimage --out " + quote(tmp / "x.img") + " --size 10M --fs fat32 " + quote(tmp / "."), "at least 34 MiB"},
        {"sdimage --out " + quote(tmp / "x.img") + " --size 8M " + quote(tmp / "nodir"), "no such directory"},
        {"sdimage --out " + quote(tmp / "x.img") + " --size lots " + quote(tmp / "."), "--size"},
        {"sdimage --out " + quote(tmp / "x.img") + " --size 8M --cluster 3K " + quote(tmp / "."), "power of two"},
        {"sdimage --out " + quote(tmp / "x.img") + " --size 40M --fs fat32 --cluster 32K " + quote(tmp / "."),
         "FAT32 needs at least 65525"},
        {"sdimage --out " + quote(tmp / "x.img") + " --size 8M --fs exfat --cluster 4K " + quote(tmp / "."),
         "for FAT images"},
        // A folder where a file belongs is a file that cannot be read.
        {"dfu --out " + quote(tmp / "x.dfu") + " " + quote(tmp / ".") + "@0x08000000", "Is a directory"},
        {"build --out " + quote(tmp / "p") + " --target 7 --info x --firmware " + quote(tmp / "."), "Is a directory"},
        {"build --out " + quote(tmp / "p") + " --target 7 --info x --radio " + quote(tmp / ".") +
             " --radio-type full",
         "Is a directory"},
        {"info " + quote(tmp / "."), "is a folder"},
        {"sdimage --out " + quote(tmp / "x.img") + " --size 8M --volume-id 12345 " + quote(tmp / "."), "--volume-id"},
        {"sdimage --out " + quote(tmp / "x.img") + " --size 8M --volume-id 1234-ABCG " + quote(tmp / "."), "--volume-id"},
        {"SOURCE_DATE_EPOCH=yesterday", "SOURCE_DATE_EPOCH must be"},
        {"SOURCE_DATE_EPOCH=-1", "SOURCE_DATE_EPOCH must be"},
        {"SOURCE_DATE_EPOCH=4294967296000", "SOURCE_DATE_EPOCH must be"},
        {"", "usage", 2},
    };
    for(const Case& c : cases) {
        // An environment setting stands for a card made from this folder with it.
        const bool environment = c.args.starts_with("SOURCE_DATE_EPOCH=");
        // An assignment has to stand before the program name for the shell to treat it as one, so
        // these rows go through sh with a complete sdimage command instead of through pkg.
        Result r = environment ? sh(c.args + " " + VANTREL_PKG + " sdimage --out " + quote(tmp / "x.img") +
                                        " --size 8M " + quote(tmp / "."),
                                    true)
                               : pkg(c.args, true);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.args << ": " << r.out;
    }
    // Checked after all the rows, as they share these output names: a command that was refused
    // must not leave a file or folder behind.
    EXPECT_FALSE(fs::exists(tmp / "x.img"));
    EXPECT_FALSE(fs::exists(tmp / "x.dfu"));
    EXPECT_FALSE(fs::exists(tmp / "p"));
    Result help = pkg("--help");
    EXPECT_EQ(help.status, 0);
    for(const char* command : {"ls", "cat", "sdimage"}) EXPECT_NE(help.out.find(command), std::string::npos);
    Result version = pkg("--version");
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 tests for a prefix, so the line has to begin with the program name.
    EXPECT_EQ(version.out.rfind("vantrel-pkg ", 0), 0u) << version.out;
    // Each command's help lists its options and an example of the command itself.
    for(const char* command : {"ls", "cat", "sdimage", "dfu", "radio", "build", "check", "info", "ob"}) {
        Result h = pkg(std::string(command) + " --help");
        EXPECT_EQ(h.status, 0) << command;
        EXPECT_NE(h.out.find("options:\n"), std::string::npos) << h.out;
        EXPECT_NE(h.out.find("  -h, --help"), std::string::npos) << h.out;
        // The example must stand on the line right after its heading and call the command whose
        // help this is, which catches help text copied from another command.
        EXPECT_NE(h.out.find("example:\n  vantrel-pkg " + std::string(command) + " "), std::string::npos) << h.out;
    }
    EXPECT_NE(pkg("build --help").out.find("  --firmware FILE "), std::string::npos);
    // An image with names differing only in case cannot be built.
    fs::create_directories(tmp / "clash");
    // Two separate files on a case-sensitive host, but one name to FAT and exFAT, which compare
    // names without regard to case.
    std::ofstream(tmp / "clash/a") << "1";
    std::ofstream(tmp / "clash/A") << "2";
    Result clash = pkg("sdimage --out " + quote(tmp / "c.img") + " --size 8M " + quote(tmp / "clash"), true);
    EXPECT_EQ(clash.status, 1);
    EXPECT_NE(clash.out.find("case"), std::string::npos) << clash.out;
}

namespace {

// An option-byte image in the manifest's form: 16 pairs of value and complement, little-endian hex.
std::string ob_hex(uint32_t word0, uint32_t word0_complement) {
    // Grows to 256 hex digits: 16 pairs of two words with 8 digits each.
    std::string hex;
    auto put = [&](uint32_t v) {
        char b[9];
        // Prints the low byte first: 0x000000BB becomes bb000000. The last byte needs no mask, as
        // a shift by 24 leaves 8 bits.
        std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
        hex += b;
    };
    for(int i = 0; i < 16; i++) {
        // Words 1 to 15 are zero in both halves. For a mask that leaves them out; in a reference
        // the zeros do not matter, because the masks used with it are zero there too.
        put(i == 0 ? word0 : 0);
        put(i == 0 ? word0_complement : 0);
    }
    return hex;
}

// A simulator state directory whose option bytes are the factory ones with `rdp` in word 0.
void write_device_with_rdp(const std::string& dir, uint32_t rdp) {
    // The low byte of the first word is left 00 for the level, which is put in with OR and so has
    // to fit in 8 bits: 0xBB gives 0x3DFFE1BB.
    const uint32_t words[16] = {0x3DFFE100u | rdp, 0x1FF, 0, 0xFF, 0xFF, 0x1FF, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xCE, 0x90533800};
    std::string ob;
    // Writes each word followed by its bitwise complement, both low byte first, which makes 16
    // times 8, or 128 bytes.
    for(uint32_t w : words)
        for(uint32_t v : {w, ~w})
            for(int b = 0; b < 4; b++) ob += static_cast<char>((v >> (8 * b)) & 0xFF);
    fs::create_directories(dir);
    std::ofstream(dir + "/option_bytes.bin", std::ios::binary) << ob;
}

} // namespace

TEST(VantrelPkg, ReadOutProtectionChangesAreWarnedOfAndLevel2IsRefusedUnlessForced) {
    TempDir tmp;
    std::ofstream(tmp / "fw.bin", std::ios::binary) << bytes_of(2048, 3);
    ASSERT_EQ(pkg("dfu --out " + quote(tmp / "fw.dfu") + " " + quote(tmp / "fw.bin") + "@08000000").status, 0);
    // A device that is already at level 1, for the row that lowers the protection. The other rows
    // run check without a state directory.
    write_device_with_rdp(tmp / "level1", 0xBB);
    // Builds the command line for a package that touches just the low byte of option word 0. The
    // complement half is cut to the same byte, so 0xBB goes with 0x44. The write mask is separate,
    // which allows a package that compares the byte but does not write it.
    auto build_args = [&](const std::string& dir, uint32_t rdp, uint32_t write_mask) {
        return "build --out " + quote(dir) + " --target 7 --info rdp --firmware " + quote(tmp / "fw.dfu") +
               " --ob-reference " + ob_hex(rdp, ~rdp & 0xFF) + " --ob-mask " + ob_hex(0xFF, 0xFF) +
               " --ob-write-mask " + ob_hex(write_mask, write_mask);
    };
    const struct {
        const char* name;
        // The level byte as the rows show it: 0xAA is level 0, 0xBB level 1 and 0xCC level 2. A
        // write mask of 0 means that the byte is compared and left alone.
        uint32_t rdp, write_mask;
        const char* device; // extra check options
        // The exit status of check without --force. A nonzero value also makes the test build the
        // package with --force and run the refusal steps further down.
        int status;
        const char* says;
    } cases[] = {
        {"raised", 0xBB, 0xFF, "", 0, "warning: option word 0 changes the read-out protection from level 0 to level 1\n"},
        {"lowered", 0xAA, 0xFF, "level1", 0,
         "warning: option word 0 changes the read-out protection from level 1 to level 0; the reload mass-erases the "
         "user flash\n"},
        {"frozen", 0xCC, 0xFF, "", 1, "refused: option word 0 sets read-out protection level 2"},
        {"compared only", 0xAA, 0x00, "", 0, "verdict: the device accepts this package"},
    };
    for(const auto& c : cases) {
        std::string dir = tmp / c.name;
        // The package for the factory device: a level-2 one only with --force.
        ASSERT_EQ(pkg(build_args(dir, c.rdp, c.write_mask) + (c.status ? " --force" : "")).status, 0) << c.name;
        // No device means no --state option, so the package is judged against the tool's default
        // device, which the first row shows to be at level 0.
        std::string device = *c.device ? " --state " + quote(tmp / c.device) : "";
        Result r = pkg("check" + device + " " + quote(dir), true);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << ": " << r.out;
        if(c.status) {
            // The same package is accepted by check when forced, so the refusal is about the level
            // and not about some other defect in the package.
            EXPECT_EQ(pkg("check --force " + quote(dir), true).status, 0) << c.name;
            // The build without --force has to refuse too, with the level in its message. It goes
            // to another folder because the first one already holds the forced package.
            Result refused = pkg(build_args(tmp / "again", c.rdp, c.write_mask), true);
            EXPECT_EQ(refused.status, 1) << refused.out;
            EXPECT_NE(refused.out.find("level 2"), std::string::npos) << refused.out;
        }
        // A package that does not write the byte cannot change the level, so the output must not
        // mention read-out protection at all.
        if(!c.write_mask) {
            EXPECT_EQ(r.out.find("read-out protection"), std::string::npos) << r.out;
        }
    }
}

TEST(VantrelPkg, CheckAnswersInJsonWhatItSaysInWords) {
    TempDir tmp;
    std::ofstream(tmp / "fw.bin", std::ios::binary) << bytes_of(8192, 5);
    ASSERT_EQ(pkg("dfu --out " + quote(tmp / "fw.dfu") + " " + quote(tmp / "fw.bin") + "@08000000").status, 0);
    const struct {
        const char* name;
        const char* target;
        bool accepted;
        const char* status;
        // Null in the table stands for a JSON null, so the loop has to choose the assertion before
        // it compares text.
        const char* checkpoint; // null when accepted
    } cases[] = {
        {"good", "7", true, "Restarting...", nullptr},
        {"other board", "5", false, "HW Target mismatch", "#[1-50]"},
    };
    for(const auto& c : cases) {
        const std::string dir = tmp / c.name, card = tmp / (std::string(c.name) + ".img");
        // With --force both rows get their package, and the wrong target is left for check to
        // find.
        ASSERT_EQ(pkg("build --force --out " + quote(dir) + " --target " + c.target + " --info x --firmware " +
                      quote(tmp / "fw.dfu")).status, 0) << c.name;
        // --name sets the folder, so the package lands in /update/p, and --pointer adds the
        // .vupdate file that leads to it. The checks below name just the card and no path on it.
        ASSERT_EQ(pkg("sdimage --out " + quote(card) + " --size 16M --package " + quote(dir) + " --name p --pointer").status, 0);
        Result words = pkg("check " + quote(card));
        Result json = pkg("check --json " + quote(card));
        EXPECT_EQ(json.status, words.status) << c.name;
        EXPECT_EQ(json.status, c.accepted ? 0 : 1) << c.name;
        const nlohmann::json j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["accepted"], c.accepted) << c.name;
        EXPECT_EQ(j["status"], c.status) << c.name;
        EXPECT_EQ(j["manifest"], "/ext/update/p/update.vuf") << c.name;
        // The status is carried inside the JSON as well and has to equal the one the process
        // returned.
        EXPECT_EQ(j["exit_status"], json.status) << c.name;
        if(c.checkpoint) EXPECT_EQ(j["checkpoint"]["text"], c.checkpoint) << c.name;
        else EXPECT_TRUE(j["checkpoint"].is_null()) << c.name;
        // The words are the lines and the verdict.
        std::string said;
        // Rebuilds the plain output from the JSON, one line each and the verdict last. The
        // comparison is exact, so a line that appears in one form and not in the other fails.
        for(const auto& line : j["lines"]) said += line.get<std::string>() + "\n";
        said += "verdict: " + j["verdict"].get<std::string>() + "\n";
        EXPECT_EQ(said, words.out) << c.name;
    }
}

// A manifest or pointer the device refuses: check ends where the device's own loader and
// pointer lookup do, and says which of their steps refuses it.
TEST(VantrelPkg, CheckSaysWhyTheDeviceRefusesAManifestOrPointer) {
    TempDir tmp;
    std::ofstream(tmp / "fw.bin", std::ios::binary) << bytes_of(4096, 7);
    ASSERT_EQ(pkg("dfu --out " + quote(tmp / "fw.dfu") + " " + quote(tmp / "fw.bin") + "@08000000").status, 0);
    ASSERT_EQ(pkg("build --out " + quote(tmp / "pkg") + " --target 7 --info x --firmware " + quote(tmp / "fw.dfu")).status, 0);
    std::ifstream in(tmp / "pkg/update.vuf", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Returns a copy of the manifest without the line that starts at the given text, its newline
    // included. If the text is not there, the result says so and is no manifest, so the row fails
    // visibly instead of testing an unchanged one.
    const auto without = [&](const std::string& line) {
        std::string m = manifest;
        const size_t at = m.find(line);
        return at == std::string::npos ? std::string("line not found: ") + line : m.erase(at, m.find('\n', at) + 1 - at);
    };
    std::string other_type = manifest;
    // The counts here and below are the lengths of the text replaced, 21 and 16, and must change
    // with it. If the text is not found, replace throws and the test fails.
    other_type.replace(other_type.find("upgrade configuration"), 21, "upgrade");
    std::string no_image = manifest;
    // Keeps the Firmware key and empties its value, which is a different fault from a missing
    // line.
    no_image.replace(no_image.find("Firmware: fw.dfu"), 16, "Firmware: ");
    const struct {
        const char* name;
        std::string text;
        const char* reason;
    } cases[] = {
        {"no header", without("Filetype:"), "the manifest header (Filetype, Version) is missing"},
        {"another file type", other_type, "wrong Filetype 'Vantrel firmware upgrade'"},
        // Read in the loader's order: a missing Target is the key it stops at.
        {"no Target", without("Target:"), "Info, Target, Loader or Loader CRC missing or empty (in this order)"},
        {"no image", no_image, "it names no Firmware, Radio or Resources"},
    };
    for(const auto& c : cases) {
        const std::string dir = tmp / c.name;
        fs::create_directories(dir);
        // The firmware lies beside each broken manifest, so the manifest is the one thing wrong
        // with the folder.
        fs::copy_file(tmp / "fw.dfu", dir + "/fw.dfu");
        std::ofstream(dir + "/update.vuf", std::ios::binary) << c.text;
        Result check = pkg("check " + quote(dir));
        EXPECT_EQ(check.status, 1) << c.name;
        // The newlines on both sides demand the reason as a line of its own, not as part of a
        // longer one.
        EXPECT_NE(check.out.find("\n" + std::string(c.reason) + "\n"), std::string::npos) << c.name << ":\n" << check.out;
        // All four faults end at the same device error; the line above is what tells them apart.
        EXPECT_NE(check.out.find("verdict: the device fails in boot 1: \"Manifest load error\" #[1-30]"), std::string::npos)
            << c.name << ":\n" << check.out;
    }

    // A pointer naming what is not on the card.
    const std::string card = tmp / "card.img";
    ASSERT_EQ(pkg("sdimage --out " + quote(card) + " --size 16M --package " + quote(tmp / "pkg") + " --name p --pointer").status, 0);
    // The package was put under p, so the folder q named here does not exist on the card.
    std::ofstream(tmp / "pointer", std::ios::binary) << "/ext/update/q/update.vuf";
    // The -o option lets mcopy replace the pointer that --pointer wrote without asking.
    ASSERT_EQ(sh("mcopy -o -i " + quote(card) + " " + quote(tmp / "pointer") + " ::/.vupdate").status, 0);
    Result check = pkg("check " + quote(card));
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("/ext/.vupdate names '/ext/update/q/update.vuf', which is not on the card"), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("\"Manifest pointer error\" #[1-20]"), std::string::npos) << check.out;
}

// A path on the card names one file however it is written: with the device's /ext prefix or
// without, with or without the leading slash; check names the manifest as the device does.
TEST(VantrelPkg, CardPathsAreTakenAsTheDeviceNamesThem) {
    TempDir tmp;
    std::ofstream(tmp / "fw.bin", std::ios::binary) << bytes_of(4096, 6);
    ASSERT_EQ(pkg("dfu --out " + quote(tmp / "fw.dfu") + " " + quote(tmp / "fw.bin") + "@08000000").status, 0);
    ASSERT_EQ(pkg("build --out " + quote(tmp / "pkg") + " --target 7 --info x --firmware " + quote(tmp / "fw.dfu")).status, 0);
    const std::string card = tmp / "card.img";
    // Built without --pointer: every check below says itself where the package is.
    ASSERT_EQ(pkg("sdimage --out " + quote(card) + " --size 16M --package " + quote(tmp / "pkg") + " --name p").status, 0);
    const std::string manifest = pkg("cat " + quote(card + ":/update/p/update.vuf")).out;
    // An empty manifest would make the comparisons of cat below pass with nothing read.
    ASSERT_FALSE(manifest.empty());
    // Five spellings of one package: the folder or its manifest, with and without /ext and the
    // leading slash. Whatever was typed, check has to report the full device path.
    for(const char* path : {"/update/p", "update/p", "/ext/update/p", "/ext/update/p/update.vuf", "update/p/update.vuf"}) {
        Result check = pkg("check " + quote(card + ":" + path));
        EXPECT_EQ(check.status, 0) << path << ": " << check.out;
        EXPECT_NE(check.out.find("\nmanifest: /ext/update/p/update.vuf\n"), std::string::npos) << path << ": " << check.out;
        EXPECT_EQ(pkg("ls " + quote(card + ":" + path)).status, 0) << path;
    }
    // The two spellings that name the manifest itself and differ in prefix and leading slash, as
    // cat needs a file and not a folder.
    for(const char* path : {"/ext/update/p/update.vuf", "update/p/update.vuf"})
        EXPECT_EQ(pkg("cat " + quote(card + ":" + path)).out, manifest) << path;
    // /ext on its own stands for the root of the card, so the update folder shows up in it.
    EXPECT_NE(pkg("ls " + quote(card + ":/ext")).out.find(" update\n"), std::string::npos);
}

// info on each kind of file a package is made of, from our tools and from outside ones
// (dfu-util's dfuse-pack and dfu-suffix, mkfs.fat, the cross compiler's ELF): its type, whether
// every check passes, and the check that fails says why.
TEST(VantrelPkg, InfoTellsWhatAFileHoldsAndWhetherTheDeviceTakesIt) {
    TempDir tmp;
    // Writes a file in the temporary directory and returns its path. The stream closes before the
    // return, so the file can be used at once.
    auto file = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(tmp / name, std::ios::binary) << bytes;
        return tmp / name;
    };
    const std::string fw = file("fw.bin", bytes_of(8192, 7));
    ASSERT_EQ(pkg("dfu --out " + quote(tmp / "fw.dfu") + " " + quote(fw) + "@08000000").status, 0);
    ASSERT_EQ(sh("dfuse-pack -b 0x08000000:" + quote(fw) + " " + quote(tmp / "packed.dfu")).status, 0);
    // dfu-suffix -a changes a file in place, so it works on a copy and fw.bin stays a raw binary
    // for the other steps.
    ASSERT_EQ(sh("cp " + quote(fw) + " " + quote(tmp / "suffixed.dfu") + " && dfu-suffix -v 0483 -p df11 -a " +
                 quote(tmp / "suffixed.dfu")).status, 0);
    ASSERT_EQ(pkg("radio --out " + quote(tmp / "stack.bin") + " --version 1.24.0.0.3 --size 20000").status, 0);
    std::string stack = sh("cat " + quote(tmp / "stack.bin")).out;
    // A FUS image's kind in the footer: a radio-core file, but no stack.
    const uint32_t fus_kind = 0x32279221u;
    // Overwrites four bytes at a fixed distance from the end, so the file keeps its length and the
    // rest of its content. memcpy avoids any demand on alignment and writes the bytes in the order
    // of the host.
    std::memcpy(&stack[stack.size() - 88], &fus_kind, 4);
    file("bad-stack.bin", stack);
    ASSERT_EQ(pkg("build --out " + quote(tmp / "pkg") + " --target 7 --info x --firmware " + quote(tmp / "fw.dfu") +
                  " --radio " + quote(tmp / "stack.bin") + " --radio-type full").status, 0);
    fs::create_directories(tmp / "changed");
    fs::copy(tmp / "pkg", tmp / "changed", fs::copy_options::recursive);
    // The altered stack takes the name the manifest lists, so the manifest in this copy of the
    // package is untouched and its CRC no longer matches the file.
    fs::copy_file(tmp / "bad-stack.bin", tmp / "changed/stack.bin", fs::copy_options::overwrite_existing);
    ASSERT_EQ(pkg("sdimage --out " + quote(tmp / "card.img") + " --size 16M --package " + quote(tmp / "pkg") +
                  " --name p --pointer").status, 0);
    ASSERT_EQ(sh("mkfs.fat -C " + quote(tmp / "empty.img") + " 8192").status, 0);
    file(".vupdate", "/ext/update/p/update.vuf");
    fs::create_directories(tmp / "other");
    // The same target as the valid pointer but without the /ext prefix, so the prefix is what the
    // two rows test.
    file("other/.vupdate", "/update/p/update.vuf");
    ASSERT_EQ(sh("echo 'int main(void){return 0;}' > " + quote(tmp / "m.c") + " && arm-none-eabi-gcc -c -o " +
                 quote(tmp / "m.o") + " " + quote(tmp / "m.c")).status, 0);
    const struct {
        std::string file;
        const char* type;
        // Covers three things at once: exit status 0, "ok" in the JSON, and no failing check in
        // either form of the output.
        bool ok;
        const char* says; // in the failing check's detail, or in the output
    } cases[] = {
        {tmp / "fw.dfu", "DfuSe file", true, "written and verified"},
        {tmp / "packed.dfu", "DfuSe file", false, "as dfu-util's dfuse-pack writes it"},
        {tmp / "suffixed.dfu", "unknown", false, "a raw binary"},
        {tmp / "pkg/update.vuf", "manifest", true, "matches its CRC"},
        {tmp / "changed/update.vuf", "manifest", false, "the radio image stack.bin matches its CRC"},
        // 5 pages and 4 for its data, right below FUS at 0xF4 once the factory stack is deleted.
        {tmp / "stack.bin", "radio stack file", true, "FUS finds it at 0x080EB000"},
        {tmp / "bad-stack.bin", "radio stack file", false, "FUS image"},
        {tmp / ".vupdate", "pointer file", true, "/update/p/update.vuf"},
        {tmp / "other/.vupdate", "pointer file", false, "not under /ext/"},
        {tmp / "card.img", "card image", true, "/ext/update/p/update.vuf"},
        {tmp / "empty.img", "card image", false, "no /ext/.vupdate"},
        {tmp / "m.o", "unknown", false, "an ELF file"},
    };
    for(const auto& c : cases) {
        Result words = pkg("info " + quote(c.file));
        Result json = pkg("info --json " + quote(c.file));
        EXPECT_EQ(words.status, c.ok ? 0 : 1) << c.file << ": " << words.out;
        EXPECT_EQ(json.status, words.status) << c.file;
        // The first line has to begin with the path as given, then the type; position 0 makes this
        // a test for a prefix.
        EXPECT_EQ(words.out.rfind(c.file + ": " + c.type + ", ", 0), 0u) << words.out;
        EXPECT_NE(words.out.find(c.says), std::string::npos) << c.file << ": " << words.out;
        const nlohmann::json j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["type"], c.type) << c.file;
        EXPECT_EQ(j["ok"], c.ok) << c.file;
        // Counts the failing checks so that the overall result can be held against them: a file is
        // ok exactly when none fails.
        size_t failing = 0;
        for(const auto& check : j["checks"]) failing += !check["ok"].get<bool>();
        EXPECT_EQ(failing == 0, c.ok) << json.out;
        EXPECT_EQ(words.out.find("FAILS: ") == std::string::npos, c.ok) << words.out;
    }
    // A folder is refused with 1, while a missing argument is a usage error and gives 2.
    EXPECT_EQ(pkg("info " + quote(tmp / "pkg"), true).status, 1);
    EXPECT_EQ(pkg("info", true).status, 2);
}

namespace {

// A tiny firmware built with the cross compiler: its vector table (stack pointer `sp`, reset
// handler, or `reset` in its place) at `origin`, .data stored after .text.
std::string build_firmware(const TempDir& tmp, const std::string& name, const std::string& origin, const char* sp,
                           const char* reset) {
    // The counter has a nonzero start value, so the image has a .data section to store. An empty
    // reset argument puts the address of Reset_Handler in the vector table, and other text goes in
    // as it stands.
    std::ofstream(tmp / (name + ".c")) << "int counter = 5;\nvoid Reset_Handler(void) { for(;;) counter++; }\n"
                                       << "__attribute__((section(\".isr_vector\"))) const void* vectors[] = {(void*)"
                                       << sp << ", (void*)" << (*reset ? reset : "Reset_Handler") << "};\n";
    // The vector section is placed first, so it lies at the origin. RAM runs from 0x20020000 for
    // 64K and ends at 0x20030000, the stack pointer most callers pass. ROM is 256K, so for an
    // origin of 0x08000000 it ends at 0x08040000.
    std::ofstream(tmp / (name + ".ld")) << "MEMORY { ROM (rx) : ORIGIN = " << origin
                                        << ", LENGTH = 256K\n RAM (rwx) : ORIGIN = 0x20020000, LENGTH = 64K }\n"
                                        << "SECTIONS { .isr_vector : { KEEP(*(.isr_vector)) } > ROM\n"
                                        << ".text : { *(.text*) *(.rodata*) } > ROM\n"
                                        << ".data : { *(.data*) } > RAM AT > ROM\n.bss : { *(.bss*) } > RAM }\n";
    const std::string elf = tmp / (name + ".elf");
    // One chain makes the ELF, the HEX and the raw binary from the same link; its status is 0 when
    // all three steps succeeded.
    EXPECT_EQ(sh("arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -Os -nostdlib -T " + quote(tmp / (name + ".ld")) + " -o " +
                 quote(elf) + " " + quote(tmp / (name + ".c")) + " && arm-none-eabi-objcopy -O ihex " + quote(elf) + " " +
                 quote(tmp / (name + ".hex")) + " && arm-none-eabi-objcopy -O binary " + quote(elf) + " " +
                 quote(tmp / (name + ".bin")))
                  .status,
              0);
    return elf;
}

} // namespace

// build --firmware takes what a build makes: the ELF, its Intel HEX and its raw binary at an
// address all give the same DfuSe file; what is not a bootable image, or not what it is given
// as, is refused with the reason.
TEST(VantrelPkg, BuildTakesTheFirmwareAsTheCompilerMadeItAndChecksIt) {
    TempDir tmp;
    // One good firmware and three that differ in one point each: a stack pointer outside SRAM, a
    // reset address of 0x08040001, just past the 256K of ROM, and an origin in SRAM for use as a
    // loader.
    build_firmware(tmp, "fw", "0x08000000", "0x20030000", "");
    build_firmware(tmp, "sp", "0x08000000", "0x10000000", "");
    build_firmware(tmp, "reset", "0x08000000", "0x20030000", "0x08040001");
    build_firmware(tmp, "sram", "0x20000000", "0x20030000", "");
    ASSERT_EQ(sh("arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -c -o " + quote(tmp / "fw.o") + " " + quote(tmp / "fw.c")).status, 0);
    // Plain hex digits without the record structure of Intel HEX, to test that the two kinds of
    // text are told apart.
    ASSERT_EQ(sh("xxd -p " + quote(tmp / "fw.bin") + " > " + quote(tmp / "fw.txt")).status, 0);
    // The first two lines alone, so the record that ends an Intel HEX file is missing.
    ASSERT_EQ(sh("head -n 2 " + quote(tmp / "fw.hex") + " > " + quote(tmp / "cut.hex")).status, 0);
    // A loader that leaves the heap too little of SRAM1: a valid vector table, 120000 bytes.
    std::string big = bytes_of(120000, 8);
    // A stack pointer at the end of SRAM and an odd reset address inside the image, so that size
    // is what the loader is refused for: 120000 bytes are 688 more than the 119312 in the message.
    const uint32_t vectors[2] = {0x20030000u, 0x20000101u};
    std::memcpy(big.data(), vectors, sizeof vectors);
    std::ofstream(tmp / "big-loader.bin", std::ios::binary) << big;
    ASSERT_EQ(pkg("radio --out " + quote(tmp / "old.bin") + " --version 1.16.0.0.0 --size 20000 --format old").status, 0);
    const struct {
        const char* name;
        std::string args;
        int status;
        const char* says; // on stderr
    } cases[] = {
        {"ELF", "--firmware " + quote(tmp / "fw.elf"), 0, ""},
        {"HEX", "--firmware " + quote(tmp / "fw.hex"), 0, ""},
        {"raw", "--firmware " + quote(tmp / "fw.bin") + "@08000000", 0, ""},
        {"HEX as raw", "--firmware " + quote(tmp / "fw.hex") + "@08000000", 1, "is Intel HEX text, not a raw binary"},
        {"hex digits as raw", "--firmware " + quote(tmp / "fw.txt") + "@08000000", 1, "is ASCII hex text"},
        {"raw without address", "--firmware " + quote(tmp / "fw.bin"), 1, "give its flash address as"},
        {"object file", "--firmware " + quote(tmp / "fw.o"), 1, "not a linked image"},
        {"truncated HEX", "--firmware " + quote(tmp / "cut.hex"), 1, "no end-of-file record"},
        {"stack outside SRAM", "--firmware " + quote(tmp / "sp.elf"), 1, "stack pointer 0x10000000, which does not lie in SRAM"},
        {"reset outside the image", "--firmware " + quote(tmp / "reset.elf"), 1, "reset address 0x08040001, which lies outside"},
        {"loader ELF for SRAM1", "--firmware " + quote(tmp / "fw.elf") + " --loader " + quote(tmp / "sram.elf"), 0, ""},
        {"loader too large", "--firmware " + quote(tmp / "fw.elf") + " --loader " + quote(tmp / "big-loader.bin"), 1,
         "more than the image's place there: 119312 bytes"},
        {"loader for flash", "--firmware " + quote(tmp / "fw.elf") + " --loader " + quote(tmp / "fw.elf"), 1,
         "not linked to run from SRAM1"},
        {"older stack", "--radio " + quote(tmp / "old.bin") + " --radio-type full", 0,
         "warning: the package's stack 1.16.0.0.0:full (0x01) is older than the installed 1.17.3.0.2:full (0x01)"},
    };
    for(const auto& c : cases) {
        const std::string out = tmp / (std::string("pkg ") + c.name);
        Result r = pkg("build --out " + quote(out) + " --target 7 --info x " + c.args, true);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << ": " << r.out;
        // The folder exists exactly when the build succeeded; a refusal leaves nothing.
        EXPECT_EQ(fs::exists(out), c.status == 0) << c.name;
        if(c.status) {
            // Force overrides the judgement of a readable image, such as a bad stack pointer or a
            // loader that is too large, but not input that cannot be read as a linked image. The
            // row is sorted by words in its name, so renaming a case can change the status
            // expected here.
            EXPECT_EQ(pkg("build --force --out " + quote(out) + " --target 7 --info x " + c.args).status,
                      std::string(c.name).find("as raw") != std::string::npos ||
                              std::string(c.name).find("without") != std::string::npos ||
                              std::string(c.name).find("file") != std::string::npos ||
                              std::string(c.name).find("truncated") != std::string::npos
                          ? 1
                          : 0)
                << c.name;
        }
    }
    // The same firmware from each form, accepted by the device.
    const std::string dfu = sh("cat " + quote(tmp / "pkg ELF/firmware.dfu")).out;
    // Two missing files would also compare equal, so the reference has to hold something first.
    ASSERT_FALSE(dfu.empty());
    EXPECT_TRUE(sh("cat " + quote(tmp / "pkg HEX/firmware.dfu")).out == dfu);
    EXPECT_TRUE(sh("cat " + quote(tmp / "pkg raw/firmware.dfu")).out == dfu);
    EXPECT_EQ(pkg("check " + quote(tmp / "pkg ELF")).status, 0);
    // The loader from its ELF is its raw image.
    EXPECT_TRUE(sh("cat " + quote(tmp / "pkg loader ELF for SRAM1/sram.bin")).out == sh("cat " + quote(tmp / "sram.bin")).out);
}

namespace {

// Returns the whole line of a key, without its newline, or an empty string if there is none. The
// newline in front ties the match to the start of a line, so a key on the very first line is not
// found. "\nOB mask: ff\n" gives "OB mask: ff".
std::string manifest_line(const std::string& manifest, const std::string& key) {
    const size_t at = manifest.find("\n" + key + ": ");
    return at == std::string::npos ? "" : manifest.substr(at + 1, manifest.find('\n', at + 1) - at - 1);
}

} // namespace

// Option words by number or by the reference manual's field names: the manifest's masks are
// derived (the same blocks as written out by hand), ob reads them back as fields, and the
// device ends with the field set.
TEST(VantrelPkg, OptionBytesByNameAndNumber) {
    TempDir tmp;
    build_firmware(tmp, "fw", "0x08000000", "0x20030000", "");
    // Ends with --out, so each use has to add the quoted folder first and further options after
    // it.
    const std::string base = "build --target 7 --info x --firmware " + quote(tmp / "fw.elf") + " --out ";
    // By number, as the hex form: word 2 = 0x10 under all bits, written.
    ASSERT_EQ(pkg(base + quote(tmp / "by-number") + " --option-word 2=0x10").status, 0);
    std::string hex_ref, hex_mask;
    for(int w = 0; w < 16; w++) {
        char pair[40];
        // The digits are written in byte order, low byte first: 0x10 becomes 10000000, and its
        // complement 0xFFFFFFEF becomes efffffff.
        std::snprintf(pair, sizeof pair, "%08x%08x", w == 2 ? 0x10000000u : 0u, w == 2 ? 0xefffffffu : 0u);
        hex_ref += pair;
        // All 64 bits of the pair for word 2, value and complement, and none for the others. The
        // same string serves as compare mask and as write mask.
        hex_mask += w == 2 ? "ffffffffffffffff" : "0000000000000000";
    }
    ASSERT_EQ(pkg(base + quote(tmp / "by-hex") + " --ob-reference " + hex_ref + " --ob-mask " + hex_mask +
                  " --ob-write-mask " + hex_mask).status, 0);
    const std::string a = sh("cat " + quote(tmp / "by-number/update.vuf")).out, b = sh("cat " + quote(tmp / "by-hex/update.vuf")).out;
    for(const char* key : {"OB reference", "OB mask", "OB write mask"}) EXPECT_EQ(manifest_line(a, key), manifest_line(b, key)) << key;

    const struct {
        const char* option;
        unsigned word;
        // The field's value moved to its place in the word: BOR_LEV=4 with mask 0xE00 starts at
        // bit 9, so it is 4 shifted by 9, or 0x800. WRP1B_END=0x10 starts at bit 16 and gives
        // 0x00100000. The lower-case bor_lev shows that case does not matter.
        const char* reference;
        const char* compare;
        const char* write; // "0x00000000": a read-only word, compared only
    } fields[] = {
        {"--option nBOOT0=1", 0, "0x08000000", "0x08000000", "0x08000000"},
        {"--option bor_lev=4", 0, "0x00000800", "0x00000E00", "0x00000E00"},
        {"--option WRP1B_END=0x10", 4, "0x00100000", "0x00FF0000", "0x00FF0000"},
        {"--option-word 13=0x40/0xFFF", 13, "0x00000040", "0x00000FFF", "0x00000FFF"},
        {"--option SFSA=0xCE", 14, "0x000000CE", "0x000000FF", "0x00000000"},
    };
    for(const auto& f : fields) {
        // The distance from the start of the table is the row number, which gives each row a
        // folder of its own.
        const std::string dir = tmp / ("field " + std::to_string(&f - fields));
        Result built = pkg(base + quote(dir) + " " + f.option, true);
        ASSERT_EQ(built.status, 0) << f.option << ": " << built.out;
        const nlohmann::json j = nlohmann::json::parse(pkg("ob --json " + quote(dir)).out);
        // ob shows just the word that the package uses, so word 0 of this array is the word of the
        // row, whatever its number on the device.
        ASSERT_EQ(j["words"].size(), 1u) << j;
        EXPECT_EQ(j["words"][0]["word"], f.word) << f.option;
        EXPECT_EQ(j["words"][0]["reference"], f.reference) << f.option;
        EXPECT_EQ(j["words"][0]["compare_mask"], f.compare) << f.option;
        EXPECT_EQ(j["words"][0]["write_mask"], f.write) << f.option;
        EXPECT_TRUE(j["used"].get<bool>()) << f.option;
    }
    // An unknown field, a value too big for its field, a word past 15, a value with bits outside
    // its mask, a missing value, and names mixed with the hex form. All are usage errors, so they
    // give 2, and no folder is made.
    for(const char* bad : {"--option nBOOT=1", "--option nBOOT0=2", "--option-word 16=1", "--option-word 2=0x10/0x1",
                           "--option-word 2", "--option nBOOT0=1 --ob-reference 00 --ob-mask 00 --ob-write-mask 00"}) {
        Result r = pkg(base + quote(tmp / "bad") + " " + bad, true);
        EXPECT_EQ(r.status, 2) << bad << ": " << r.out;
        EXPECT_FALSE(fs::exists(tmp / "bad")) << bad;
    }
    EXPECT_NE(pkg("build --help").out.find("16 entries of 8 bytes"), std::string::npos);

    // On the device: BOR_LEV set, the rest of the user options as they were.
    ASSERT_EQ(pkg(base + quote(tmp / "bor") + " --option BOR_LEV=4").status, 0);
    ASSERT_EQ(pkg("sdimage --out " + quote(tmp / "card.img") + " --size 16M --package " + quote(tmp / "bor") +
                  " --name p --pointer").status, 0);
    // A short first run creates the state directory, so the option bytes can be read before the
    // update; the second run goes on from the same directory.
    Result before = sh(std::string(VANTREL_SIM) + " --state " + quote(tmp / "device") + " --until 1ms --quiet --display none --log /dev/null");
    ASSERT_EQ(before.status, 0);
    const nlohmann::json old = nlohmann::json::parse(pkg("ob --json " + quote(tmp / "device")).out);
    Result ran = sh(std::string(VANTREL_SIM) + " --state " + quote(tmp / "device") + " --sd " + quote(tmp / "card.img") +
                    " --until post-update --quiet --display none --log /dev/null");
    ASSERT_EQ(ran.status, 0);
    const nlohmann::json now = nlohmann::json::parse(pkg("ob --json " + quote(tmp / "device")).out);
    EXPECT_EQ(now["source"], "device");
    // A device shows all 16 words, where a package shows just those it uses.
    ASSERT_EQ(now["words"].size(), 16u);
    // The old fields with a single one changed. Comparing the whole object proves that the update
    // set BOR_LEV and left the other fields of the word as they were.
    nlohmann::json expected = old["words"][0]["fields"];
    expected["BOR_LEV"] = 4;
    EXPECT_EQ(now["words"][0]["fields"], expected);
    EXPECT_TRUE(now["words"][0]["complement_ok"].get<bool>());
    EXPECT_NE(pkg("ob " + quote(tmp / "device")).out.find("  word 0 OPTR: "), std::string::npos);
}

// A file made by another tool where a DfuSe file is expected: refused with what is wrong and
// what makes a file the device takes, by build and by check.
TEST(VantrelPkg, ForeignDfuFilesAreRefusedWithTheRuleAndTheFix) {
    TempDir tmp;
    build_firmware(tmp, "fw", "0x08000000", "0x20030000", "");
    ASSERT_EQ(sh("dfuse-pack -b 0x08000000:" + quote(tmp / "fw.bin") + " " + quote(tmp / "packed.dfu")).status, 0);
    const struct {
        const char* name;
        std::string file; // the package's firmware file
        const char* says;
    } cases[] = {
        {"dfuse-pack", tmp / "packed.dfu", "counts the 16-byte suffix too, as dfu-util's dfuse-pack writes it"},
        {"raw", tmp / "fw.bin", "not a DfuSe file: it is a raw binary"},
    };
    for(const auto& c : cases) {
        const std::string dir = tmp / c.name;
        // build refuses the DfuSe file outright; the raw file needs its address.
        Result built = pkg("build --out " + quote(dir) + " --target 7 --info x --firmware " + quote(c.file), true);
        EXPECT_EQ(built.status, 1) << built.out;
        // build stops at a raw file because it has no address, so that row expects different words
        // here; the table's text is for check further down.
        EXPECT_NE(built.out.find(std::string(c.name) == "raw" ? "is not a DfuSe file" : c.says), std::string::npos) << built.out;
        EXPECT_NE(built.out.find("@ADDR"), std::string::npos) << built.out;
        // The refused build must leave no folder; the next one writes to the same place.
        EXPECT_FALSE(fs::exists(dir));
        // A package that names it anyway: check says why the device refuses it.
        ASSERT_EQ(pkg("build --out " + quote(dir) + " --target 7 --info x --firmware " + quote(tmp / "fw.elf")).status, 0);
        // Swaps the file under the name the manifest lists, which gets a foreign file into a
        // finished package without passing build's own checks.
        fs::copy_file(c.file, dir + "/firmware.dfu", fs::copy_options::overwrite_existing);
        Result check = pkg("check " + quote(dir));
        EXPECT_EQ(check.status, 1);
        EXPECT_NE(check.out.find("\nwhy: "), std::string::npos) << check.out;
        EXPECT_NE(check.out.find(c.says), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("vantrel-pkg dfu --out FILE.dfu BIN@ADDR"), std::string::npos) << check.out;
        // The JSON form carries the same explanation in "hint", so a script gets the reason as
        // well.
        EXPECT_NE(nlohmann::json::parse(pkg("check --json " + quote(dir)).out)["hint"].get<std::string>().find(c.says),
                  std::string::npos);
    }
}
