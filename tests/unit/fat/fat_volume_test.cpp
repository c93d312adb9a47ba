// Reading volumes made by the outside tools: listings, contents, lookups, seeks, labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "fat_images.h"

namespace fat_test {
namespace {

// Recomputes the contents from the node paths instead of taking them from the image, so a fault in
// building or in reading shows up as a difference.
std::map<std::string, std::vector<uint8_t>> expected_files(const VolumeKind& k) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const Node& n : tree_for(k))
        if (!n.dir) files[n.path] = pattern(n.path, n.size);
    // A fat_bits of 0 stands for exFAT, where fragments come from skipped clusters and no filler
    // files are left behind.
    if (k.fat_bits) {
        // The fillers that made room for the fragmented file: every other one stays.
        for (int i = 1; i < 24; i += 2) {
            std::string name = "/FILL" + std::to_string(i) + ".TMP";
            files[name] = pattern(name, k.cluster_bytes);
        }
    }
    return files;
}

class FatVolume : public ::testing::TestWithParam<VolumeKind> {
protected:
    // Each test starts with a fresh disk and an immediate mount, so a volume that cannot be
    // mounted fails here and not in the test body.
    void SetUp() override {
        use_image(image_for(GetParam()));
        ASSERT_EQ(f_mount(&fs_, "0:/", 1), FR_OK);
    }
    void TearDown() override { f_mount(nullptr, "0:/", 0); }

    // Reads `count` bytes at `offset` after a seek; the result is what the reads returned.
    std::vector<uint8_t> read_at(FIL* f, uint64_t offset, uint32_t count) {
        EXPECT_EQ(f_lseek(f, offset), FR_OK);
        std::vector<uint8_t> out(count);
        uint32_t got = 0;
        EXPECT_EQ(f_read(f, out.data(), count, &got), FR_OK);
        // Cutting the buffer to the returned count makes a read past the end come back short or
        // empty, which callers compare directly.
        out.resize(got);
        return out;
    }

    FATFS fs_{};
};

TEST_P(FatVolume, MountReportsTheFormat) {
    const std::map<int, uint8_t> want = {{0, FS_EXFAT}, {12, FS_FAT12}, {16, FS_FAT16}, {32, FS_FAT32}};
    EXPECT_EQ(fs_.fs_type, want.at(GetParam().fat_bits));
}

TEST_P(FatVolume, WalkFindsEveryFileWithItsBytes) {
    Walked w;
    ASSERT_EQ(walk_volume(&w), FR_OK);
    auto want = expected_files(GetParam());
    std::set<std::string> got_names, want_names;
    for (auto& [p, b] : w.files) got_names.insert(p);
    for (auto& [p, b] : want) want_names.insert(p);
    // The names are compared first and as an assertion, so the lookups below find an existing
    // entry for each path.
    ASSERT_EQ(got_names, want_names);
    // A plain truth test prints the path on failure, where an equality check would print the
    // contents.
    for (auto& [path, bytes] : want) EXPECT_TRUE(w.files[path] == bytes) << path;

    std::set<std::string> want_dirs;
    for (const Node& n : tree_for(GetParam()))
        if (n.dir) want_dirs.insert(n.path);
    EXPECT_EQ(std::set<std::string>(w.dirs.begin(), w.dirs.end()), want_dirs);
}

TEST_P(FatVolume, StatReportsSizeAndDirectoryFlag) {
    for (const Node& n : tree_for(GetParam())) {
        FILINFO info;
        ASSERT_EQ(f_stat(n.path.c_str(), &info), FR_OK) << n.path;
        // The name must come back with the case it was created with, although lookups ignore case.
        EXPECT_EQ(info.fname, n.path.substr(n.path.rfind('/') + 1));
        EXPECT_EQ((info.fattrib & AM_DIR) != 0, n.dir) << n.path;
        // An exFAT directory does record a length in its stream entry, but the library has to
        // report 0 for it.
        EXPECT_EQ(info.fsize, n.dir ? 0 : n.size) << n.path;
    }
}

TEST_P(FatVolume, LookupFoldsCaseAndAcceptsPathForms) {
    struct Case {
        const char* path;
        uint64_t size;
    };
    // The size tells which file a path led to. The non-ASCII rows use upper-case forms, so they
    // pass only if folding reaches beyond ASCII.
    const Case cases[] = {
        {"/update/pkg/update.vuf", 3000},
        {"/UPDATE/PKG/UPDATE.VUF", 3000},
        {"/Update/Pkg/Update.Vuf", 3000},
        {"0:/update/pkg/update.vuf", 3000},
        {"0:update/pkg/update.vuf", 3000},
        {"\\update\\pkg\\update.vuf", 3000},
        {"//update//pkg/./update.vuf", 3000},
        {"/update/pkg/update.vuf.", 3000},     // trailing dots are not part of a name
        {"/upper.txt", 700},
        {"/mixed case.txt", 513},
        {"/\xc3\xbcN\xc3\x8f" "C\xc3\x98" "D\xc3\x89 LONG FILE NAME.TXT", 1234},  // Latin-1 folded
        {"/\u0531\u0547\u053D\u0531\u0550\u0540.TXT", 11},                 // Armenian
        {"/\u2D00\u2D01\u2D02.TXT", 12},                                       // Georgian
        {"/\u01C4\u01C7\u01CA\u0243.TXT", 13},                                // Latin Extended-B
    };
    for (const Case& c : cases) {
        FIL f;
        ASSERT_EQ(f_open(&f, c.path, FA_READ), FR_OK) << c.path;
        EXPECT_EQ(f_size(&f), c.size) << c.path;
        EXPECT_EQ(f_close(&f), FR_OK);
    }
}

TEST_P(FatVolume, BadPathsGiveTheirResult) {
    struct Case {
        std::string path;
        FRESULT open, opendir, stat;
    };
    // 256 characters is one more than the 255 that a long name may have.
    const std::string too_long = "/" + std::string(256, 'x');
    // The three calls differ on purpose. A missing last part is FR_NO_FILE for open and stat but
    // FR_NO_PATH for opendir, which needs it as a directory. The root can be listed but has no
    // entry of its own, so stat rejects it as a name.
    const Case cases[] = {
        {"/missing.txt", FR_NO_FILE, FR_NO_PATH, FR_NO_FILE},
        {"/missing/readme.txt", FR_NO_PATH, FR_NO_PATH, FR_NO_PATH},
        {"/readme.txt/inner", FR_NO_PATH, FR_NO_PATH, FR_NO_PATH},
        {"/update", FR_NO_FILE, FR_OK, FR_OK},
        {"/readme.txt", FR_OK, FR_NO_PATH, FR_OK},
        {"", FR_NO_FILE, FR_OK, FR_INVALID_NAME},
        {"0:/", FR_NO_FILE, FR_OK, FR_INVALID_NAME},
        {"1:/readme.txt", FR_INVALID_DRIVE, FR_INVALID_DRIVE, FR_INVALID_DRIVE},
        {"sd:/readme.txt", FR_INVALID_DRIVE, FR_INVALID_DRIVE, FR_INVALID_DRIVE},
        {"/a*b", FR_INVALID_NAME, FR_INVALID_NAME, FR_INVALID_NAME},
        {"/a?b", FR_INVALID_NAME, FR_INVALID_NAME, FR_INVALID_NAME},
        {"/update/../readme.txt", FR_INVALID_NAME, FR_INVALID_NAME, FR_INVALID_NAME},
        {"/bad\xff" "utf8", FR_INVALID_NAME, FR_INVALID_NAME, FR_INVALID_NAME},
        {"/\xc0\xaf", FR_INVALID_NAME, FR_INVALID_NAME, FR_INVALID_NAME},  // overlong '/'
        {too_long, FR_INVALID_NAME, FR_INVALID_NAME, FR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        FIL f;
        FRESULT r = f_open(&f, c.path.c_str(), FA_READ);
        EXPECT_EQ(r, c.open) << "open " << c.path;
        // Only a successful open leaves an object to close, and most rows expect a failure.
        if (r == FR_OK) f_close(&f);
        FATDIR d;
        r = f_opendir(&d, c.path.c_str());
        EXPECT_EQ(r, c.opendir) << "opendir " << c.path;
        if (r == FR_OK) f_closedir(&d);
        FILINFO info;
        EXPECT_EQ(f_stat(c.path.c_str(), &info), c.stat) << "stat " << c.path;
    }
}

TEST_P(FatVolume, OpenModesAreReadOnly) {
    struct Case {
        const char* path;
        uint8_t mode;
        FRESULT open, read;
    };
    // Flags for writing or creating are accepted next to FA_READ and change nothing. FA_WRITE
    // alone opens an existing file, but reading it is denied. Where the open is expected to fail,
    // the read column is not used.
    const Case cases[] = {
        {"/readme.txt", FA_READ, FR_OK, FR_OK},
        {"/readme.txt", FA_READ | FA_WRITE | FA_CREATE_ALWAYS, FR_OK, FR_OK},
        {"/readme.txt", FA_READ | FA_OPEN_APPEND, FR_OK, FR_OK},
        {"/readme.txt", FA_WRITE, FR_OK, FR_DENIED},
        {"/new.txt", FA_READ | FA_WRITE | FA_CREATE_NEW, FR_NO_FILE, FR_OK},
        {"/new.txt", FA_READ | FA_WRITE | FA_OPEN_ALWAYS, FR_NO_FILE, FR_OK},
    };
    for (const Case& c : cases) {
        FIL f;
        ASSERT_EQ(f_open(&f, c.path, c.mode), c.open) << c.path << " mode " << int(c.mode);
        if (c.open != FR_OK) continue;
        EXPECT_EQ(f_tell(&f), 0u) << "append has no effect";
        uint8_t buf[16];
        uint32_t got = 0;
        EXPECT_EQ(f_read(&f, buf, sizeof buf, &got), c.read);
        f_close(&f);
    }
    // Nothing was created.
    FILINFO info;
    // The two rows that asked for creation must have left no entry behind.
    EXPECT_EQ(f_stat("/new.txt", &info), FR_NO_FILE);
}

TEST_P(FatVolume, SeeksClampAtTheEndAndReadTheRightBytes) {
    const std::string path = "/update/pkg/firmware.dfu";
    const uint64_t size = 150 * 1024;
    const uint64_t cb = GetParam().cluster_bytes;
    const std::vector<uint8_t> want = pattern(path, size);
    FIL f;
    ASSERT_EQ(f_open(&f, path.c_str(), FA_READ), FR_OK);
    // The order matters as well as the values: going from the middle back to 7, and from the
    // largest offset to 0, forces a seek to a cluster before the current one. The others lie
    // around sector, cluster and file ends or far past the end.
    const uint64_t offsets[] = {0, 1, 511, 512, 513, cb - 1, cb, cb + 1, 3 * cb + 100, size / 2, 7,
                                size - 700, size - 1, size, size + 1, size + 100000, 1ull << 40,
                                ~0ull, 0};
    for (uint64_t off : offsets) {
        std::vector<uint8_t> got = read_at(&f, off, 700);
        // Clamping first also keeps at + 700 from wrapping for the largest offset. For size - 1
        // the slice is one byte long, and from size on it is empty.
        uint64_t at = std::min(off, size);
        std::vector<uint8_t> slice(want.begin() + static_cast<long>(at),
                                   want.begin() + static_cast<long>(std::min(at + 700, size)));
        EXPECT_TRUE(got == slice) << "offset " << off;
        EXPECT_EQ(f_tell(&f), std::min(at + 700, size)) << "offset " << off;
        // At size - 700 the read is full and still ends exactly at the end, so end of file must be
        // reported without a short read.
        EXPECT_EQ(f_eof(&f), at + 700 >= size);
    }
    f_close(&f);
}

TEST_P(FatVolume, ReadsOfEveryLengthAgreeWithOneBigRead) {
    // Chunk sizes around sector and cluster edges, including reads straight into the
    // caller's buffer over several sectors.
    const std::string path = "/frag.bin";
    const std::vector<uint8_t> want = pattern(path, 20000);
    // 20000 equals the file size, so a second read returning 0 is needed to end the loop. 65535
    // exceeds it and finishes in one short read.
    const uint32_t chunks[] = {1, 31, 512, 1024, 4095, 4096, 4097, 20000, 65535};
    for (uint32_t chunk : chunks) {
        FIL f;
        ASSERT_EQ(f_open(&f, path.c_str(), FA_READ), FR_OK);
        std::vector<uint8_t> got;
        std::vector<uint8_t> buf(chunk);
        // One-byte chunks need 20001 reads, the last returning nothing, so the bound leaves room
        // while still stopping a read that makes no end.
        for (int guard = 0; guard < 30000; ++guard) {
            uint32_t n = 0;
            ASSERT_EQ(f_read(&f, buf.data(), chunk, &n), FR_OK);
            got.insert(got.end(), buf.begin(), buf.begin() + n);
            if (n < chunk) break;
        }
        EXPECT_TRUE(got == want) << "chunk " << chunk;
        f_close(&f);
    }
}

// The updater reads its DfuSe file in passes of 4 KiB reads from an odd offset (after a
// header). No sector is fetched twice in one pass: neither the one a read ended in nor the
// FAT sector that the next cluster's link is in, however small the clusters.
TEST_P(FatVolume, SequentialPassesFetchEverySectorOncePerPass) {
    const std::string path = "/update/pkg/firmware.dfu";
    const std::vector<uint8_t> want = pattern(path, 150 * 1024);
    // Each pass opens the file again, so the limit of one fetch per sector has to hold from the
    // start of every pass.
    for (uint32_t pass = 0; pass < 3; ++pass) {
        FIL f;
        ASSERT_EQ(f_open(&f, path.c_str(), FA_READ), FR_OK);
        // Cleared after the open, so that directory sectors read during the path lookup are not
        // counted.
        disk().sector_reads.clear();
        // The 11 bytes shift the reads that follow, so a 4096-byte read starts and ends inside a
        // sector. Of the 153589 bytes left, 37 full reads take 151552 and a last one of 2037 ends
        // the loop.
        std::vector<uint8_t> got(11);
        uint32_t n = 0;
        ASSERT_EQ(f_read(&f, got.data(), 11, &n), FR_OK);
        std::vector<uint8_t> buf(4096);
        do {
            ASSERT_EQ(f_read(&f, buf.data(), 4096, &n), FR_OK);
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        } while (n == 4096);
        ASSERT_TRUE(got == want) << "pass " << pass;
        f_close(&f);
        // The map covers FAT sectors as well as data, so fetching the same link sector again for a
        // later cluster fails here too.
        for (const auto& [sector, reads] : disk().sector_reads)
            EXPECT_EQ(reads, 1u) << "pass " << pass << ", sector " << sector;
    }
}

TEST_P(FatVolume, LabelAndSerial) {
    char label[FAT_LABEL_BUF];
    uint32_t serial = 0;
    ASSERT_EQ(f_getlabel("0:/", label, &serial), FR_OK);
    EXPECT_STREQ(label, GetParam().label);
    // make_exfat_image takes no serial, so there is a known value to compare for FAT volumes
    // alone.
    if (GetParam().fat_bits) EXPECT_EQ(serial, GetParam().serial);
    EXPECT_EQ(f_getlabel("", nullptr, nullptr), FR_OK);
}

TEST_P(FatVolume, ReaddirRewindsAndStaysAtTheEnd) {
    FATDIR d;
    ASSERT_EQ(f_opendir(&d, "/update/pkg"), FR_OK);
    FILINFO a, b, c;
    ASSERT_EQ(f_readdir(&d, &a), FR_OK);
    ASSERT_EQ(f_readdir(&d, &b), FR_OK);
    // The names go into a set because the order of entries within the directory is not part of the
    // check.
    std::set<std::string> names{a.fname, b.fname};
    EXPECT_EQ(names, (std::set<std::string>{"update.vuf", "firmware.dfu"}));
    // Reading on after the end must keep giving an empty name, neither an error nor a restart.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(f_readdir(&d, &c), FR_OK);
        EXPECT_STREQ(c.fname, "");
    }
    // A null info rewinds the directory, so the next read returns the first entry again.
    ASSERT_EQ(f_readdir(&d, nullptr), FR_OK);
    ASSERT_EQ(f_readdir(&d, &c), FR_OK);
    EXPECT_STREQ(c.fname, a.fname);
    EXPECT_EQ(f_closedir(&d), FR_OK);
    EXPECT_EQ(f_closedir(&d), FR_INVALID_OBJECT);
    EXPECT_EQ(f_readdir(&d, &c), FR_INVALID_OBJECT);
}

// exFAT has no 8.3 names; FAT volumes answer to both.
class FatShortNames : public FatVolume {};

TEST_P(FatShortNames, ShortNamesFindLongNamedFiles) {
    FILINFO info;
    ASSERT_EQ(f_stat("/update/pkg/firmware.dfu", &info), FR_OK);
    // This name fits 8.3 apart from its case, so the short form is its upper-case spelling.
    EXPECT_STREQ(info.altname, "FIRMWARE.DFU");
    ASSERT_EQ(f_stat("/big dir/entry number 7.dat", &info), FR_OK);
    // The alias for the longer name is chosen by the tool that made the image, so the test takes
    // it from the entry and does not spell it out.
    std::string alias = std::string("/big dir/") + info.altname;
    FILINFO by_alias;
    ASSERT_EQ(f_stat(alias.c_str(), &by_alias), FR_OK) << alias;
    EXPECT_STREQ(by_alias.fname, "entry number 7.dat");
}

// The kind's name becomes part of the test name, so it has to be unique and limited to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Images, FatVolume, ::testing::ValuesIn(volume_kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

// The short-name tests get their own list, because exFAT kinds have no alias to look up.
std::vector<VolumeKind> fat_kinds() {
    std::vector<VolumeKind> out;
    for (const VolumeKind& k : volume_kinds())
        if (k.fat_bits) out.push_back(k);
    return out;
}
INSTANTIATE_TEST_SUITE_P(Images, FatShortNames, ::testing::ValuesIn(fat_kinds()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatFragmentation, TheToolsReallyFragmentedTheFile) {
    // The premise of the fragmented-file reads, checked with mtools' own chain listing.
    const VolumeKind& k = volume_kinds()[1];
    TempDir tmp;
    write_file(tmp.path() + "/img", image_for(k));
    std::string out = tmp.path() + "/chain";
    // The parentheses keep the inner redirection. Without them the one that run appends would come
    // last and send the listing to /dev/null.
    ASSERT_TRUE(run("(MTOOLS_SKIP_CHECK=1 mshowfat -i " + tmp.path() + "/img ::/frag.bin > " + out + ")"));
    std::vector<uint8_t> text = read_file(out);
    // mshowfat prints each run of clusters in angle brackets, so more than two opening ones mean
    // that the file lies in at least three pieces.
    EXPECT_GT(std::count(text.begin(), text.end(), '<'), 2);
}

}  // namespace
}  // namespace fat_test
