// Toolbox routines: CRC-32 against zlib, hex and integer parsing, float compare, paths,
// and the file checksum with its progress through the storage service.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <string>

#include "crc32_calc.h"
#include "float_tools.h"
#include "hex.h"
#include "path.h"
#include "storage_test_support.h"
#include "strint.h"
#include "../core/test_util.h"

using namespace storage_test;
using test::run_runtime;

TEST(Crc32, MatchesZlibAndContinues) {
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    // The returned checksum goes back in as the seed, so two chunks give the value of one run; the
    // caller does no inversion between them.
    EXPECT_EQ(crc32_calc_buffer(crc32_calc_buffer(0, "1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, "", 0), 0u);
    for(size_t size : {1u, 7u, 512u, 4099u}) {
        std::vector<uint8_t> data = pattern(size, static_cast<uint32_t>(size));
        uLong expected = crc32(0L, data.data(), static_cast<uInt>(data.size()));
        EXPECT_EQ(crc32_calc_buffer(0, data.data(), data.size()), expected) << size;
        // A third makes the split uneven: size 1 gives an empty first part and one byte after it,
        // 4099 gives 1366 and 2733.
        size_t half = size / 3;
        EXPECT_EQ(crc32_calc_buffer(crc32_calc_buffer(0, data.data(), half), data.data() + half, size - half), expected);
    }
}

TEST(Hex, Digits) {
    uint8_t v = 0x55;
    // These are the characters just outside the digit and letter ranges, such as '/' and ':'
    // around 0-9. The explicit length 10 keeps the embedded zero, which a plain C string would
    // drop.
    for(char c : std::string("gG/:@`xz \0", 10)) {
        EXPECT_FALSE(hex_char_to_hex_nibble(c, &v)) << int(c);
        EXPECT_EQ(v, 0x55);
    }
    EXPECT_TRUE(hex_char_to_hex_nibble('f', &v));
    EXPECT_EQ(v, 15);
    EXPECT_TRUE(hex_char_to_uint8('A', '9', &v));
    EXPECT_EQ(v, 0xA9);
    // The first digit is valid here, yet a bad second one must leave the output as it was.
    v = 0x11;
    EXPECT_FALSE(hex_char_to_uint8('A', 'x', &v));
    EXPECT_EQ(v, 0x11);

    uint64_t value = 0;
    EXPECT_TRUE(hex_chars_to_uint64("0123456789ABCDEF", &value));
    EXPECT_EQ(value, 0x0123456789ABCDEFull);
    // Presetting all ones shows which bytes a failed parse touched. Bytes are stored from the most
    // significant down, so "01" lands on top and the rest stays 0xFF: unlike the nibble functions,
    // a failure here leaves a partial result.
    value = 0xFFFFFFFFFFFFFFFFull;
    EXPECT_FALSE(hex_chars_to_uint64("01zz", &value));
    EXPECT_EQ(value, 0x01FFFFFFFFFFFFFFull);
    value = 0;
    EXPECT_FALSE(hex_chars_to_uint64("0102", &value)); // stops at the terminating zero
    EXPECT_EQ(value, 0x0102000000000000ull);
}

TEST(Strint, Uint32) {
    struct Case {
        const char* text;
        // Base 0 takes the base from the prefix: "017" is octal 15, and "08" stops after the zero
        // because 8 is no octal digit. An explicit base still skips a prefix: "0x1F" in base 10
        // passes over "0x", reads 1 and stops at F, offset 3.
        uint8_t base;
        StrintParseError error;
        // Compared on success only; the zeros in the error rows are fillers.
        uint32_t value;
        int end; // offset of the end pointer
    } cases[] = {
        {"  42abc", 0, StrintParseNoError, 42, 4},
        {"-1", 0, StrintParseSignError, 0, 0},
        {"4294967295", 0, StrintParseNoError, 4294967295u, 10},
        {"4294967296", 0, StrintParseOverflowError, 0, 0},
        {"99999999999", 10, StrintParseOverflowError, 0, 0},
        {"0", 0, StrintParseNoError, 0, 1},
        {"08", 0, StrintParseNoError, 0, 1},
        {"017", 0, StrintParseNoError, 15, 3},
        {"abc", 0, StrintParseAbsentError, 0, 0},
        {"", 0, StrintParseAbsentError, 0, 0},
        {"0x1F", 10, StrintParseNoError, 1, 3},
        {"0x1F", 0, StrintParseNoError, 31, 4},
        {"0XfF", 16, StrintParseNoError, 255, 4},
        {"0b101", 0, StrintParseNoError, 5, 5},
        {"0x", 0, StrintParseAbsentError, 0, 0},
        {"\t\n\v\f\r 7", 0, StrintParseNoError, 7, 7},
        {"+12", 10, StrintParseNoError, 12, 3},
        {"zz", 36, StrintParseNoError, 1295, 2},
        {"0xFFFFFFFF", 0, StrintParseNoError, 0xFFFFFFFFu, 10},
        {"0x100000000", 0, StrintParseOverflowError, 0, 0},
    };
    for(const Case& c : cases) {
        // A value no row expects, so an error that still writes to the output shows up.
        uint32_t value = 12345;
        char* end = nullptr;
        EXPECT_EQ(strint_to_uint32(c.text, &end, &value, c.base), c.error) << c.text;
        if(c.error == StrintParseNoError) {
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_EQ(end - c.text, c.end) << c.text;
        } else {
            EXPECT_EQ(value, 12345u) << c.text;
            EXPECT_EQ(end, nullptr) << c.text;
        }
    }
    // Both outputs are optional.
    EXPECT_EQ(strint_to_uint32("5", nullptr, nullptr, 10), StrintParseNoError);
}

TEST(Strint, Int32) {
    struct Case {
        const char* text;
        // The limits are uneven: 2147483648 fits only with a minus. A second sign is a sign error,
        // while a blank after the sign counts as missing digits, since blanks are skipped only
        // before it.
        StrintParseError error;
        int32_t value;
    } cases[] = {
        {"-2147483648", StrintParseNoError, INT32_MIN}, {"2147483647", StrintParseNoError, INT32_MAX},
        {"2147483648", StrintParseOverflowError, 0},    {"-2147483649", StrintParseOverflowError, 0},
        {"--5", StrintParseSignError, 0},               {"+-5", StrintParseSignError, 0},
        {"-0x10", StrintParseNoError, -16},             {"- 5", StrintParseAbsentError, 0},
    };
    for(const Case& c : cases) {
        int32_t value = 99;
        EXPECT_EQ(strint_to_int32(c.text, nullptr, &value, 0), c.error) << c.text;
        EXPECT_EQ(value, c.error == StrintParseNoError ? c.value : 99) << c.text;
    }
}

TEST(FloatTools, RelativeEpsilon) {
    EXPECT_TRUE(float_is_equal(1.0f, 1.0000001f));
    EXPECT_FALSE(float_is_equal(1.0f, 1.0001f));
    // The tolerance scales with the operands, so next to zero even a tiny difference is too large.
    EXPECT_FALSE(float_is_equal(0.0f, 1e-30f));
    EXPECT_TRUE(float_is_equal(0.0f, -0.0f));
    // Neighbouring floats at 1e30 differ by 2^76, about 0.63 of FLT_EPSILON relative to the value,
    // and pass; two steps make about 1.27 and fail. The pair pins the tolerance from both sides.
    EXPECT_TRUE(float_is_equal(1e30f, nextafterf(1e30f, 2e30f)));
    EXPECT_FALSE(float_is_equal(1e30f, nextafterf(nextafterf(1e30f, 2e30f), 2e30f)));
    EXPECT_FALSE(float_is_equal(-1.0f, 1.0f));
    // Nothing equals a NaN, in either place; infinities are not near each other either.
    EXPECT_FALSE(float_is_equal(NAN, 1.0f));
    EXPECT_FALSE(float_is_equal(1.0f, NAN));
    EXPECT_FALSE(float_is_equal(NAN, NAN));
    // A shortcut through == would turn this true.
    EXPECT_FALSE(float_is_equal(INFINITY, INFINITY));
}

TEST(Path, DirnameAndAppend) {
    auto run = run_runtime([] {
        // Outer blanks go first, then trailing slashes, then the last component with one slash
        // before it. "/ext//x//" becomes "/ext//x" and then "/ext/", keeping the other slash of
        // the pair. A name with no slash comes back whole.
        const char* dirnames[][2] = {
            {"/ext/a/b.txt", "/ext/a"}, {"/ext/a/", "/ext"}, {"/file", ""},          {"name", "name"},
            {"  /ext/a/b/ \t", "/ext/a"}, {"/", ""},          {"\r\n/ext//x//", "/ext/"},
        };
        ToviString* out = tovi_string_alloc();
        for(auto& d : dirnames) {
            path_extract_dirname(d[0], out);
            EXPECT_STREQ(tovi_string_get_cstr(out), d[1]) << d[0];
        }
        // Exactly one slash ends up at the joint, whatever either side brings, and it is added
        // even for an empty suffix.
        const char* appends[][3] = {
            {"/ext/", "/update/", "/ext/update"}, {"/ext", "", "/ext/"},     {"/ext ", " a/b ", "/ext/a/b"},
            {"", "x", "/x"},                      {"/ext//", "//y//", "/ext/y"},
        };
        for(auto& a : appends) {
            tovi_string_set_str(out, a[0]);
            path_append(out, a[1]);
            EXPECT_STREQ(tovi_string_get_cstr(out), a[2]) << a[0] << "+" << a[1];
            // The string still holds the result of path_append, so path_concat has to replace the
            // content, not extend it.
            path_concat(a[0], a[1], out);
            EXPECT_STREQ(tovi_string_get_cstr(out), a[2]) << a[0] << "+" << a[1];
        }
        tovi_string_free(out);
    });
    EXPECT_RUN_OK(run);
    expect_crash(run_runtime([] { path_append(nullptr, "x"); }), "tovi_check failed");
}

namespace {
// Filled and compared inside the child process, so the parent's copy stays empty.
std::vector<int> progress;
void on_progress(uint8_t percent, void* context) {
    EXPECT_EQ(context, &progress);
    progress.push_back(percent);
}
} // namespace

TEST(Crc32, FileWithProgress) {
    struct Case {
        size_t size;
        // One report per full 512 bytes, rounded down: for 1300 bytes 512 gives 39 and 1024 gives
        // 78, and the last 276 bytes report nothing. A file under 512 bytes therefore has no
        // reports.
        std::vector<int> progress;
    } cases[] = {{1300, {39, 78}}, {1024, {50, 100}}, {0, {}}, {100, {}}};
    for(const Case& c : cases) {
        card() = Card{};
        // The double's paths leave out the storage prefix; the service opens this file as
        // "/ext/f". It must be in place before the child starts the service.
        card().files["/f"] = pattern(c.size, 5);
        // Being static, it can be used in the lambda without a capture.
        static const Case* current;
        current = &c;
        auto run = run_runtime([] {
            Storage* storage = start_storage();
            File* file = storage_file_alloc(storage);
            ASSERT_TRUE(storage_file_open(file, "/ext/f", FSAM_READ, FSOM_OPEN_EXISTING));
            char skip[3];
            storage_file_read(file, skip, 3); // the checksum starts from the beginning anyway
            progress.clear();
            const auto& bytes = card().files["/f"];
            EXPECT_EQ(crc32_calc_file(file, on_progress, &progress), crc32(0L, bytes.data(), bytes.size()));
            EXPECT_EQ(progress, current->progress);
            // The previous run left the file at its end, so this also needs the rewind. Progress
            // is optional.
            EXPECT_EQ(crc32_calc_file(file, nullptr, nullptr), crc32(0L, bytes.data(), bytes.size()));
            storage_file_free(file);
        });
        EXPECT_RUN_OK(run) << c.size;
    }
    card() = Card{};
    expect_crash(run_runtime([] {
        Storage* storage = start_storage();
        // Allocated but never opened: the checksum stops on a failed check instead of returning a
        // value.
        File* closed = storage_file_alloc(storage);
        crc32_calc_file(closed, nullptr, nullptr);
    }), "tovi_check failed");
}
