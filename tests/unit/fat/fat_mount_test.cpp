// Volume lifecycle: mounting, deferred mounting, unmounting, removed media, partitions.
#include <gtest/gtest.h>

#include <cstring>

#include "fat_images.h"

namespace fat_test {
namespace {

// Parents stand before their children, because make_fat_image and ExfatWriter::add create the
// nodes in this order. 3000 bytes is no multiple of 512, so the last sector is partly filled.
const std::vector<Node> kSmallTree = {
    {"/update", true},
    {"/update/pkg", true},
    {"/update/pkg/update.vuf", false, 3000},
};

// The image is built on the first call and kept for the process, so the tests share one run of the
// outside tools. 16384 KiB in 2 KiB clusters gives at most 8192 clusters, which lies within the
// FAT16 range.
const std::vector<uint8_t>& small_fat16() {
    static const std::vector<uint8_t> img = make_fat_image(16, 16384, 4, "SMALL", 0x11223344, kSmallTree);
    return img;
}
const std::vector<uint8_t>& small_exfat() {
    static const std::vector<uint8_t> img = make_exfat_image(2048, 4096, "EXSMALL", kSmallTree);
    return img;
}

class FatMount : public ::testing::Test {
protected:
    // The volume object dies with the fixture, so it is unregistered before the next test mounts
    // its own.
    void TearDown() override { f_mount(nullptr, "", 0); }
    FATFS fs_{};
};

TEST_F(FatMount, ResultsOfImmediateMounting) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool init_fails;
        FRESULT want;
        uint8_t type;
    };
    // The 100-byte image has 100 / 512 = 0 whole sectors, so mem_read refuses even sector 0 and
    // the result is a disk error. The zeroed and random images can be read but hold no volume,
    // which gives FR_NO_FILESYSTEM instead.
    const Case cases[] = {
        {"fat16", small_fat16(), false, FR_OK, FS_FAT16},
        {"exfat", small_exfat(), false, FR_OK, FS_EXFAT},
        {"blank medium", std::vector<uint8_t>(1 << 20, 0), false, FR_NO_FILESYSTEM, 0},
        {"random bytes", pattern("noise", 1 << 20), false, FR_NO_FILESYSTEM, 0},
        {"medium smaller than a sector", std::vector<uint8_t>(100, 0), false, FR_DISK_ERR, 0},
        {"drive does not initialise", small_fat16(), true, FR_NOT_READY, 0},
    };
    for (const Case& c : cases) {
        // use_image resets the whole disk, faults included, so init_fails has to be set after it.
        use_image(c.image);
        disk().init_fails = c.init_fails;
        EXPECT_EQ(f_mount(&fs_, "0:/", 1), c.want) << c.name;
        // The cases share fs_, so type 0 also shows that a failed mount does not keep the type of
        // the case before it.
        EXPECT_EQ(fs_.fs_type, c.type) << c.name;
    }
}

TEST_F(FatMount, AFailedMountIsRetriedOnTheNextAccess) {
    // The blank medium has the size of the real image, so the two differ in content and not in
    // sector count.
    use_image(std::vector<uint8_t>(small_fat16().size(), 0));
    ASSERT_EQ(f_mount(&fs_, "0:/", 1), FR_NO_FILESYSTEM);
    FILINFO info;
    EXPECT_EQ(f_stat("/update", &info), FR_NO_FILESYSTEM);
    // The bytes are swapped in place and f_mount is not called again: the next f_stat has to do
    // the mounting itself.
    disk().image = small_fat16();
    EXPECT_EQ(f_stat("/update", &info), FR_OK);
}

TEST_F(FatMount, DeferredMountHappensAtTheFirstAccess) {
    use_image(small_fat16());
    ASSERT_EQ(f_mount(&fs_, "", 0), FR_OK);
    EXPECT_EQ(fs_.fs_type, 0);
    // With option 0 the call registers the volume without reading a sector, so a missing or bad
    // medium would first show at an access.
    EXPECT_EQ(disk().reads, 0u);
    FILINFO info;
    EXPECT_EQ(f_stat("0:/update/pkg/update.vuf", &info), FR_OK);
    EXPECT_EQ(info.fsize, 3000u);
    EXPECT_EQ(fs_.fs_type, FS_FAT16);
}

TEST_F(FatMount, UnmountInvalidatesOpenObjectsForGood) {
    use_image(small_fat16());
    ASSERT_EQ(f_mount(&fs_, "0:/", 1), FR_OK);
    FIL f;
    FATDIR d;
    ASSERT_EQ(f_open(&f, "/update/pkg/update.vuf", FA_READ), FR_OK);
    ASSERT_EQ(f_opendir(&d, "/update"), FR_OK);
    ASSERT_EQ(f_mount(nullptr, "0:/", 0), FR_OK);

    uint8_t buf[8];
    // The non-zero start value proves that a failing f_read still writes 0 to the count.
    uint32_t got = 99;
    FILINFO info;
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &got), FR_INVALID_OBJECT);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(f_lseek(&f, 10), FR_INVALID_OBJECT);
    EXPECT_EQ(f_readdir(&d, &info), FR_INVALID_OBJECT);
    // Calls that take a path look for a registered volume and report FR_NOT_ENABLED, while calls
    // on an open object report the object itself as invalid.
    EXPECT_EQ(f_stat("/update", &info), FR_NOT_ENABLED);
    EXPECT_EQ(f_opendir(&d, "/"), FR_NOT_ENABLED);
    EXPECT_EQ(f_getlabel("", nullptr, nullptr), FR_NOT_ENABLED);

    // The same volume object mounted again does not revive them.
    ASSERT_EQ(f_mount(&fs_, "0:/", 1), FR_OK);
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &got), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_INVALID_OBJECT);
    FIL g;
    ASSERT_EQ(f_open(&g, "/update/pkg/update.vuf", FA_READ), FR_OK);
    EXPECT_EQ(f_read(&g, buf, sizeof buf, &got), FR_OK);
    EXPECT_EQ(got, sizeof buf);
    EXPECT_EQ(f_close(&g), FR_OK);
    // The first close invalidates the object, so closing it again is an error even while the
    // volume is mounted.
    EXPECT_EQ(f_close(&g), FR_INVALID_OBJECT);
}

TEST_F(FatMount, RemovedMediumFailsObjectsAndPathsUntilItIsBack) {
    use_image(small_fat16());
    ASSERT_EQ(f_mount(&fs_, "0:/", 1), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "/update/pkg/update.vuf", FA_READ), FR_OK);
    // Both flags are needed for a medium that stays away: status_noinit reports it gone, but
    // mem_initialize looks at init_fails alone and would otherwise let the remount go through.
    disk().status_noinit = true;
    disk().init_fails = true;
    uint8_t buf[8];
    uint32_t got;
    FILINFO info;
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &got), FR_INVALID_OBJECT);
    EXPECT_EQ(f_stat("/update", &info), FR_NOT_READY);
    disk().status_noinit = false;
    disk().init_fails = false;
    EXPECT_EQ(f_stat("/update", &info), FR_OK);
    // The volume was mounted afresh: the old file belongs to the previous mount.
    EXPECT_EQ(f_read(&f, buf, sizeof buf, &got), FR_INVALID_OBJECT);
}

TEST_F(FatMount, ArgumentErrors) {
    use_image(small_fat16());
    EXPECT_EQ(f_mount(&fs_, "1:", 1), FR_INVALID_DRIVE);
    EXPECT_EQ(f_mount(&fs_, "0:", 7), FR_INVALID_PARAMETER);
    ASSERT_EQ(f_mount(&fs_, "0:", 1), FR_OK);
    FIL f;
    ASSERT_EQ(f_open(&f, "/update/pkg/update.vuf", FA_READ), FR_OK);
    uint8_t buf[4];
    EXPECT_EQ(f_read(&f, buf, sizeof buf, nullptr), FR_INVALID_PARAMETER);
    uint32_t got;
    EXPECT_EQ(f_read(&f, nullptr, 4, &got), FR_INVALID_PARAMETER);
    // A null buffer is accepted when nothing is to be stored, so the length counts as well as the
    // pointer.
    EXPECT_EQ(f_read(&f, nullptr, 0, &got), FR_OK);
    EXPECT_EQ(f_open(nullptr, "/x", FA_READ), FR_INVALID_OBJECT);
    EXPECT_EQ(f_opendir(nullptr, "/"), FR_INVALID_OBJECT);
    EXPECT_EQ(f_stat(nullptr, nullptr), FR_INVALID_PARAMETER);
    EXPECT_EQ(f_read(nullptr, buf, 4, &got), FR_INVALID_OBJECT);
    EXPECT_EQ(f_close(&f), FR_OK);
}

TEST_F(FatMount, DriverLinkIsSingle) {
    use_image(small_fat16());  // links the memory driver
    // Four bytes is just enough for "0:/" and its terminator, which a successful link writes here.
    char root[4] = "xxx";
    EXPECT_EQ(FATFS_LinkDriver(&mem_driver(), root), 1);  // drive 0 is taken
    ASSERT_EQ(FATFS_UnLinkDriver(root), 0);
    EXPECT_EQ(FATFS_UnLinkDriver(root), 1);
    EXPECT_EQ(f_mount(&fs_, "", 1), FR_NOT_READY);
    // The driver has to be linked again before the test ends, because use_image links once per
    // process and would not do it for the tests that follow.
    ASSERT_EQ(FATFS_LinkDriver(&mem_driver(), root), 0);
    EXPECT_STREQ(root, "0:/");
    EXPECT_EQ(f_mount(&fs_, "", 1), FR_OK);
}

// A medium with a partition table in front of the volume, as SD cards come.
std::vector<uint8_t> partitioned(const std::vector<std::pair<uint8_t, const std::vector<uint8_t>*>>& parts) {
    // The 2048 sectors in front put the first volume at sector 2048. After a 64-sector junk
    // partition the second one starts at 2048 + 64 = 2112.
    std::vector<uint8_t> img(2048 * 512, 0);
    img[0] = 0xFA;  // boot code, not a jump
    img[510] = 0x55;
    img[511] = 0xAA;
    for (size_t i = 0; i < parts.size(); ++i) {
        uint32_t start = static_cast<uint32_t>(img.size() / 512);
        const std::vector<uint8_t>& vol = *parts[i].second;
        uint32_t count = static_cast<uint32_t>(vol.size() / 512);
        // Inserting a volume can move the vector's storage, so the entry pointer is worked out
        // afresh in each round and used before the insert. Entries are 16 bytes from offset 446,
        // so four fit before the signature at 510. Type is at +4, first sector at +8 and sector
        // count at +12.
        uint8_t* e = img.data() + 446 + 16 * i;
        e[4] = parts[i].first;
        std::memcpy(e + 8, &start, 4);
        std::memcpy(e + 12, &count, 4);
        img.insert(img.end(), vol.begin(), vol.end());
    }
    return img;
}

TEST_F(FatMount, PartitionTablesLeadToTheFirstVolume) {
    const std::vector<uint8_t> junk(64 * 512, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        FRESULT want;
        uint8_t type;
    };
    const Case cases[] = {
        {"fat16 first", partitioned({{0x06, &small_fat16()}}), FR_OK, FS_FAT16},
        {"exfat first", partitioned({{0x07, &small_exfat()}}), FR_OK, FS_EXFAT},
        {"after a foreign partition", partitioned({{0x83, &junk}, {0x0C, &small_fat16()}}), FR_OK, FS_FAT16},
        {"only foreign partitions", partitioned({{0x83, &junk}, {0x82, &junk}}), FR_NO_FILESYSTEM, 0},
    };
    for (const Case& c : cases) {
        use_image(c.image);
        ASSERT_EQ(f_mount(&fs_, "", 1), c.want) << c.name;
        EXPECT_EQ(fs_.fs_type, c.type) << c.name;
        // Without a mounted volume there is no file to open, so the failing case ends here.
        if (c.want != FR_OK) continue;
        FIL f;
        ASSERT_EQ(f_open(&f, "/update/pkg/update.vuf", FA_READ), FR_OK) << c.name;
        std::vector<uint8_t> got(3000);
        uint32_t n;
        ASSERT_EQ(f_read(&f, got.data(), 3000, &n), FR_OK);
        // Comparing contents, and not just the type, shows that the partition's start sector is
        // added to file data reads too.
        EXPECT_TRUE(got == pattern("/update/pkg/update.vuf", 3000)) << c.name;
        f_close(&f);
    }
}

TEST_F(FatMount, FreshExfatImageHasItsLabelAndNoEntries) {
    // Straight from mkfs.exfat, nothing added.
    TempDir tmp;
    std::string img = tmp.path() + "/e.img";
    ASSERT_TRUE(run("truncate -s 1M " + img + " && mkfs.exfat -b 4K -c 512 -L Fresh " + img));
    use_image(read_file(img));
    ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
    char label[FAT_LABEL_BUF];
    uint32_t serial = 0;
    ASSERT_EQ(f_getlabel("", label, &serial), FR_OK);
    EXPECT_STREQ(label, "Fresh");
    EXPECT_NE(serial, 0u);
    FATDIR d;
    FILINFO info;
    ASSERT_EQ(f_opendir(&d, "/"), FR_OK);
    ASSERT_EQ(f_readdir(&d, &info), FR_OK);
    // An empty name marks the end of the listing. The root does hold entries for the bitmap, the
    // up-case table and the label, and none of them may appear as a file.
    EXPECT_STREQ(info.fname, "");
}

TEST_F(FatMount, UnlabelledVolumesReportAnEmptyLabel) {
    // An empty label makes make_fat_image leave out the -n option.
    use_image(make_fat_image(12, 360, 1, "", 0x1, {}));
    ASSERT_EQ(f_mount(&fs_, "", 1), FR_OK);
    // The buffer starts with text, so an empty string afterwards must have been written by
    // f_getlabel.
    char label[FAT_LABEL_BUF] = "junk";
    ASSERT_EQ(f_getlabel("", label, nullptr), FR_OK);
    EXPECT_STREQ(label, "");
}

}  // namespace
}  // namespace fat_test
