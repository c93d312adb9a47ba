/*
 * Implements ToviString as a thin C handle around ByteString, which keeps its text in a small
 * array inside the struct or in a heap buffer. Edits that can grow the text reserve room first,
 * then move bytes, then update the size and terminator, so the content can be handed to C string
 * functions between calls. Growth may move the buffer, so a pointer from data() has to be taken
 * again after reserve(). The printf functions all end in tovi_string_vprintf, and the appending
 * ones go through a temporary string.
 */
#include "string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Inline room, terminator included: short words and numbers (up to six bytes) need no heap
// buffer; seven bytes and more move to the heap.
constexpr size_t kInlineCapacity = 7;

// The growable byte string behind ToviString: inline while short, a heap buffer after.
struct ByteString {
    // Leaves out the terminator, so size + 1 <= capacity holds between calls.
    size_t size;
    size_t capacity; // bytes of storage, terminator included
    char* heap;      // null while inline
    char inline_buf[kInlineCapacity];

    // The heap pointer decides, not the size: text that shrinks below seven bytes stays in its
    // heap buffer until release().
    char* data() { return heap ? heap : inline_buf; }
    const char* data() const { return heap ? heap : inline_buf; }

    void init() {
        size = 0;
        capacity = kInlineCapacity;
        heap = nullptr;
        inline_buf[0] = '\0';
    }

    void release() {
        free(heap);
        init();
    }

    // Tests against the whole storage, not just the used part, so a pointer to the terminator also
    // counts as owned.
    bool owns(const char* p) const {
        const char* d = data();
        return p >= d && p < d + capacity;
    }

    // Makes room for at least `wanted` bytes (terminator included); content kept.
    void reserve(size_t wanted) {
        if(wanted <= capacity) return;
        // Grows by half to keep repeated appends from reallocating each time. From 7 bytes, a
        // request for 8 gives 10, while a request for 20 gives exactly 20.
        size_t grown = capacity + capacity / 2;
        size_t new_capacity = grown > wanted ? grown : wanted;
        if(heap) {
            heap = static_cast<char*>(realloc(heap, new_capacity));
        } else {
            char* buf = static_cast<char*>(malloc(new_capacity));
            // The extra byte carries the terminator over.
            memcpy(buf, inline_buf, size + 1);
            heap = buf;
        }
        capacity = new_capacity;
    }

    // Needs n < capacity, because the terminator is written at index n; callers reserve first or
    // shrink.
    void set_size(size_t n) {
        size = n;
        data()[n] = '\0';
    }

    void assign(const char* src, size_t len) {
        // `src` may point into our own content: then len < capacity and nothing moves.
        reserve(len + 1);
        memmove(data(), src, len);
        set_size(len);
    }

    void append(const char* src, size_t len) {
        if(owns(src)) {
            // realloc may free the old block, so the source is remembered as an offset and turned
            // back into a pointer after the growth.
            size_t offset = static_cast<size_t>(src - data());
            reserve(size + len + 1);
            src = data() + offset;
        } else {
            reserve(size + len + 1);
        }
        memmove(data() + size, src, len);
        set_size(size + len);
    }
};

bool contains(const char* set, size_t set_len, char c) {
    // The length leaves out the set's own terminator, so a zero byte in the text is not taken for
    // a member.
    return memchr(set, c, set_len) != nullptr;
}

// Letters end up in lower case: 'a' (97) becomes 65 in the first step and 97 again in the second,
// and 'A' also ends at 97. Bytes above 127 stay positive and unchanged.
int fold(char c) {
    int v = static_cast<unsigned char>(c);
    if(v >= 'a' && v <= 'z') v -= 'a' - 'A';
    if(v >= 'A' && v <= 'Z') v += 'a' - 'A';
    return v;
}

} // namespace

struct ToviString {
    ByteString string;
};

extern "C" {

ToviString* tovi_string_alloc(void) {
    ToviString* s = static_cast<ToviString*>(malloc(sizeof(ToviString)));
    s->string.init();
    return s;
}

ToviString* tovi_string_alloc_set(const ToviString* source) {
    ToviString* s = tovi_string_alloc();
    tovi_string_set(s, source);
    return s;
}

ToviString* tovi_string_alloc_set_str(const char* cstr) {
    ToviString* s = tovi_string_alloc();
    tovi_string_set_str(s, cstr);
    return s;
}

ToviString* tovi_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ToviString* s = tovi_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

ToviString* tovi_string_alloc_vprintf(const char* format, va_list args) {
    ToviString* s = tovi_string_alloc();
    tovi_string_vprintf(s, format, args);
    return s;
}

void tovi_string_free(ToviString* s) {
    free(s->string.heap);
    free(s);
}

void tovi_string_reset(ToviString* s) {
    s->string.release();
}

size_t tovi_string_size(const ToviString* s) {
    return s->string.size;
}

bool tovi_string_empty(const ToviString* s) {
    return s->string.size == 0;
}

const char* tovi_string_get_cstr(const ToviString* s) {
    return s->string.data();
}

char tovi_string_get_char(const ToviString* s, size_t index) {
    return s->string.data()[index];
}

int tovi_string_cmp(const ToviString* s1, const ToviString* s2) {
    return strcmp(s1->string.data(), s2->string.data());
}

int tovi_string_cmp_str(const ToviString* s, const char* cstr) {
    return strcmp(s->string.data(), cstr);
}

int tovi_string_cmpi_str(const ToviString* s, const char* cstr) {
    const char* a = s->string.data();
    for(size_t i = 0;; i++) {
        int fa = fold(a[i]);
        int fb = fold(cstr[i]);
        if(fa != fb) return fa - fb;
        // Both texts end here together. If one is shorter, its zero already differs from the
        // other's byte in the test above.
        if(fa == 0) return 0;
    }
}

bool tovi_string_start_with_str(const ToviString* s, const char* prefix) {
    return strncmp(s->string.data(), prefix, strlen(prefix)) == 0;
}

bool tovi_string_end_with_str(const ToviString* s, const char* suffix) {
    size_t len = strlen(suffix);
    const ByteString& b = s->string;
    return b.size >= len && memcmp(b.data() + b.size - len, suffix, len) == 0;
}

size_t tovi_string_search_rchar(const ToviString* s, char c, size_t start) {
    const char* d = s->string.data();
    // i stays one past the byte being tested, so index 0 can be checked without the unsigned
    // counter wrapping. Searching "a/b/c" for '/' from 0 gives 3; a start at or past the size
    // gives no pass at all.
    for(size_t i = s->string.size; i > start; i--) {
        if(d[i - 1] == c) return i - 1;
    }
    return SIZE_MAX;
}

void tovi_string_set(ToviString* s, const ToviString* source) {
    if(s == source) return;
    s->string.assign(source->string.data(), source->string.size);
}

void tovi_string_set_str(ToviString* s, const char* cstr) {
    s->string.assign(cstr, strlen(cstr));
}

void tovi_string_cat_str(ToviString* s, const char* str) {
    s->string.append(str, strlen(str));
}

void tovi_string_push_back(ToviString* s, char c) {
    ByteString& b = s->string;
    // One byte for the character and one for the terminator.
    b.reserve(b.size + 2);
    b.data()[b.size] = c;
    b.set_size(b.size + 1);
}

void tovi_string_left(ToviString* s, size_t index) {
    if(index < s->string.size) s->string.set_size(index);
}

void tovi_string_trim(ToviString* s, const char* chars) {
    ByteString& b = s->string;
    size_t set_len = strlen(chars);
    char* d = b.data();
    size_t end = b.size;
    while(end > 0 && contains(chars, set_len, d[end - 1])) end--;
    size_t begin = 0;
    while(begin < end && contains(chars, set_len, d[begin])) begin++;
    // The ranges can overlap, hence memmove. With spaces stripped from "  ab ", end is 4 and begin
    // is 2, so two bytes move to the front; if everything is stripped, both are 0.
    memmove(d, d + begin, end - begin);
    b.set_size(end - begin);
}

void tovi_string_replace_at(ToviString* s, size_t pos, size_t len, const char* str2) {
    ByteString& b = s->string;
    size_t len2 = strlen(str2);
    // A replacement taken from our own content must survive the move and the growth.
    char* own_copy = nullptr;
    if(b.owns(str2)) {
        own_copy = static_cast<char*>(malloc(len2 + 1));
        memcpy(own_copy, str2, len2 + 1);
        str2 = own_copy;
    }
    size_t tail = b.size - pos - len;
    size_t new_size = b.size - len + len2;
    b.reserve(new_size + 1);
    char* d = b.data();
    // The tail moves before the new text is written, or it would be overwritten. Replacing 2 bytes
    // at 1 in "abcdef" by "XYZ" moves "def" and its terminator from index 3 to 4, giving "aXYZdef"
    // with size 7.
    memmove(d + pos + len2, d + pos + len, tail + 1);
    memcpy(d + pos, str2, len2);
    // Set directly, as the terminator came along with the tail.
    b.size = new_size;
    free(own_copy);
}

size_t tovi_string_replace_str(ToviString* s, const char* str1, const char* str2, size_t start) {
    const char* d = s->string.data();
    const char* found = strstr(d + start, str1);
    if(!found) return SIZE_MAX;
    size_t pos = static_cast<size_t>(found - d);
    tovi_string_replace_at(s, pos, strlen(str1), str2);
    return pos;
}

int tovi_string_printf(ToviString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = tovi_string_vprintf(s, format, args);
    va_end(args);
    return n;
}

int tovi_string_vprintf(ToviString* s, const char* format, va_list args) {
    ByteString& b = s->string;
    va_list first;
    // A va_list is used up by one formatting pass, so each pass works on its own copy of args.
    va_copy(first, args);
    int n = vsnprintf(b.data(), b.capacity, format, first);
    va_end(first);
    // vsnprintf returns the full length even when it cuts the output. With 7 bytes of room, a
    // length of 5 is finished here, while 20 reserves 21 bytes and formats again.
    if(n > 0 && static_cast<size_t>(n) + 1 < b.capacity) {
        b.size = static_cast<size_t>(n);
        return n;
    }
    if(n > 0) {
        b.reserve(static_cast<size_t>(n) + 1);
        va_list second;
        va_copy(second, args);
        n = vsnprintf(b.data(), b.capacity, format, second);
        va_end(second);
    }
    if(n < 0) {
        b.set_size(0);
        return n;
    }
    b.set_size(static_cast<size_t>(n));
    return n;
}

int tovi_string_cat_printf(ToviString* s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = tovi_string_cat_vprintf(s, format, args);
    va_end(args);
    return n;
}

// Formatting into a temporary keeps the old content of s readable as an argument, and leaves s
// untouched when formatting fails.
int tovi_string_cat_vprintf(ToviString* s, const char* format, va_list args) {
    ToviString* tmp = tovi_string_alloc();
    int n = tovi_string_vprintf(tmp, format, args);
    if(n > 0) s->string.append(tmp->string.data(), tmp->string.size);
    tovi_string_free(tmp);
    return n;
}

} // extern "C"
