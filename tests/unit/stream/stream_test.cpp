// File streams over the storage service: seek rules, copy chunks, delete and insert.
#include <gtest/gtest.h>

#include <string>

#include "storage_test_support.h"
#include "stream/file_stream.h"
#include "stream/stream.h"
#include "stream/stream_i.h"
#include "../core/test_util.h"

using namespace storage_test;
using test::run_runtime;

namespace {

// Reads the Ram card's map rather than the stream, so it shows what has reached the card. A
// missing file makes at() throw.
std::string text_of(const std::string& path) {
    const auto& bytes = card().files.at(path);
    return std::string(bytes.begin(), bytes.end());
}

// Replaces the whole card, call logs and backend choice included, so further files or settings
// must be added after it. The path lacks the prefix: "/f" here is "/ext/f" to the service.
void ram_card_with(const std::string& path, const std::string& text) {
    card() = Card{};
    card().files[path] = std::vector<uint8_t>(text.begin(), text.end());
}

// Never creates the file, since it opens existing ones only. A failed open is reported but does
// not stop the test, and the caller frees the stream in either case.
Stream* open_stream(Storage* storage, const char* path, FS_AccessMode access = FSAM_READ_WRITE) {
    Stream* stream = file_stream_alloc(storage);
    EXPECT_TRUE(file_stream_open(stream, path, access, FSOM_OPEN_EXISTING));
    return stream;
}

} // namespace

TEST(FileStream, SeekRules) {
    ram_card_with("/f", "0123456789");
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        Stream* stream = open_stream(storage, "/ext/f");
        // From position `from`, the seek must return `result` and leave the stream at `at`. A
        // target outside the ten bytes fails yet still moves to the nearer end: 3 + 11 from the
        // start ends at 10, and 3 - 4 from the current position ends at 0. The type value 3 fails
        // as well and leaves the position at 0, not at 5.
        struct Case {
            size_t from;
            int32_t offset;
            int type;
            bool result;
            size_t at;
        } cases[] = {
            {3, 4, StreamOffsetFromStart, true, 4},   {3, 0, StreamOffsetFromEnd, true, 10},
            {3, 1, StreamOffsetFromEnd, false, 10},   {3, -4, StreamOffsetFromEnd, true, 6},
            {3, -4, StreamOffsetFromCurrent, false, 0}, {3, -3, StreamOffsetFromCurrent, true, 0},
            {3, 2, StreamOffsetFromCurrent, true, 5}, {7, -2, StreamOffsetFromCurrent, true, 5},
            {3, 11, StreamOffsetFromStart, false, 10}, {3, -1, StreamOffsetFromStart, false, 0},
            {3, 10, StreamOffsetFromStart, true, 10}, {5, 0, 3, false, 0},
            {5, -11, StreamOffsetFromEnd, false, 0},
        };
        for(const Case& c : cases) {
            // Sets the starting point afresh, so a case does not depend on where the one before it
            // stopped.
            ASSERT_TRUE(stream_seek(stream, static_cast<int32_t>(c.from), StreamOffsetFromStart));
            EXPECT_EQ(stream_seek(stream, c.offset, static_cast<StreamOffset>(c.type)), c.result)
                << c.from << " " << c.offset << " " << c.type;
            EXPECT_EQ(stream_tell(stream), c.at) << c.from << " " << c.offset << " " << c.type;
        }
        // Position 10 equals the size: a valid place to seek to, and already the end of the file.
        EXPECT_TRUE(stream_seek(stream, 10, StreamOffsetFromStart));
        EXPECT_TRUE(stream_eof(stream));
        stream_free(stream);
    });
    EXPECT_RUN_OK(run);
}

// Takes one pair of streams through copying, a short source, cleaning and reuse; the later steps
// work on the file the earlier ones left.
TEST(FileStream, ReadWriteCleanCopy) {
    card() = Card{};
    card().files["/src"] = pattern(1300, 9);
    card().files["/empty"] = {};
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        Stream* empty = open_stream(storage, "/ext/empty");
        EXPECT_TRUE(stream_rewind(empty));
        EXPECT_EQ(stream_size(empty), 0u);
        EXPECT_TRUE(stream_eof(empty));

        Stream* src = open_stream(storage, "/ext/src", FSAM_READ);
        // Drops counts logged so far, so the lists below hold just the traffic of the copy.
        card().read_sizes.clear();
        card().write_sizes.clear();
        EXPECT_EQ(stream_copy(src, empty, 1300), 1300u);
        // 1300 bytes split into 512 + 512 + 276, and the writes must follow the reads chunk for
        // chunk.
        EXPECT_EQ(card().read_sizes, (std::vector<uint16_t>{512, 512, 276}));
        EXPECT_EQ(card().write_sizes, (std::vector<uint16_t>{512, 512, 276}));
        EXPECT_EQ(card().files["/empty"], card().files["/src"]);
        // Copy stops at the end of the source.
        EXPECT_TRUE(stream_rewind(src));
        EXPECT_TRUE(stream_seek(src, 1000, StreamOffsetFromStart));
        // From 1000 just 300 bytes remain, less than the 512 asked for. The short chunk does not
        // count, so the result is 0 and not 300.
        EXPECT_EQ(stream_copy(src, empty, 512), 0u);

        stream_clean(empty);
        EXPECT_EQ(stream_size(empty), 0u);
        EXPECT_EQ(stream_write(empty, reinterpret_cast<const uint8_t*>("abc"), 3), 3u);
        EXPECT_TRUE(stream_rewind(empty));
        // Four zeroed bytes take the three that are read and leave a terminator for the string
        // comparison. Asking for 4 also shows that a read stops at the end of the file.
        uint8_t back[4] = {};
        EXPECT_EQ(stream_read(empty, back, 4), 3u);
        EXPECT_STREQ(reinterpret_cast<char*>(back), "abc");
        stream_free(src);
        stream_free(empty);
        // Freeing a stream must also close its file; a leaked handle would leave this count above
        // 0.
        EXPECT_EQ(storage_open_files_count(&storage->storage[ST_EXT]), 0u);
    });
    EXPECT_RUN_OK(run);
}

namespace {
// One edit of "0123456789": where it starts, how much goes, what comes in, and the text and
// position expected afterwards.
struct Edit {
    const char* name;
    size_t position;
    size_t delete_size;
    const char* insert; // null: no callback
    bool result;
    const char* after;
    size_t at;
};

// Writes at the position the edit has reached. A partial write returns false, which tells the
// caller that the insertion failed.
bool insert_text(Stream* stream, const void* context) {
    const char* text = static_cast<const char*>(context);
    size_t n = strlen(text);
    return stream_write(stream, reinterpret_cast<const uint8_t*>(text), n) == n;
}
bool refuse(Stream*, const void*) {
    return false;
}
} // namespace

TEST(FileStream, DeleteAndInsert) {
    // "replace" drops 234 at position 2 and writes XY, giving 01XY56789 and ending at 2 + 2 = 4.
    // The position always ends behind the inserted text, or stays put when there is none. Deleting
    // 100 bytes from 8 removes the two that exist and still succeeds; at the end there is nothing
    // to delete, so the text is appended.
    static const Edit edits[] = {
        {"replace", 2, 3, "XY", true, "01XY56789", 4},
        {"insert", 4, 0, "abc", true, "0123abc456789", 7},
        {"delete", 0, 4, nullptr, true, "456789", 0},
        {"past end", 8, 100, "Z", true, "01234567Z", 9},
        {"at end", 10, 1, "!", true, "0123456789!", 11},
        {"grow", 1, 1, "----------", true, "0----------23456789", 11},
    };
    for(const Edit& e : edits) {
        ram_card_with("/f", "0123456789");
        // The lambda below captures nothing, so the case reaches it through this static. It is
        // assigned separately because a static initialiser would run for the first case only.
        static const Edit* current;
        current = &e;
        auto run = run_runtime([] {
            Storage* storage = start_storage();
            Stream* stream = open_stream(storage, "/ext/f");
            ASSERT_TRUE(stream_seek(stream, static_cast<int32_t>(current->position), StreamOffsetFromStart));
            EXPECT_EQ(stream_delete_and_insert(stream, current->delete_size, current->insert ? insert_text : nullptr,
                                               current->insert),
                      current->result);
            EXPECT_EQ(text_of("/f"), current->after);
            EXPECT_EQ(stream_tell(stream), current->at);
            stream_free(stream);
            // The scratch file is gone again.
            EXPECT_EQ(card().files.size(), 1u);
        });
        EXPECT_RUN_OK(run) << e.name;
    }
}

// Checks two ways to fail: a callback that refuses after the edit has begun, and a card that
// cannot be written at all.
TEST(FileStream, DeleteAndInsertFailures) {
    ram_card_with("/f", "0123456789");
    // A user's file that happens to have the scratch name; its content must survive the edit.
    card().files["/.scratch.pad"] = {'k'};
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        Stream* stream = open_stream(storage, "/ext/f");
        ASSERT_TRUE(stream_seek(stream, 3, StreamOffsetFromStart));
        // A failing callback leaves the file as it was; an existing scratch name is avoided.
        card().calls.clear();
        EXPECT_FALSE(stream_delete_and_insert(stream, 2, refuse, nullptr));
        EXPECT_EQ(text_of("/f"), "0123456789");
        EXPECT_EQ(text_of("/.scratch.pad"), "k");
        bool used_second_name = false;
        // With the first name taken, the scratch file gets a number before the extension. The call
        // log is the place to see this, as the file itself is gone by the time the edit returns.
        for(auto& c : card().calls) used_second_name = used_second_name || c == "open /.scratch1.pad";
        EXPECT_TRUE(used_second_name);
        EXPECT_EQ(card().files.count("/.scratch1.pad"), 0u);
        stream_free(stream);
    });
    EXPECT_RUN_OK(run);

    // The read-only card cannot hold a scratch file: false, the stream untouched.
    card() = Card{};
    card().backend = Backend::Fat;
    // Built before the run starts, so the service finds a finished image when it mounts the card.
    card().image = make_fat_image(16, {}, {{"/f", {'a', 'b', 'c'}}});
    run = run_runtime([] {
        Storage* storage = start_storage();
        Stream* stream = open_stream(storage, "/ext/f", FSAM_READ);
        ASSERT_TRUE(stream_seek(stream, 1, StreamOffsetFromStart));
        EXPECT_FALSE(stream_delete_and_insert(stream, 1, insert_text, "x"));
        EXPECT_EQ(stream_tell(stream), 1u);
        uint8_t rest[3] = {};
        // Two bytes, b and c, remain after position 1, so asking for 3 returns 2. This shows that
        // the stream is still readable after the failed edit.
        EXPECT_EQ(stream_read(stream, rest, 3), 2u);
        EXPECT_EQ(rest[0], 'b');
        stream_free(stream);
    });
    EXPECT_RUN_OK(run);
}

// A failed check ends the child process, so each misuse needs a run of its own.
TEST(FileStream, Misuse) {
    card() = Card{};
    expect_crash(run_runtime([] { stream_tell(nullptr); }), "tovi_check failed");
    expect_crash(run_runtime([] { file_stream_alloc(nullptr); }), "tovi_check failed");
    expect_crash(run_runtime([] {
        Storage* storage = start_storage();
        StreamVTable other = {};
        // A stream with a different vtable must be refused by the check, not treated as a file
        // stream.
        Stream foreign = {&other};
        (void)storage;
        file_stream_open(&foreign, "/ext/f", FSAM_READ, FSOM_OPEN_EXISTING);
    }), "tovi_check failed");
}
