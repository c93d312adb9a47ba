// libFuzzer target for the key-value reader: arbitrary text behind a memory stream, read
// with every value type, element count and both search modes.
//
// Input: byte 0 value type, byte 1 element count, byte 2 strict mode, then the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "applications.h"
#include "core/string.h"
#include "stream/stream_i.h"
#include "vantrel_format_stream.h"

// No services: the target calls the reader directly, without the kernel running.
const VantrelInternalApplication VANTREL_SERVICES[] = {
    {.app = nullptr, .name = nullptr, .appid = nullptr, .stack_size = 0, .icon = nullptr,
     .flags = VantrelInternalApplicationFlagDefault},
};
const size_t VANTREL_SERVICES_COUNT = 0;

namespace {

// A read-only stream over exactly the input bytes, so that any read past them is caught.
struct MemoryStream {
    Stream base;
    const uint8_t* data;
    size_t size;
    size_t position;
};

MemoryStream* mem(Stream* s) { return reinterpret_cast<MemoryStream*>(s); }

void m_free(Stream*) {}
bool m_eof(Stream* s) { return mem(s)->position == mem(s)->size; }
void m_clean(Stream*) {}
bool m_seek(Stream* s, int32_t offset, StreamOffset type) {
    MemoryStream* m = mem(s);
    int64_t base = type == StreamOffsetFromStart ? 0 : type == StreamOffsetFromCurrent ? int64_t(m->position) : int64_t(m->size);
    int64_t target = base + offset;
    if(type > StreamOffsetFromEnd || target < 0) {
        m->position = 0;
        return false;
    }
    if(target > int64_t(m->size)) {
        m->position = m->size;
        return false;
    }
    m->position = size_t(target);
    return true;
}
size_t m_tell(Stream* s) { return mem(s)->position; }
size_t m_size(Stream* s) { return mem(s)->size; }
size_t m_write(Stream*, const uint8_t*, size_t) { return 0; }
size_t m_read(Stream* s, uint8_t* data, size_t size) {
    MemoryStream* m = mem(s);
    size_t n = std::min(size, m->size - m->position);
    std::memcpy(data, m->data + m->position, n);
    m->position += n;
    return n;
}
bool m_delete_and_insert(Stream*, size_t, StreamWriteCB, const void*) { return false; }

const StreamVTable kVTable = {m_free, m_eof, m_clean, m_seek, m_tell, m_size, m_write, m_read, m_delete_and_insert};

const VantrelStreamValue kTypes[] = {VantrelStreamValueStr,   VantrelStreamValueHex,       VantrelStreamValueInt32,
                                     VantrelStreamValueUint32, VantrelStreamValueHexUint64, VantrelStreamValueBool};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if(size < 3) return 0;
    VantrelStreamValue type = kTypes[input[0] % 6];
    uint16_t count = input[1] % 16;
    bool strict = input[2] & 1;
    std::vector<uint8_t> text(input + 3, input + size);
    uint8_t* exact = static_cast<uint8_t*>(std::malloc(text.size() + 1));
    if(!text.empty()) std::memcpy(exact, text.data(), text.size());
    MemoryStream stream{{&kVTable}, exact, text.size(), 0};

    ToviString* string_value = tovi_string_alloc();
    // Elements of the widest type, and a guard the reader must never touch.
    uint64_t elements[17];
    std::memset(elements, 0xA5, sizeof elements);
    for(const char* key : {"Filetype", "Version", "Key", " spaced key ", "#", ""}) {
        void* data = type == VantrelStreamValueStr ? static_cast<void*>(string_value) : static_cast<void*>(elements);
        vantrel_format_stream_read_value_line(&stream.base, key, type, data, count, strict);
    }
    if(type != VantrelStreamValueStr && elements[16] != 0xA5A5A5A5A5A5A5A5ull) std::abort();

    // Token by token over the whole file.
    stream.position = 0;
    bool last = false;
    for(int guard = 0; guard < 100000 && !m_eof(&stream.base); guard++) {
        if(!vantrel_format_stream_read_value(&stream.base, string_value, &last)) {
            uint8_t skip;
            if(m_read(&stream.base, &skip, 1) == 0) break;
        }
    }
    tovi_string_free(string_value);
    std::free(exact);
    return 0;
}
