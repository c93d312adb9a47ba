// The client API: chunked transfers, directory reads, waiting opens, free names.
#include <gtest/gtest.h>

#include "core/kernel.h"
#include "core/thread.h"
#include "storage_test_support.h"
#include "../core/test_util.h"

using namespace storage_test;
using test::run_runtime;

TEST(StorageApi, LargeReadsAreSplitAndStopAtTheEnd) {
    // Static so that the body can compare against it without a capture. 150000 bytes are more than
    // two full chunks of 65535.
    static std::vector<uint8_t> data = pattern(150000, 7);
    // The card is reset and filled before the run starts, because the service is to find it ready
    // when it comes up.
    card() = Card{};
    card().backend = Backend::Fat;
    card().image = make_fat_image(16, {}, {{"/big.bin", data}});
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING));
        std::vector<uint8_t> got(100000);
        EXPECT_EQ(storage_file_read(file, got.data(), got.size()), 100000u);
        // One request carries its length in 16 bits, so 100000 bytes go out as 65535 and the
        // remaining 34465.
        EXPECT_EQ(card().read_sizes, (std::vector<uint16_t>{65535, 34465}));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));

        card().read_sizes.clear();
        EXPECT_EQ(storage_file_read(file, got.data(), got.size()), 50000u);
        // 50000 bytes are left. The first chunk asks for 65535 and comes back short, which ends
        // the read; the second chunk of 34465 is not sent.
        EXPECT_EQ(card().read_sizes, (std::vector<uint16_t>{65535}));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 50000, data.begin() + 100000));
        EXPECT_TRUE(storage_file_eof(file));
        EXPECT_EQ(storage_file_tell(file), 150000u);

        card().read_sizes.clear();
        // A read of zero bytes returns before any request reaches the card, as the empty list on
        // the next line shows.
        EXPECT_EQ(storage_file_read(file, got.data(), 0), 0u);
        EXPECT_TRUE(card().read_sizes.empty());
        // Seeks clamp at the end; a relative seek moves forward only.
        EXPECT_TRUE(storage_file_seek(file, 10, true));
        // Read as a signed number, 0xFFFFFFF0 would be -16 and move back from position 10. It
        // counts as unsigned, so the target lies far past the end and is cut to 150000.
        EXPECT_TRUE(storage_file_seek(file, 0xFFFFFFF0u, false));
        EXPECT_EQ(storage_file_tell(file), 150000u);
        EXPECT_TRUE(storage_file_seek(file, 200000, true));
        EXPECT_EQ(storage_file_tell(file), 150000u);
        // Writing on the read-only card moves nothing; an empty write sends nothing.
        EXPECT_EQ(storage_file_write(file, got.data(), 0), 0u);
        // Covers the empty write above: it returned 0 without a request to the card.
        EXPECT_TRUE(card().write_sizes.empty());
        storage_file_free(file);
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageApi, DirectoryReads) {
    card() = Card{};
    card().backend = Backend::Fat;
    card().image = make_fat_image(32, {"/empty", "/d", "/d/sub"},
                                  {{"/d/A long name.txt", pattern(10, 3)}, {"/d/b", pattern(0, 4)}});
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        File* dir = storage_file_alloc(storage);
        ASSERT_TRUE(storage_dir_open(dir, "/ext/empty"));
        // The end of a directory shows as false together with FSE_NOT_EXIST, and an empty
        // directory is at its end at once. Both output pointers may be null.
        EXPECT_FALSE(storage_dir_read(dir, nullptr, nullptr, 0));
        EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
        EXPECT_TRUE(storage_dir_close(dir));

        // The trailing slash is accepted and opens the same directory as "/ext/d".
        ASSERT_TRUE(storage_dir_open(dir, "/ext/d/"));
        std::vector<std::string> names;
        FileInfo info;
        char name[8];
        // Two passes over one open handle; the rewind at the end of the first is what lets the
        // second see the same entries again.
        for(int pass = 0; pass < 2; pass++) {
            while(storage_dir_read(dir, &info, name, sizeof name)) {
                // Builds name, a slash for directories, and size. "A long name.txt" leaves 7
                // characters in the 8-byte buffer, including the second space, so with its size it
                // becomes "A long 10".
                names.push_back(std::string(name) + (file_info_is_dir(&info) ? "/" : "") + std::to_string(info.size));
            }
            EXPECT_TRUE(storage_dir_rewind(dir));
        }
        // Names are cut to the buffer, zero included.
        EXPECT_EQ(names, (std::vector<std::string>{"sub/0", "A long 10", "b0", "sub/0", "A long 10", "b0"}));
        // The directory is still open at this point. Freeing the handle closes it, which the count
        // of 0 on the next line confirms.
        storage_file_free(dir);
        EXPECT_EQ(storage_open_files_count(&storage->storage[ST_EXT]), 0u);
        // This call answers for files alone: an existing directory gives false, just like a
        // missing name.
        EXPECT_TRUE(storage_file_exists(storage, "/ext/d/b"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/d"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/nothing"));
        // The read-only card refuses changes.
        EXPECT_EQ(storage_common_mkdir(storage, "/ext/new"), FSE_NOT_READY);
        EXPECT_FALSE(storage_simply_remove(storage, "/ext/d/b"));
    });
    EXPECT_RUN_OK(run);
}

// One thread holds the file while a second tries to open it. The open does not fail but blocks
// until the holder closes.
TEST(StorageApi, OpenWaitsForTheOtherHandleToClose) {
    card() = Card{};
    card().files["/shared"] = {1};
    card().files["/other"] = {2};
    auto run = run_runtime([] {
        static Storage* storage = start_storage();
        static File* holder = storage_file_alloc(storage);
        // A second, unrelated open file, whose close gives the waiter a reason to wake up too
        // early.
        static File* other = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(holder, "/ext/shared", FSAM_READ, FSOM_OPEN_EXISTING));
        ASSERT_TRUE(storage_file_open(other, "/ext/other", FSAM_READ, FSOM_OPEN_EXISTING));
        // Zero means that the waiter is still inside its open; it stores the tick once the open
        // returns.
        static uint32_t opened_at = 0;
        static bool opened = false;
        ToviThread* waiter = tovi_thread_alloc_ex("Waiter", 2048, [](void*) -> int32_t {
            File* file = storage_file_alloc(storage);
            opened = storage_file_open(file, "/ext/shared", FSAM_READ, FSOM_OPEN_EXISTING);
            opened_at = tovi_get_tick();
            storage_file_free(file);
            return 0;
        }, nullptr);
        tovi_thread_start(waiter);
        uint32_t start = tovi_get_tick();
        tovi_delay_tick(100);
        EXPECT_EQ(opened_at, 0u);
        // Closing another file wakes the waiter, which tries again and waits on.
        storage_file_close(other);
        tovi_delay_tick(100);
        EXPECT_EQ(opened_at, 0u);
        storage_file_close(holder);
        tovi_thread_join(waiter);
        EXPECT_TRUE(opened);
        // Two delays of 100 ticks lie before the holder's close, and the waiter gets the file in
        // that same tick. An open that polled at intervals could come later.
        EXPECT_EQ(opened_at, start + 200);
        tovi_thread_free(waiter);
        storage_file_free(holder);
        storage_file_free(other);
    });
    EXPECT_RUN_OK(run);
}

// A name that is free is returned unchanged; otherwise numbers are appended until one is free or
// the result grows too long.
TEST(StorageApi, NextFreeFileName) {
    card() = Card{};
    card().dirs.insert("/logs");
    card().files["/logs/log.txt"] = {};
    card().files["/logs/log1.txt"] = {};
    card().files["/logs/other.txt"] = {};
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        struct Case {
            const char* name;
            uint8_t max_len;
            // log.txt and log1.txt exist, so "log" becomes "log2". That has 4 characters: it fits
            // limits of 10 and 4, but with a limit of 3 the plain name comes back although it is
            // taken.
            const char* expected;
        } cases[] = {{"log", 10, "log2"}, {"log", 3, "log"}, {"log", 4, "log2"}, {"new", 10, "new"}};
        ToviString* next = tovi_string_alloc();
        for(const Case& c : cases) {
            storage_get_next_filename(storage, "/ext/logs", c.name, ".txt", next, c.max_len);
            EXPECT_STREQ(tovi_string_get_cstr(next), c.expected) << c.name << " " << int(c.max_len);
        }
        tovi_string_free(next);
    });
    EXPECT_RUN_OK(run);
}

TEST(StorageApi, TimestampAndFsInfo) {
    card() = Card{};
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        uint32_t stamp = 123;
        // The card holds no file x. The timestamp belongs to the storage as a whole, so the path
        // serves just to pick the storage.
        EXPECT_EQ(storage_common_timestamp(storage, "/ext/x", &stamp), FSE_OK);
        EXPECT_EQ(stamp, storage_data_get_timestamp(&storage->storage[ST_EXT]));
        // Set again to a recognisable value, so that the check after the failing call can show
        // that the output was left untouched.
        stamp = 123;
        EXPECT_EQ(storage_common_timestamp(storage, "/any/x", &stamp), FSE_INVALID_NAME);
        EXPECT_EQ(stamp, 123u);
        uint64_t total = 0, free_space = 0;
        EXPECT_EQ(storage_common_fs_info(storage, "/ext", &total, &free_space), FSE_OK);
        EXPECT_EQ(total, 1u << 20);
    });
    EXPECT_RUN_OK(run);
}
