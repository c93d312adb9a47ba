/*
 * Reads manifests, writes DfuSe files and converts numbers, arguments and files for the commands.
 * KeyValueReader keeps the manifest text in memory and shows it to the device's key-value reader
 * as a read-only stream, so the tool parses as the device does. The stream position carries over
 * from one read to the next, so keys are read in the order they have in the file. make_dfu builds
 * a file from the inside out, because the headers hold sizes of what follows them. The parsers
 * report bad input through their return values.
 */
#include "pkg_formats.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

#include "crc32_calc.h"
#include "strint.h"
#include "core/string.h"
#include "stream/stream_i.h"
#include "update_check.h"
#include "vantrel_format_stream.h"

namespace vantrel_pkg {

namespace {

// The manifest's bytes as a read-only stream, for the device's own key-value reader.
struct MemoryStream {
    // Must stay the first member: mem() casts a pointer to it back to the whole MemoryStream.
    Stream base;
    // Borrowed, not owned: the string must stay in place while the stream is used.
    const std::string* text;
    // Stays within 0 and the text's size; m_read subtracts it from the size and relies on that.
    size_t position;
};

MemoryStream* mem(Stream* s) {
    return reinterpret_cast<MemoryStream*>(s);
}

// Nothing to release: the stream is a part of the reader's Device and goes with it.
void m_free(Stream*) {}
bool m_eof(Stream* s) {
    return mem(s)->position >= mem(s)->text->size();
}
void m_clean(Stream*) {}
// A target outside the text moves to the nearer end and returns false: in 10 bytes, +5 from
// position 8 stops at 10, -20 at 0. The sum is made in 64 bits so that it cannot overflow. A
// target equal to the size is valid and is the end of the file.
bool m_seek(Stream* s, int32_t offset, StreamOffset type) {
    MemoryStream* m = mem(s);
    const int64_t size = static_cast<int64_t>(m->text->size());
    const int64_t base = type == StreamOffsetFromStart ? 0 : type == StreamOffsetFromCurrent ? int64_t(m->position) : size;
    const int64_t target = base + offset;
    if(target < 0) {
        m->position = 0;
        return false;
    }
    if(target > size) {
        m->position = static_cast<size_t>(size);
        return false;
    }
    m->position = static_cast<size_t>(target);
    return true;
}
size_t m_tell(Stream* s) {
    return mem(s)->position;
}
size_t m_size(Stream* s) {
    return mem(s)->text->size();
}
size_t m_write(Stream*, const uint8_t*, size_t) {
    return 0;
}
size_t m_read(Stream* s, uint8_t* data, size_t size) {
    MemoryStream* m = mem(s);
    // Near the end fewer bytes than asked for are copied, and at the end 0.
    const size_t n = std::min(size, m->text->size() - m->position);
    std::memcpy(data, m->text->data() + m->position, n);
    m->position += n;
    return n;
}
bool m_delete_and_insert(Stream*, size_t, StreamWriteCB, const void*) {
    return false;
}

// The entries follow the field order of StreamVTable. m_tell and m_size have the same signature,
// so the compiler would not notice them swapped.
const StreamVTable kMemoryStream = {m_free, m_eof, m_clean, m_seek, m_tell, m_size, m_write, m_read, m_delete_and_insert};

} // namespace

struct KeyValueReader::Device {
    MemoryStream stream;
};

// The stream points at the reader's own `text_`, so it is valid only while the reader stays where
// it was built.
KeyValueReader::KeyValueReader(std::string text) : text_(std::move(text)), device_(new Device{{{&kMemoryStream}, &text_, 0}}) {}
KeyValueReader::~KeyValueReader() = default;

bool KeyValueReader::read_string(const std::string& key, std::string* out) {
    ToviString* value = tovi_string_alloc();
    // `out` is written only on success, and the temporary string is freed either way.
    const bool ok = vantrel_format_stream_read_value_line(&device_->stream.base, key.c_str(), VantrelStreamValueStr, value,
                                                          1, false);
    if(ok) *out = tovi_string_get_cstr(value);
    tovi_string_free(value);
    return ok;
}

// `out` must have room for `count` values, and `count` must fit in 16 bits because of the cast.
bool KeyValueReader::read_uint32(const std::string& key, uint32_t* out, size_t count) {
    return vantrel_format_stream_read_value_line(&device_->stream.base, key.c_str(), VantrelStreamValueUint32, out,
                                                 static_cast<uint16_t>(count), false);
}

bool KeyValueReader::read_hex(const std::string& key, uint8_t* out, size_t count) {
    return vantrel_format_stream_read_value_line(&device_->stream.base, key.c_str(), VantrelStreamValueHex, out,
                                                 static_cast<uint16_t>(count), false);
}

bool read_manifest_header(const std::string& text, std::string* filetype, uint32_t* version) {
    KeyValueReader r(text);
    return r.read_string("Filetype", filetype) && r.read_uint32("Version", version, 1);
}

// Finds the reason by reading the keys again in their order and naming the first group that fails.
// It is meant for a manifest already refused: the last sentence is reached by elimination, without
// a look for those keys.
std::string manifest_refusal(const std::string& text) {
    KeyValueReader r(text);
    std::string filetype, value;
    uint32_t number = 0;
    uint8_t crc[4];
    if(!r.read_string("Filetype", &filetype) || !r.read_uint32("Version", &number, 1)) {
        return "the manifest header (Filetype, Version) is missing";
    }
    if(filetype != kManifestFiletype) return "wrong Filetype '" + filetype + "'";
    if(!r.read_string("Info", &value) || !r.read_uint32("Target", &number, 1) || !r.read_string("Loader", &value) ||
       !r.read_hex("Loader CRC", crc, sizeof crc)) {
        return "Info, Target, Loader or Loader CRC missing or empty (in this order)";
    }
    return "it names no Firmware, Radio or Resources";
}

// `digits` is the least number of digits, filled with zeros: 0x1F with 8 gives "0x0000001F". A
// larger value is not cut.
std::string hex_number(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

bool Manifest::has_obdata() const {
    return update_check_ob_data_usable(ob_reference.data(), ob_mask.data(), ob_write_mask.data());
}

uint32_t crc32(const std::vector<uint8_t>& data) {
    return crc32_calc_buffer(0, data.data(), data.size());
}

static void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(x & 0xFF);
    v.push_back(x >> 8);
}
// Lowest byte first whatever the host's byte order: 0x08001000 is stored as 00 10 00 08.
static void put32(std::vector<uint8_t>& v, uint32_t x) {
    for(int i = 0; i < 4; i++) v.push_back((x >> (8 * i)) & 0xFF);
}

// One element of 100 bytes gives 108 bytes with its address and size; with the 11-byte prefix and
// the 274-byte target header the image size is 393, and the 16-byte suffix makes a file of 409.
std::vector<uint8_t> make_dfu(const std::vector<DfuElement>& elements, const DfuIds& ids) {
    // The elements are laid out first, because the target header in front of them holds their
    // total size.
    std::vector<uint8_t> target;
    for(const auto& e : elements) {
        put32(target, e.address);
        put32(target, static_cast<uint32_t>(e.data.size()));
        target.insert(target.end(), e.data.begin(), e.data.end());
    }
    std::vector<uint8_t> f = {'D', 'f', 'u', 'S', 'e', 1};
    put32(f, 0); // image size, below
    f.push_back(1);
    const char sig[] = "Target";
    // 6 letters, without the literal's closing NUL.
    f.insert(f.end(), sig, sig + 6);
    f.push_back(0);                // alternate setting
    f.push_back(1);                // named
    f.insert(f.end(), 3, 0);       // padding
    std::vector<uint8_t> name(255, 0);
    std::memcpy(name.data(), "Internal Flash", 14);
    f.insert(f.end(), name.begin(), name.end());
    put32(f, static_cast<uint32_t>(target.size()));
    put32(f, static_cast<uint32_t>(elements.size()));
    f.insert(f.end(), target.begin(), target.end());
    // Taken before the suffix is added, since the image size leaves it out; dfu_hint tests for
    // this. It goes to offset 6, behind the five letters and the version byte.
    uint32_t image_size = static_cast<uint32_t>(f.size());
    std::memcpy(f.data() + 6, &image_size, 4);
    put16(f, ids.device);
    put16(f, ids.product);
    put16(f, ids.vendor);
    put16(f, 0x011A);
    f.push_back('U');
    f.push_back('F');
    f.push_back('D');
    f.push_back(16);
    // The register value without its final inversion, as the format stores it.
    put32(f, ~crc32_calc_buffer(0, f.data(), f.size()));
    return f;
}

std::string hex_bytes(const uint8_t* data, size_t size) {
    std::string out;
    char b[4];
    for(size_t i = 0; i < size; i++) {
        // The longest piece, a space and two digits, fills `b` together with its NUL. The bytes 0A
        // and FF give "0A FF".
        std::snprintf(b, sizeof(b), i ? " %02X" : "%02X", data[i]);
        out += b;
    }
    return out;
}

std::optional<uint32_t> parse_hex_u32(const std::string& text) {
    std::string t = text;
    // The prefix is optional. "0x" alone is not shortened, and its x then fails the digit test.
    if(t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    // At most 8 digits fit in 32 bits, so the conversion below can neither overflow nor throw.
    if(t.empty() || t.size() > 8) return std::nullopt;
    for(char c : t) {
        if(!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return static_cast<uint32_t>(std::stoul(t, nullptr, 16));
}

bool parse_bin_at(const std::string& arg, std::string* file, uint32_t* address) {
    size_t at = arg.rfind('@');
    if(at == std::string::npos || at == 0) return false;
    auto a = parse_hex_u32(arg.substr(at + 1));
    if(!a) return false;
    *file = arg.substr(0, at);
    *address = *a;
    return true;
}

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if(!in) return false;
    // A directory opens, and its first read throws.
    struct stat st{};
    if(stat(path.c_str(), &st) != 0) return false;
    if(!S_ISREG(st.st_mode)) {
        // Leaves a reason in errno for the caller, as no system call has failed here.
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set badbit; a read error does, and `out` may then hold
    // a part of the file.
    return !in.bad();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

} // namespace vantrel_pkg
