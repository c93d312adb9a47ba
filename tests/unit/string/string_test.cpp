/*
 * Tests ToviString against tables of inputs and expected results, covering formatting, trimming,
 * replacing, searching, comparing and cutting. Most groups pair a case struct with a parameterised
 * test: the test builds a string from the case, calls one operation and compares the full content.
 * Plain tests cover what a table cannot show: heap use, failed formatting, a string used as its
 * own source, and growth. The Str wrapper frees the string when a test leaves early, while strings
 * allocated directly are freed by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "core/memmgr_heap.h"
#include "core/string.h"
#include "device_run.h"

namespace {

// Owns a ToviString for the length of a test.
struct Str {
    ToviString* s;
    explicit Str(const char* text = "") : s(tovi_string_alloc_set_str(text)) {}
    ~Str() { tovi_string_free(s); }
    // Two copies would hold the same pointer and free it twice.
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;
    // Takes the length from the string's own size, so a wrong size shows up as a wrong text even
    // if the terminator is in place.
    std::string text() const { return {tovi_string_get_cstr(s), tovi_string_size(s)}; }
};

// Reduces a comparison result to -1, 0 or 1, so the tables need not fix its magnitude.
int sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(ToviString, FormattingResultAndTheInlineStorage) {
    // Heap use tells whether the text stayed inside the object.
    EXPECT_RUN_OK(test::run_in_child([] {
        // A FreeRTOS heap may set itself up on its first allocation; this pair gets that done
        // before the first free-size reading.
        vPortFree(pvPortMalloc(1));
        // Returns the drop in free heap while the string exists, and checks that freeing it gives
        // everything back.
        auto heap_cost = [](auto make) {
            size_t before = xPortGetFreeHeapSize();
            ToviString* s = make();
            size_t cost = before - xPortGetFreeHeapSize();
            tovi_string_free(s);
            EXPECT_EQ(xPortGetFreeHeapSize(), before);
            return cost;
        };
        // The cost of an empty string is the baseline: a text stored inside the object must cost
        // exactly this much.
        size_t object = heap_cost([] { return tovi_string_alloc(); });
        EXPECT_EQ(heap_cost([] { return tovi_string_alloc_printf("%d", 12345); }), object);
        // Six characters plus the terminator still fit inside the object; the seventh digit, in
        // the next check, needs a buffer of its own and raises the cost.
        EXPECT_EQ(heap_cost([] { return tovi_string_alloc_printf("%d", 123456); }), object);
        EXPECT_GT(heap_cost([] { return tovi_string_alloc_printf("%d", 1234567); }), object);

        ToviString* s = tovi_string_alloc();
        EXPECT_EQ(tovi_string_printf(s, "%d", 1234567), 7);
        EXPECT_STREQ(tovi_string_get_cstr(s), "1234567");
        EXPECT_EQ(tovi_string_size(s), 7u);
        // Back to the inline minimum: the heap buffer is gone.
        tovi_string_reset(s);
        EXPECT_TRUE(tovi_string_empty(s));
        EXPECT_STREQ(tovi_string_get_cstr(s), "");
        tovi_string_free(s);
    }));
}

// One format call with a single string argument. The flag chooses between adding to the initial
// text and replacing it.
struct PrintfCase {
    const char* initial;
    bool append;
    const char* format;
    const char* arg;
    int result;
    const char* expected;
};

class ToviStringPrintf : public ::testing::TestWithParam<PrintfCase> {};

TEST_P(ToviStringPrintf, ReplacesOrAppends) {
    const PrintfCase c = GetParam();
    Str s(c.initial);
    int n = c.append ? tovi_string_cat_printf(s.s, c.format, c.arg)
                     : tovi_string_printf(s.s, c.format, c.arg);
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(s.text(), c.expected);
}

// The result counts the characters formatted by this call, not the final length: adding "/update"
// to "/ext" returns 7 though the string then holds 11. The other rows go from short to long and
// back, and an empty result must clear old text when replacing but leave it when appending.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToviStringPrintf,
    ::testing::Values(PrintfCase{"old text", false, "%s", "", 0, ""},
                      PrintfCase{"", false, "<%s>", "12345", 7, "<12345>"},
                      PrintfCase{"", false, "[%s]", "a longer text than inline", 27,
                                 "[a longer text than inline]"},
                      PrintfCase{"longer than inline", false, "%s", "ab", 2, "ab"},
                      PrintfCase{"/ext", true, "/%s", "update", 7, "/ext/update"},
                      PrintfCase{"abc", true, "%s", "", 0, "abc"}));

TEST(ToviString, FormattingErrorsLeaveNothing) {
    // A wide string that cannot be converted makes the formatter fail.
    const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
    Str s("previous");
    // 0xD800 is a surrogate, not a character, so the conversion fails. A failed append must leave
    // the earlier text intact.
    EXPECT_LT(tovi_string_cat_printf(s.s, "%ls", bad), 0);
    EXPECT_EQ(s.text(), "previous");
    // Replacing differs: the old text is gone even though nothing took its place, and the string
    // must still be validly terminated.
    EXPECT_LT(tovi_string_printf(s.s, "%ls", bad), 0);
    EXPECT_TRUE(tovi_string_empty(s.s));
    EXPECT_STREQ(tovi_string_get_cstr(s.s), "");
}

// The characters form a set, so their order does not matter.
struct TrimCase {
    const char* text;
    const char* chars;
    const char* expected;
};

class ToviStringTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(ToviStringTrim, StripsBothEnds) {
    const TrimCase c = GetParam();
    Str s(c.text);
    tovi_string_trim(s.s, c.chars);
    EXPECT_EQ(s.text(), c.expected);
}

// The space inside "a b" stays, as trimming stops at the first character outside the set. A text
// made up of such characters becomes empty, and an empty set changes nothing.
INSTANTIATE_TEST_SUITE_P(Cases, ToviStringTrim,
                         ::testing::Values(TrimCase{"  a b  ", " ", "a b"},
                                           TrimCase{"     ", " ", ""}, TrimCase{"", " ", ""},
                                           TrimCase{"\t\r\nvalue \r\n", " \r\n\t", "value"},
                                           TrimCase{"xxaxx", "x", "a"},
                                           TrimCase{"abc", "", "abc"},
                                           TrimCase{"  a long text to trim now  ", " ",
                                                    "a long text to trim now"}));

// The result is the index of the match in the original text, or SIZE_MAX when there is none and
// the text stays unchanged.
struct ReplaceCase {
    const char* text;
    const char* from;
    const char* to;
    size_t start;
    size_t result;
    const char* expected;
};

class ToviStringReplaceStr : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ToviStringReplaceStr, ReplacesTheFirstOccurrenceFromStart) {
    const ReplaceCase c = GetParam();
    Str s(c.text);
    EXPECT_EQ(tovi_string_replace_str(s.s, c.from, c.to, c.start), c.result);
    EXPECT_EQ(s.text(), c.expected);
}

// The slashes in "a/b/c" are at 1 and 3, so a start of 2 skips the first and returns 3, and a
// start of 4 finds none. The "/ext" row swaps 4 bytes for 16, which makes the text grow, and the
// "world" row deletes by replacing with nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToviStringReplaceStr,
    ::testing::Values(ReplaceCase{"a/b/c", "/", "_", 0, 1, "a_b/c"},
                      ReplaceCase{"a/b/c", "/", "_", 2, 3, "a/b_c"},
                      ReplaceCase{"a/b/c", "/", "_", 4, SIZE_MAX, "a/b/c"},
                      ReplaceCase{"abc", "/", "_", 0, SIZE_MAX, "abc"},
                      ReplaceCase{"/ext/x", "/ext", "/any/longer/root", 0, 0,
                                  "/any/longer/root/x"},
                      ReplaceCase{"hello world", "world", "", 0, 6, "hello "}));

// Removes `len` bytes at `pos` and puts `with` there, whatever its length.
struct ReplaceAtCase {
    const char* text;
    size_t pos;
    size_t len;
    const char* with;
    const char* expected;
};

class ToviStringReplaceAt : public ::testing::TestWithParam<ReplaceAtCase> {};

TEST_P(ToviStringReplaceAt, MovesTheTail) {
    const ReplaceAtCase c = GetParam();
    Str s(c.text);
    tovi_string_replace_at(s.s, c.pos, c.len, c.with);
    EXPECT_EQ(s.text(), c.expected);
    // The text comparison trusts the stored size, so this checks separately that the terminator
    // moved along with the tail.
    EXPECT_EQ(std::strlen(tovi_string_get_cstr(s.s)), tovi_string_size(s.s));
}

// In the first row "bc" makes way for "XYZ", so the tail "def" moves from index 3 to 4; the second
// row moves it the other way. A length of 0 is a pure insertion, at the front for position 0 and
// at the end when the position equals the size.
INSTANTIATE_TEST_SUITE_P(Cases, ToviStringReplaceAt,
                         ::testing::Values(ReplaceAtCase{"abcdef", 1, 2, "XYZ", "aXYZdef"},
                                           ReplaceAtCase{"abcdef", 1, 4, "-", "a-f"},
                                           ReplaceAtCase{"abcdef", 0, 6, "", ""},
                                           ReplaceAtCase{"abc", 3, 0, "def", "abcdef"},
                                           ReplaceAtCase{"abc", 0, 0, "0123456789",
                                                         "0123456789abc"}));

// The start limits how far left the search may go; the result is still counted from the beginning
// of the string.
struct SearchCase {
    const char* text;
    char c;
    size_t start;
    size_t result;
};

class ToviStringSearchRchar : public ::testing::TestWithParam<SearchCase> {};

TEST_P(ToviStringSearchRchar, FindsTheLastAtOrAfterStart) {
    const SearchCase c = GetParam();
    Str s(c.text);
    EXPECT_EQ(tovi_string_search_rchar(s.s, c.c, c.start), c.result);
}

// "/ext/x/y" has slashes at 0, 4 and 6. Starts 0 and 6 both give 6, so the start itself is
// included; from 7 there is none. A start of 8 equals the length and is allowed, giving SIZE_MAX
// like any failed search.
INSTANTIATE_TEST_SUITE_P(Cases, ToviStringSearchRchar,
                         ::testing::Values(SearchCase{"/ext/x/y", '/', 0, 6},
                                           SearchCase{"/ext/x/y", '/', 6, 6},
                                           SearchCase{"/ext/x/y", '/', 7, SIZE_MAX},
                                           SearchCase{"/ext/x/y", '/', 8, SIZE_MAX},
                                           SearchCase{"abc", '/', 0, SIZE_MAX},
                                           SearchCase{"", 'a', 0, SIZE_MAX}));

// Expected signs for the same pair, first ignoring case and then byte for byte.
struct CompareCase {
    const char* a;
    const char* b;
    int cmpi_sign;
    int cmp_sign;
};

class ToviStringCompare : public ::testing::TestWithParam<CompareCase> {};

TEST_P(ToviStringCompare, ExactAndFolded) {
    const CompareCase c = GetParam();
    Str a(c.a);
    Str b(c.b);
    EXPECT_EQ(sign(tovi_string_cmpi_str(a.s, c.b)), c.cmpi_sign);
    EXPECT_EQ(sign(tovi_string_cmp_str(a.s, c.b)), c.cmp_sign);
    // Comparing two string objects must agree with comparing against plain text.
    EXPECT_EQ(sign(tovi_string_cmp(a.s, b.s)), c.cmp_sign);
}

// "a" against "B" shows the difference: folded, a comes before b, but as bytes 97 is above 66. '_'
// is 95, between 'A' at 65 and 'a' at 97, so its sign depends on the direction of folding. The
// last row stays unequal when folded, so bytes above ASCII are compared as they are.
INSTANTIATE_TEST_SUITE_P(Cases, ToviStringCompare,
                         ::testing::Values(CompareCase{"Update", "UPDATE", 0, 1},
                                           CompareCase{"a", "B", -1, 1},
                                           CompareCase{"B", "a", 1, -1},
                                           CompareCase{"abc", "abcd", -1, -1},
                                           CompareCase{"", "", 0, 0},
                                           // Folding goes to lower case: '_' sorts below 'a'.
                                           CompareCase{"_", "A", -1, 1},
                                           CompareCase{"\xC4", "\xE4", -1, -1}));

// Pins the exact value, which the sign tables cannot: 'c' - 'e' is -2. When the other text ends
// first, its terminator counts as 0 and the result is 'c' itself.
TEST(ToviString, CmpiReturnsTheFoldedDifference) {
    Str s("abc");
    EXPECT_EQ(tovi_string_cmpi_str(s.s, "ABE"), 'c' - 'e');
    EXPECT_EQ(tovi_string_cmpi_str(s.s, "AB"), 'c');
}

// The same affix is tried at both ends of the text.
struct AffixCase {
    const char* text;
    const char* affix;
    bool starts;
    bool ends;
};

class ToviStringAffix : public ::testing::TestWithParam<AffixCase> {};

TEST_P(ToviStringAffix, PrefixAndSuffix) {
    const AffixCase c = GetParam();
    Str s(c.text);
    EXPECT_EQ(tovi_string_start_with_str(s.s, c.affix), c.starts);
    EXPECT_EQ(tovi_string_end_with_str(s.s, c.affix), c.ends);
}

// An empty affix matches at both ends, even in an empty text. One longer than the text matches at
// neither; for "xabc" against "abc", a suffix check without a length test would begin before the
// text.
INSTANTIATE_TEST_SUITE_P(Cases, ToviStringAffix,
                         ::testing::Values(AffixCase{"update.vuf", "", true, true},
                                           AffixCase{"", "", true, true},
                                           AffixCase{"update.vuf", "update", true, false},
                                           AffixCase{"update.vuf", ".vuf", false, true},
                                           AffixCase{"abc", "abc", true, true},
                                           AffixCase{"abc", "xabc", false, false},
                                           AffixCase{"abc", "abcd", false, false}));

// The index is the number of bytes to keep. At or beyond the size nothing changes, and 0 empties
// the string.
struct LeftCase {
    const char* text;
    size_t index;
    const char* expected;
};

class ToviStringLeft : public ::testing::TestWithParam<LeftCase> {};

TEST_P(ToviStringLeft, KeepsTheFirstBytes) {
    const LeftCase c = GetParam();
    Str s(c.text);
    tovi_string_left(s.s, c.index);
    EXPECT_EQ(s.text(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToviStringLeft,
                         ::testing::Values(LeftCase{"12345", 10, "12345"},
                                           LeftCase{"12345", 5, "12345"},
                                           LeftCase{"12345", 2, "12"},
                                           LeftCase{"12345", 0, ""}));

// Passes pointers into the string's own buffer. Growing may move that buffer and editing may
// overwrite it, so these calls must not lose the source halfway.
TEST(ToviString, OwnContentAsSource) {
    Str s("abcdefgh");
    tovi_string_cat_str(s.s, tovi_string_get_cstr(s.s));
    EXPECT_EQ(s.text(), "abcdefghabcdefgh");
    tovi_string_set(s.s, s.s);
    EXPECT_EQ(s.text(), "abcdefghabcdefgh");
    // Offset 10 in the 16 characters is the second "c", so the last six characters move to the
    // front over the text they come from.
    tovi_string_set_str(s.s, tovi_string_get_cstr(s.s) + 10);
    EXPECT_EQ(s.text(), "cdefgh");
    // The first "c" is replaced by the whole "cdefgh", followed by the old tail "defgh". The tail
    // has to move before the copy, which shifts part of the source too.
    tovi_string_replace_at(s.s, 0, 1, tovi_string_get_cstr(s.s));
    EXPECT_EQ(s.text(), "cdefghdefgh");
}

TEST(ToviString, CopiesAreIndependent) {
    Str a("/ext/update/package");
    ToviString* b = tovi_string_alloc_set(a.s);
    // Shortening the source to "/ext" must not show in the copy, which would happen if both shared
    // one buffer.
    tovi_string_left(a.s, 4);
    EXPECT_STREQ(tovi_string_get_cstr(b), "/ext/update/package");
    tovi_string_set(b, a.s);
    EXPECT_STREQ(tovi_string_get_cstr(b), "/ext");
    tovi_string_free(b);
}

// 200 single-character appends take the string from inside the object through its later growth.
// The full text is compared after each one, so an assertion stops at the first length that goes
// wrong.
TEST(ToviString, GrowsByteByByte) {
    Str s;
    std::string expected;
    for(int i = 0; i < 200; i++) {
        char c = static_cast<char>('a' + i % 26);
        tovi_string_push_back(s.s, c);
        expected.push_back(c);
        ASSERT_EQ(s.text(), expected);
        ASSERT_EQ(tovi_string_get_char(s.s, static_cast<size_t>(i)), c);
    }
    EXPECT_FALSE(tovi_string_empty(s.s));
    tovi_string_reset(s.s);
    EXPECT_EQ(tovi_string_size(s.s), 0u);
    // A string that has been reset must accept new text as a fresh one does.
    tovi_string_cat_str(s.s, "again");
    EXPECT_EQ(s.text(), "again");
}

} // namespace
