// The storage service on the SD card: the card model behind the SPI bus and card-detect
// pin, the SD driver, the FAT glue and the backend's mount state machine, with images
// made by mkfs.fat and mtools.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <map>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/memmgr.h"
#include "sd_test_support.h"
#include "storage.h"
#include "storage_test_support.h"
#include "test_util.h"
#include "tovi_hal_sd.h"
#include "vcpu.h"

using sim::SdCardKind;
using storage_test::events;
using storage_test::make_fat_image;
using storage_test::pattern;
using storage_test::ui;
using test::run_runtime;

namespace {

// These strings are compared whole with entries of ui().events, and leds() keeps only the entries
// that start with "led", so each must match the logged text exactly, spaces and durations
// included.
const std::string kWait = "led R+ B+ keep";
const std::string kWaitOff = "led R- B-";
const std::string kSuccess = "led G+ 50 G- 50 G+ 50 G- 50 G+ 50 G- 50";
const std::string kError = "led R+ 50 R- 50 R+ 50 R- 50 R+ 50 R- 50";
const std::string kEject = "led B+ 50 B- 50 B+ 50 B- 50 B+ 50 B- 50";

// The LED sequences sent so far (the doubles also log the icon's changes).
std::vector<std::string> leds() {
    std::vector<std::string> out;
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    for(const std::string& e : ui().events)
        if(e.rfind("led", 0) == 0) out.push_back(e);
    return out;
}

// Wraps a string in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so a'b becomes 'a'\''b'. File names with spaces depend on this.
std::string quote(const std::string& s) {
    std::string q = "'";
    for(char ch : s) q += (ch == '\'') ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

// A command that fails throws, so a test never goes on with a half-made image. The command's own
// output is dropped; the exception's text names the command.
void must(const std::string& cmd) {
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    if(rc != 0) throw std::runtime_error("command failed: " + cmd);
}

// mkfs.fat and mtools with the size and FAT type given; dirs first, then files.
std::vector<uint8_t> make_image(uint32_t kib, int fat_bits, const std::vector<std::string>& dirs,
                                const std::map<std::string, std::vector<uint8_t>>& files) {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/sdcard_test_XXXXXX";
    if(!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    std::string dir = tmpl, img = dir + "/card.img", src = dir + "/src";
    // With -C mkfs.fat creates the file itself, and the size is in KiB: 16384 gives a 16 MiB
    // image.
    must("mkfs.fat -C " + quote(img) + " " + std::to_string(kib) + " -F " + std::to_string(fat_bits));
    const std::string mt = "MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 ";
    // mmd does not create missing parents, so the caller lists a parent before its children,
    // "/update" before "/update/deeper".
    for(const auto& d : dirs) must(mt + "mmd -i " + quote(img) + " " + quote("::" + d));
    for(const auto& [path, bytes] : files) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before mcopy reads them. Truncating matters because the same source file is used again
        // for each entry, and a shorter one must not keep the tail of a longer one.
        std::ofstream(src, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        must(mt + "mcopy -i " + quote(img) + " " + quote(src) + " " + quote("::" + path));
    }
    std::ifstream in(img, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    // The image is already in memory, so the directory can go.
    must("rm -rf " + quote(dir));
    return image;
}

// Brings up the board, then the card, then the service, so that a card given here is already in
// the slot when storage starts. A null image leaves the slot empty. Events are watched only after
// the start, because the watcher needs the running service.
Storage* start(const std::vector<uint8_t>* image_at_start, SdCardKind kind = SdCardKind::Sdhc) {
    test::log_to_stdout();
    sd_test::board_up();
    if(image_at_start) sim::sdcard().insert_bytes(*image_at_start, kind);
    Storage* storage = storage_test::start_storage();
    storage_test::watch_events(storage);
    return storage;
}

// Reads a whole file in chunks of 4096 bytes. ok is true only if the file opened and the last read
// ended without an error; otherwise the result holds whatever was read up to the failure, or
// nothing.
std::vector<uint8_t> read_file(Storage* storage, const char* path, bool& ok) {
    File* file = storage_file_alloc(storage);
    std::vector<uint8_t> bytes;
    ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(ok) {
        uint8_t* chunk = static_cast<uint8_t*>(tovi_malloc(4096));
        for(size_t n; (n = storage_file_read(file, chunk, 4096)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
        // A read of 0 bytes means either the end of the file or a failure, and only the file's
        // error tells them apart. It is asked before the file is closed.
        ok = storage_file_get_error(file) == FSE_OK;
        tovi_free(chunk);
    }
    storage_file_close(file);
    storage_file_free(file);
    return bytes;
}

TEST(SdCard, CardInsertedAfterStartIsMountedWithWaitAndSuccessSignals) {
    // Static because the function given to run_runtime captures nothing and can reach only
    // variables with static storage. The image is also built out here, since it takes host
    // commands.
    static std::vector<uint8_t> image = make_fat_image(16, {"/update"}, {{"/update/a.bin", pattern(3000, 1)}});
    auto run = run_runtime([] {
        Storage* storage = start(nullptr);
        tovi_delay_ms(2500);
        // An empty slot must stay quiet: after 2.5 seconds there is a "not ready" status and no
        // LED signal at all.
        EXPECT_EQ(storage_sd_status(storage), FSE_NOT_READY);
        EXPECT_TRUE(leds().empty());
        sim::sdcard().insert_bytes(image, SdCardKind::Sdhc);
        tovi_delay_ms(3000);
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);
        // The comparison covers the whole log, so a single wait and wait-off pair also proves that
        // the first attempt succeeded.
        EXPECT_EQ(leds(), (std::vector<std::string>{kWait, kWaitOff, kSuccess}));
        EXPECT_EQ(events(), (std::vector<StorageEventType>{StorageEventTypeCardMount}));
        EXPECT_EQ(storage_test::icon_drawn(), "mounted");
        bool ok = false;
        EXPECT_EQ(read_file(storage, "/ext/update/a.bin", ok), pattern(3000, 1));
        EXPECT_TRUE(ok);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "card detected")) << run.output;
    EXPECT_TRUE(contains(run.output, "card mounted")) << run.output;
}

TEST(SdCard, CardWithoutFileSystemGivesNoFilesystemAndTheRedSignal) {
    auto run = run_runtime([] {
        Storage* storage = start(nullptr);
        tovi_delay_ms(1500);
        // 4 MiB of zeros: the card itself works, but its first sector has no boot signature, so no
        // volume can be found.
        sim::sdcard().insert_bytes(std::vector<uint8_t>(4u << 20, 0), SdCardKind::Sdhc);
        tovi_delay_ms(3000);
        EXPECT_NE(storage_sd_status(storage), FSE_OK);
        // One attempt: the card answers, the volume is not there.
        EXPECT_EQ(leds(), (std::vector<std::string>{kWait, kWaitOff, kError}));
        EXPECT_EQ(events(), (std::vector<StorageEventType>{StorageEventTypeCardMountError}));
        EXPECT_EQ(storage_test::icon_drawn(), "fail");
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "sd init error: no filesystem")) << run.output;
    // Failed attempts that are repeated log an "init cycle" line, so its absence shows that a
    // missing volume is not tried again.
    EXPECT_FALSE(contains(run.output, "init cycle")) << run.output;
}

TEST(SdCard, CardAtStartIsMountedSilentlyAndRemovalEjects) {
    static std::vector<uint8_t> image = make_fat_image(32, {}, {{"/x.txt", pattern(10, 2)}});
    auto run = run_runtime([] {
        Storage* storage = start(&image);
        // Checked with no delay before it: a card present at the start has to be mounted by the
        // time start() returns.
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);
        tovi_delay_ms(1500);
        EXPECT_TRUE(leds().empty());
        EXPECT_TRUE(events().empty());
        EXPECT_EQ(storage_test::icon_drawn(), "mounted");

        // A file left open across the removal fails until it is closed.
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/x.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        sim::sdcard().remove();
        // Time for the service to notice the empty slot before the checks below.
        tovi_delay_ms(1500);
        EXPECT_EQ(storage_sd_status(storage), FSE_NOT_READY);
        EXPECT_EQ(leds(), (std::vector<std::string>{kEject}));
        EXPECT_EQ(events(), (std::vector<StorageEventType>{StorageEventTypeCardUnmount}));
        uint8_t* buffer = static_cast<uint8_t*>(tovi_malloc(16));
        // The handle is still allocated but no longer refers to an open file on a volume. The read
        // must give 0 bytes and an error, and the handle still has to be closed and freed
        // afterwards.
        EXPECT_EQ(storage_file_read(file, buffer, 16), 0u);
        EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
        tovi_free(buffer);
        storage_file_close(file);
        storage_file_free(file);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "card removed")) << run.output;
}

TEST(SdCard, MountFailingEveryAttemptIsRetriedTenTimesThenReported) {
    // The volume itself is good. The attempts fail because the card does not answer, so the error
    // is the internal one and not a missing file system.
    static std::vector<uint8_t> image = make_image(16384, 16, {}, {});
    auto run = run_runtime([] {
        start(nullptr);
        tovi_delay_ms(1500);
        sim::SdCard& card = sim::sdcard();
        card.insert_bytes(image, SdCardKind::Sdhc);
        card.set_unresponsive(true);
        // Ten attempts give ten wait and wait-off pairs, 20 entries, and the final error makes 21.
        // The limit of 60000 ticks turns a missing signal into a failed comparison below, not an
        // endless wait.
        uint32_t t0 = tovi_get_tick();
        while(leds().size() < 21 && tovi_get_tick() - t0 < 60000) tovi_delay_ms(500);
        // Leaves room for surplus signals or events, which the exact comparisons would then catch.
        tovi_delay_ms(1500);
        std::vector<std::string> expected;
        for(int i = 0; i < 10; i++) {
            expected.push_back(kWait);
            expected.push_back(kWaitOff);
        }
        expected.push_back(kError);
        EXPECT_EQ(leds(), expected);
        EXPECT_EQ(events(), (std::vector<StorageEventType>{StorageEventTypeCardMountError}));
        EXPECT_EQ(storage_test::icon_drawn(), "fail");
        // No automatic retry while the card stays in.
        tovi_delay_ms(5000);
        EXPECT_EQ(leds().size(), expected.size());
    });
    EXPECT_RUN_OK(run);
    // Each search starts where the last line was found, so the lines must appear in countdown
    // order and not just somewhere in the log.
    size_t at = 0;
    for(int cycle = 10; cycle >= 1; cycle--) {
        // The comma after the number matters: without it, "init cycle 1" would also match the line
        // of cycle 10.
        std::string line = "init cycle " + std::to_string(cycle) + ", error: internal";
        size_t found = run.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << run.output;
        at = found;
    }
    // The final report must come after the last cycle's line.
    EXPECT_NE(run.output.find("sd init error: internal", at), std::string::npos) << run.output;
}

TEST(SdCard, CardRemovedWhileMountingIsUndoneWithoutEject) {
    static std::vector<uint8_t> image = make_image(16384, 16, {}, {});
    auto run = run_runtime([] {
        Storage* storage = start(nullptr);
        tovi_delay_ms(1500);
        sim::SdCard& card = sim::sdcard();
        card.insert_bytes(image, SdCardKind::Sdhc);
        card.set_unresponsive(true);
        // Out during the first attempts.
        card.remove_at(vcpu::now() + 3 * vcpu::kCoreHz);
        // The removal is set for three seconds of core clock ahead, while attempts are still
        // failing. The long delay lets the service give up and return to watching the slot.
        tovi_delay_ms(30000);
        EXPECT_EQ(storage_sd_status(storage), FSE_NOT_READY);
        std::vector<std::string> l = leds();
        ASSERT_FALSE(l.empty());
        // The volume was never mounted, so the sequence ends with the error signal and the eject
        // signal must not appear anywhere.
        EXPECT_EQ(l.back(), kError);
        EXPECT_EQ(std::count(l.begin(), l.end(), kEject), 0);
        // The slot is watched again: a good card is mounted.
        card.set_unresponsive(false);
        // The same image as before mounts now, so the earlier failure came from the card's silence
        // and not from the volume.
        card.insert_bytes(image, SdCardKind::Sdhc);
        tovi_delay_ms(3000);
        EXPECT_EQ(storage_sd_status(storage), FSE_OK);
    });
    EXPECT_RUN_OK(run);
    EXPECT_TRUE(contains(run.output, "card removed while mounting")) << run.output;
}

// One volume to read back: its size and FAT width go to make_image, the card kind to start(), and
// the name becomes the suffix of the test's name.
struct ReadCase {
    const char* name;
    uint32_t kib;
    int fat_bits;
    SdCardKind kind;
};

class SdCardFiles : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SdCardFiles, FilesReadBackAsMtoolsWroteThem) {
    // Static so that the function below can use it without a capture. It is assigned separately
    // because a static initialiser runs only once in a process.
    static ReadCase c;
    c = GetParam();
    // The contents cover an empty file, one of exactly a 512-byte sector, a long name with spaces
    // and a nested path. The 70000 bytes take read_file 17 full chunks of 4096 and a last one of
    // 368, so reads cross many clusters.
    static const std::map<std::string, std::vector<uint8_t>> files = {
        {"/empty.bin", {}},
        {"/one-cluster.bin", pattern(512, 3)},
        {"/update/firmware image with a long name.dfu", pattern(70000, 4)},
        {"/update/deeper/nested/manifest.vuf", pattern(1234, 5)},
    };
    // "/void" gets no files: it serves the check of an empty directory below.
    static std::vector<uint8_t> image =
        make_image(c.kib, c.fat_bits, {"/update", "/update/deeper", "/update/deeper/nested", "/void"}, files);
    auto run = run_runtime([] {
        Storage* storage = start(&image, c.kind);
        ASSERT_EQ(storage_sd_status(storage), FSE_OK);
        for(const auto& [path, bytes] : files) {
            bool ok = false;
            std::string full = "/ext" + path;
            EXPECT_EQ(read_file(storage, full.c_str(), ok), bytes) << path;
            EXPECT_TRUE(ok) << path;
        }
        // The listing of a directory.
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/update"));
        // Keyed by name, so the checks do not depend on the order in which the directory lists its
        // entries.
        std::map<std::string, FileInfo> seen;
        FileInfo info;
        char name[256];
        while(storage_dir_read(dir, &info, name, sizeof name)) seen[name] = info;
        // The end of a listing also shows as a failed read; this error code is what marks it as
        // the normal end.
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        storage_dir_close(dir);
        // Exactly the long-named file and "deeper". The "." and ".." entries that a FAT
        // subdirectory holds on disk must not be listed.
        ASSERT_EQ(seen.size(), 2u);
        // An empty directory ends at the first read.
        ASSERT_TRUE(storage_dir_open(dir, "/ext/void"));
        EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof name));
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        storage_dir_close(dir);
        // Looking up a missing name would add an empty entry to the map, which is why the count is
        // checked first.
        EXPECT_EQ(seen["firmware image with a long name.dfu"].size, 70000u);
        EXPECT_TRUE(file_info_is_dir(&seen["deeper"]));
        storage_file_free(dir);
        // Seeking past the end stops at the end; writing is refused.
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/one-cluster.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        // The seek succeeds although the file has 512 bytes: the position stops at 512, which is
        // also the end of the file.
        EXPECT_TRUE(storage_file_seek(file, 100000, true));
        EXPECT_EQ(storage_file_tell(file), 512u);
        EXPECT_TRUE(storage_file_eof(file));
        uint8_t* byte = static_cast<uint8_t*>(tovi_malloc(1));
        // The file was opened for reading only, so no byte may be accepted.
        EXPECT_EQ(storage_file_write(file, byte, 1), 0u);
        tovi_free(byte);
        storage_file_close(file);
        storage_file_free(file);
        SDInfo sd_info;
        EXPECT_EQ(storage_sd_info(storage, &sd_info), FSE_OK);
        EXPECT_STREQ(sd_info.product_name, "VSD01");
        EXPECT_EQ(sd_info.sector_size, 512);
    });
    EXPECT_RUN_OK(run);
}

// Each FAT width is paired with a different card kind. Standard-capacity cards are addressed by
// byte and high-capacity ones by 512-byte block, so both ways are used. FAT32 needs at least 65525
// clusters, and 40960 KiB is 81920 sectors, enough with clusters of one sector.
INSTANTIATE_TEST_SUITE_P(Volumes, SdCardFiles,
                         ::testing::Values(ReadCase{"Fat12OnSdsc", 2048, 12, SdCardKind::SdscV1},
                                           ReadCase{"Fat16OnSdhc", 16384, 16, SdCardKind::Sdhc},
                                           ReadCase{"Fat32OnSdsc", 40960, 32, SdCardKind::SdscV2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage applied to a good FAT16 image; offsets are those of mkfs.fat's layout for it.
struct DamageCase {
    const char* name;
    bool mounts; // a volume outside its medium or with absurd fields is refused at once
    // Can change the image bytes, the card model or both. Leaving the image empty means that the
    // card stays as it was inserted. A plain function pointer is enough because the cases capture
    // nothing.
    void (*damage)(std::vector<uint8_t>& image, sim::SdCard& card);
};

// FAT fields are little-endian: the bytes 00 02 give 0x0200, or 512. The caller must make sure
// that the byte after the offset exists too.
uint16_t le16(const std::vector<uint8_t>& image, size_t at) {
    return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}

// Reserved sectors (offset 14) times bytes per sector (offset 11). With 1 reserved sector of 512
// bytes the first FAT starts at byte 512. Damage to these fields must come after the offset is
// taken.
size_t fat_offset(const std::vector<uint8_t>& image) {
    return size_t{le16(image, 14)} * le16(image, 11);
}

// On FAT12 and FAT16 the root directory follows the FAT copies: their number is at offset 16 and
// their length in sectors at 22. With 1 reserved sector and two FATs of 32 sectors, that is 512 +
// 2 * 32 * 512 = 33280.
size_t root_offset(const std::vector<uint8_t>& image) {
    return fat_offset(image) + size_t{image[16]} * le16(image, 22) * le16(image, 11);
}

class SdCardDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(SdCardDamage, DamagedCardNeverCrashesTheStorageThread) {
    static DamageCase c;
    c = GetParam();
    static std::vector<uint8_t> image =
        make_fat_image(16, {"/update"}, {{"/update/big.bin", pattern(20000, 6)}, {"/small.txt", pattern(100, 7)}});
    auto run = run_runtime([] {
        test::log_to_stdout();
        sd_test::board_up();
        // The damage goes into a copy, so the good image stays as it was built.
        std::vector<uint8_t> damaged = image;
        sim::SdCard& card = sim::sdcard();
        // The good card goes in first so that a case can act on the card itself. Cases that edit
        // the bytes have it replaced by the damaged copy below.
        card.insert_bytes(damaged, SdCardKind::Sdhc);
        c.damage(damaged, card);
        if(!damaged.empty()) card.insert_bytes(damaged, SdCardKind::Sdhc);
        // Storage starts last, so its first mount already meets the damage.
        Storage* storage = storage_test::start_storage();
        // Whatever mounted, walk and read everything there is.
        File* dir = storage_file_alloc(storage);
        for(const char* path : {"/ext", "/ext/update"}) {
            if(storage_dir_open(dir, path)) {
                FileInfo info;
                char name[64];
                // The bound ends the walk even if a damaged directory never reports its end.
                for(int i = 0; i < 100 && storage_dir_read(dir, &info, name, sizeof name); i++) {
                }
            }
            storage_dir_close(dir);
        }
        storage_file_free(dir);
        for(const char* path : {"/ext/update/big.bin", "/ext/small.txt"}) {
            bool ok = false;
            // Neither the bytes nor the result are checked, since damaged data may read back as
            // anything; the call only has to return.
            read_file(storage, path, ok);
        }
        // Asked after the reads, so a volume that mounted must still count as mounted even if
        // reading its files failed.
        EXPECT_EQ(storage_sd_status(storage), c.mounts ? FSE_OK : FSE_INTERNAL);
        // The service still answers, and the card's removal is still noticed.
        FileInfo info;
        storage_common_stat(storage, "/ext/small.txt", &info);
        card.remove();
        tovi_delay_ms(1500);
        EXPECT_EQ(storage_sd_status(storage), FSE_NOT_READY);
    });
    EXPECT_RUN_OK(run);
}

// The first three cases spoil the volume's geometry or cut the medium short, so mounting is
// refused. The last three leave the boot sector intact: the volume mounts, and the damage is met
// only when directories and files are read.
INSTANTIATE_TEST_SUITE_P(
    Damage, SdCardDamage,
    ::testing::Values(
        DamageCase{"Truncated", false,
                   [](std::vector<uint8_t>& image, sim::SdCard&) { image.resize(root_offset(image) + 512); }},
        DamageCase{"ZeroBytesPerSector", false,
                   [](std::vector<uint8_t>& image, sim::SdCard&) { image[11] = image[12] = 0; }},
        DamageCase{"AbsurdSectorsPerCluster", false, [](std::vector<uint8_t>& image, sim::SdCard&) { image[13] = 0xFF; }},
        DamageCase{"LoopingClusterChains", true,
                   [](std::vector<uint8_t>& image, sim::SdCard&) {
                       // Every FAT entry points back to cluster 3.
                       size_t fat = fat_offset(image);
                       // A FAT16 entry takes two bytes, low byte first, so entry 2 lies 4 bytes
                       // into the table and the value 3 is stored as 03 00. Entries 0 and 1 are
                       // reserved and stay. Cluster 3 now follows itself, so its chain has no end.
                       for(size_t e = 2; e < 2000; e++) {
                           image[fat + 2 * e] = 3;
                           image[fat + 2 * e + 1] = 0;
                       }
                   }},
        DamageCase{"GarbageRootDirectory", true,
                   [](std::vector<uint8_t>& image, sim::SdCard&) {
                       // A directory entry takes 32 bytes, so this overwrites the first 128
                       // entries of the root directory.
                       std::vector<uint8_t> junk = pattern(4096, 9);
                       std::memcpy(image.data() + root_offset(image), junk.data(), junk.size());
                   }},
        DamageCase{"UnreadableFatSector", true,
                   [](std::vector<uint8_t>& image, sim::SdCard& card) {
                       // The card model counts in blocks of 512 bytes, so a byte offset of 512
                       // becomes block 1.
                       card.set_bad_block(static_cast<uint32_t>(fat_offset(image) / 512));
                       image.clear(); // keep the card as inserted, with its bad block
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
