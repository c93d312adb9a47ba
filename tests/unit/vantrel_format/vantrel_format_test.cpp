// The key-value reader over file streams: header, key search rules, tokens, line ends.
#include <gtest/gtest.h>

#include <string>

#include "storage_test_support.h"
#include "vantrel_format.h"
#include "vantrel_format_stream.h"
#include "stream/file_stream.h"
#include "../core/test_util.h"

using namespace storage_test;
using test::run_runtime;

namespace {

// Each test runs its reads on one file, "/ext/f".
void file_with(const std::string& text) {
    // Replacing the card drops the files of earlier tests. The card stores the path without the
    // "/ext" prefix under which the reader opens it.
    card() = Card{};
    card().files["/f"] = std::vector<uint8_t>(text.begin(), text.end());
}

// The caller owns the result and frees it with vantrel_format_free. A failed open is recorded as a
// test failure, but the reader is still returned.
VantrelFormat* open_file(Storage* storage) {
    VantrelFormat* vf = vantrel_format_file_alloc(storage);
    EXPECT_TRUE(vantrel_format_file_open_existing(vf, "/ext/f"));
    return vf;
}

template <typename Body> void with_file(const std::string& text, Body body) {
    file_with(text);
    // The body given to run_runtime captures nothing, so it finds the caller's body through this
    // static pointer. The pointer stays valid because `body` is a parameter of this call and the
    // run ends before the call returns.
    static Body* current;
    current = &body;
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        VantrelFormat* vf = open_file(storage);
        (*current)(vf);
        vantrel_format_free(vf);
        // Freeing the reader must also close its file, so no open file may remain on the external
        // storage.
        EXPECT_EQ(storage_open_files_count(&storage->storage[ST_EXT]), 0u);
    });
    EXPECT_RUN_OK(run) << text;
}

// Copies the text out and frees the ToviString before returning. After a failed read the returned
// text has no fixed meaning, so callers look at `ok` first.
std::string read_string(VantrelFormat* vf, const char* key, bool* ok) {
    ToviString* s = tovi_string_alloc();
    *ok = vantrel_format_read_string(vf, key, s);
    std::string out = tovi_string_get_cstr(s);
    tovi_string_free(s);
    return out;
}

} // namespace

TEST(VantrelFormat, HeaderWithEitherLineEnd) {
    // Covers line feed, carriage return with line feed, and a last line without an end. In the
    // second text the carriage return must not become part of the type.
    for(const char* text : {"Filetype: X\nVersion: 2\n", "Filetype: X\r\nVersion: 2\r\n", "Filetype: X\nVersion: 2"}) {
        with_file(text, [](VantrelFormat* vf) {
            ToviString* type = tovi_string_alloc();
            uint32_t version = 0;
            EXPECT_TRUE(vantrel_format_read_header(vf, type, &version));
            EXPECT_STREQ(tovi_string_get_cstr(type), "X");
            EXPECT_EQ(version, 2u);
            tovi_string_free(type);
        });
    }
    // Version is not looked for when Filetype is missing.
    with_file("Version: 2\n", [](VantrelFormat* vf) {
        ToviString* type = tovi_string_alloc();
        // A marker different from the 2 in the file: it must still be there after the failed call,
        // so the output is left untouched.
        uint32_t version = 77;
        EXPECT_FALSE(vantrel_format_read_header(vf, type, &version));
        EXPECT_EQ(version, 77u);
        tovi_string_free(type);
    });
}

// A key starts at the beginning of its line and must match exactly, including case and spaces. A
// '#' in first place hides the line, but inside a key it is an ordinary character. Carriage
// returns are dropped even within a key. One character after the colon is skipped whatever it is,
// so "Key:value" gives "alue", and "Key:" with a line feed gives the text of the next line.
// Trailing spaces stay in the value.
TEST(VantrelFormat, KeySearch) {
    struct Case {
        const char* text;
        const char* key;
        // The result of the whole read, not just of the search: "Key: " with nothing after it
        // gives false although the key is there.
        bool found;
        const char* value;
    } cases[] = {
        {" Version: 2\n", "Version", false, ""},
        {" Version: 2\n", " Version", true, "2"},
        {"version: 2\n", "Version", false, ""},
        {"#Version: 3\nVersion: 4\n", "Version", true, "4"},
        {"#Version: 3\n", "Version", false, ""},
        {"A#B: 1\n", "A#B", true, "1"},
        {":Version: 3\nVersion: 5\n", "Version", true, "5"},
        {"no colon here\nKey: v\n", "Key", true, "v"},
        {"Other: Key: 1\nKey: 2\n", "Key", true, "2"},
        {"Ke\ry: v\r\n", "Key", true, "v"},
        {"Key:value\n", "Key", true, "alue"},
        {"Key: \nNext: 1\n", "Key", false, ""},
        {"Key:\nvalue\n", "Key", true, "value"},
        {"Key: a b  \n", "Key", true, "a b  "},
        {"Key: \r\r\n", "Key", false, ""},
        {"Key: x", "Key", true, "x"},
        {"Key:", "Key", false, ""},
        {"", "Key", false, ""},
        {"Key with spaces : v\n", "Key with spaces ", true, "v"},
        // Keys longer than one read chunk, and a value across chunks.
        {"Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa: 1\nBbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb: "
         "0123456789012345678901234567890123456789\n",
         "Bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", true, "0123456789012345678901234567890123456789"},
    };
    for(const Case& c : cases) {
        static const Case* current;
        current = &c;
        with_file(c.text, [](VantrelFormat* vf) {
            bool ok = false;
            std::string value = read_string(vf, current->key, &ok);
            EXPECT_EQ(ok, current->found) << current->text;
            if(current->found) EXPECT_EQ(value, current->value) << current->text;
        });
    }
}

TEST(VantrelFormat, SearchIsForwardOnly) {
    with_file("A: 1\nB: 2\nC: 3\n", [](VantrelFormat* vf) {
        uint32_t v = 0;
        EXPECT_TRUE(vantrel_format_read_uint32(vf, "B", &v, 1));
        EXPECT_EQ(v, 2u);
        EXPECT_FALSE(vantrel_format_read_uint32(vf, "A", &v, 1));
        // C lies after B, but the failed search for A has already run to the end of the file. A
        // missing key therefore costs all the keys after the current place.
        EXPECT_FALSE(vantrel_format_read_uint32(vf, "C", &v, 1));
    });
    // Keys in file order, each read leaving the stream on its line's end.
    with_file("Filetype: U\nVersion: 1\nList: 1 2 3\nHex: 0a 0B\nName: n\n", [](VantrelFormat* vf) {
        uint32_t list[3];
        uint8_t hex[2];
        bool ok;
        EXPECT_EQ(read_string(vf, "Filetype", &ok), "U");
        EXPECT_TRUE(vantrel_format_read_uint32(vf, "Version", list, 1));
        EXPECT_TRUE(vantrel_format_read_uint32(vf, "List", list, 3));
        EXPECT_EQ(list[2], 3u);
        EXPECT_TRUE(vantrel_format_read_hex(vf, "Hex", hex, 2));
        EXPECT_EQ(hex[1], 0x0B);
        EXPECT_EQ(read_string(vf, "Name", &ok), "n");
    });
}

TEST(VantrelFormat, HexTokens) {
    struct Case {
        const char* line;
        uint16_t count;
        bool ok;
        // The expected buffer, including the zeros it started with. Bytes before a bad token stay
        // stored and reading stops there: "01 2 ff 3C" leaves 01 and three zeros, since a single
        // digit is no byte. Tokens beyond the count are ignored, as are characters after the first
        // two digits, and a count of 0 succeeds without reading.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"01 A2 ff 3C", 4, true, {0x01, 0xA2, 0xFF, 0x3C}},
        {"01 A2 ff", 4, false, {0x01, 0xA2, 0xFF, 0x00}},
        {"01 A2 ff 3C 55", 4, true, {0x01, 0xA2, 0xFF, 0x3C}},
        {"01\tA2 \t ff\r 3Czz", 4, true, {0x01, 0xA2, 0xFF, 0x3C}},
        {"01 2 ff 3C", 4, false, {0x01, 0x00, 0x00, 0x00}},
        {"01 g2 ff 3C", 4, false, {0x01, 0x00, 0x00, 0x00}},
        {"  ", 1, false, {0x00}},
        {"", 0, true, {}},
    };
    for(const Case& c : cases) {
        static const Case* current;
        current = &c;
        with_file(std::string("Data: ") + c.line + "\nNext: 1\n", [](VantrelFormat* vf) {
            uint8_t bytes[4] = {};
            EXPECT_EQ(vantrel_format_read_hex(vf, "Data", bytes, current->count), current->ok) << current->line;
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + current->bytes.size()), current->bytes) << current->line;
        });
    }
}

// A number takes the leading digits of its token, so "12abc" gives 12, and a token without any
// fails. 4294967295 is the largest value accepted; one more is refused rather than wrapped to 0,
// and so is a negative number.
TEST(VantrelFormat, NumberTokens) {
    struct Case {
        const char* line;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"42", true, 42}, {"4294967295", true, 4294967295u}, {"4294967296", false, 0}, {"-1", false, 0},
        {"+7", true, 7},  {"12abc", true, 12},               {"abc", false, 0},        {"0x1F", true, 1},
        {"007", true, 7},
    };
    for(const Case& c : cases) {
        static const Case* current;
        current = &c;
        with_file(std::string("N: ") + c.line + "\n", [](VantrelFormat* vf) {
            uint32_t v = 0;
            EXPECT_EQ(vantrel_format_read_uint32(vf, "N", &v, 1), current->ok) << current->line;
            if(current->ok) EXPECT_EQ(v, current->value) << current->line;
        });
    }
}

TEST(VantrelFormat, OtherTypesThroughTheStreamReader) {
    file_with("I: -2147483648 2147483647 -5\nU64: 0123456789ABCDEF fedcba9876543210 0123\nB: TRUE yes true\n");
    auto run = run_runtime([] {
        Storage* storage = start_storage();
        Stream* stream = file_stream_alloc(storage);
        ASSERT_TRUE(file_stream_open(stream, "/ext/f", FSAM_READ, FSOM_OPEN_EXISTING));
        int32_t ints[3];
        EXPECT_TRUE(vantrel_format_stream_read_value_line(stream, "I", VantrelStreamValueInt32, ints, 3, false));
        EXPECT_EQ(ints[0], INT32_MIN);
        EXPECT_EQ(ints[1], INT32_MAX);
        EXPECT_EQ(ints[2], -5);
        uint64_t wide[3] = {};
        // The third token has 4 digits instead of 16, so the call fails, yet the two values before
        // it are already stored. The stream is still ahead of the next line, which is why B is
        // found below.
        EXPECT_FALSE(vantrel_format_stream_read_value_line(stream, "U64", VantrelStreamValueHexUint64, wide, 3, false));
        EXPECT_EQ(wide[0], 0x0123456789ABCDEFull);
        EXPECT_EQ(wide[1], 0xFEDCBA9876543210ull);
        bool flags[3];
        EXPECT_TRUE(vantrel_format_stream_read_value_line(stream, "B", VantrelStreamValueBool, flags, 3, false));
        EXPECT_TRUE(flags[0]);
        // "yes" counts as false without failing the read, while "true" is accepted in either case.
        EXPECT_FALSE(flags[1]);
        EXPECT_TRUE(flags[2]);
        // Strict mode stops at the first key that differs.
        EXPECT_TRUE(stream_rewind(stream));
        EXPECT_FALSE(vantrel_format_stream_seek_to_key(stream, "B", true));
        EXPECT_TRUE(stream_rewind(stream));
        EXPECT_TRUE(vantrel_format_stream_seek_to_key(stream, "I", true));
        ToviString* token = tovi_string_alloc();
        bool last = false;
        EXPECT_TRUE(vantrel_format_stream_read_value(stream, token, &last));
        EXPECT_STREQ(tovi_string_get_cstr(token), "-2147483648");
        // One token has been taken and two more follow on the line, so it is not the last.
        EXPECT_FALSE(last);
        tovi_string_free(token);
        stream_free(stream);
    });
    EXPECT_RUN_OK(run);
    // This stream has no file opened, so the expected message has to come from a check of the
    // value type made before any key is found.
    expect_crash(run_runtime([] {
        Storage* storage = start_storage();
        Stream* stream = file_stream_alloc(storage);
        float f;
        vantrel_format_stream_read_value_line(stream, "F", VantrelStreamValueFloat, &f, 1, false);
    }), "Unknown VF type");
    // A null reader stops the program in a check instead of returning false.
    expect_crash(run_runtime([] { vantrel_format_read_string(nullptr, "A", nullptr); }), "tovi_check failed");
}
