#include "pkg_formats.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "crc32_calc.h"
#include "strint.h"
#include "update_check.h"

namespace vantrel_pkg {

bool KeyValueReader::seek_to_key(const std::string& key) {
    for(;;) {
        if(pos_ >= text_.size()) return false;
        std::string collected;
        bool line_start = true, collecting = true;
        bool found = false;
        while(pos_ < text_.size()) {
            char c = text_[pos_];
            if(c == '\n') {
                collected.clear();
                line_start = collecting = true;
            } else if(c == '\r') {
            } else if(c == '#' && line_start) {
                line_start = collecting = false;
            } else if(c == ':' && line_start) {
                collected.clear();
                line_start = collecting = false;
            } else if(c == ':' && collecting) {
                found = true;
                break;
            } else if(c == ':') {
                line_start = collecting = false;
            } else if(collecting) {
                collected.push_back(c);
                line_start = false;
            }
            pos_++;
        }
        if(!found) return false;
        if(collected == key) {
            if(pos_ + 2 > text_.size()) {
                pos_ = text_.size();
                return false;
            }
            pos_ += 2;
            return true;
        }
        // Not the key: the rest of this line has no key.
        pos_++;
        while(pos_ < text_.size() && text_[pos_] != '\n') pos_++;
    }
}

bool KeyValueReader::read_token(std::string* token, bool* last) {
    token->clear();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while(pos_ < text_.size() && space(text_[pos_])) pos_++;
    if(pos_ >= text_.size()) return false;
    if(text_[pos_] == '\n') return false;
    while(pos_ < text_.size() && !space(text_[pos_]) && text_[pos_] != '\n') token->push_back(text_[pos_++]);
    while(pos_ < text_.size() && space(text_[pos_])) pos_++;
    *last = pos_ >= text_.size() || text_[pos_] == '\n';
    return true;
}

bool KeyValueReader::read_string(const std::string& key, std::string* out) {
    if(!seek_to_key(key)) return false;
    out->clear();
    while(pos_ < text_.size() && text_[pos_] != '\n') {
        if(text_[pos_] != '\r') out->push_back(text_[pos_]);
        pos_++;
    }
    return !out->empty();
}

bool KeyValueReader::read_uint32(const std::string& key, uint32_t* out, size_t count) {
    if(!seek_to_key(key)) return false;
    for(size_t i = 0; i < count; i++) {
        std::string token;
        bool last = false;
        if(!read_token(&token, &last)) return false;
        char* end = nullptr;
        if(token[0] == '-' || strint_to_uint32(token.c_str(), &end, &out[i], 10) != StrintParseNoError) return false;
        if(last && i + 1 < count) return false;
    }
    return true;
}

bool KeyValueReader::read_hex(const std::string& key, uint8_t* out, size_t count) {
    if(!seek_to_key(key)) return false;
    for(size_t i = 0; i < count; i++) {
        std::string token;
        bool last = false;
        if(!read_token(&token, &last)) return false;
        if(token.size() < 2 || !std::isxdigit(static_cast<unsigned char>(token[0])) ||
           !std::isxdigit(static_cast<unsigned char>(token[1]))) {
            return false;
        }
        out[i] = static_cast<uint8_t>(std::stoul(token.substr(0, 2), nullptr, 16));
        if(last && i + 1 < count) return false;
    }
    return true;
}

Manifest parse_manifest(const std::string& text) {
    Manifest m;
    KeyValueReader r(text);
    m.header_ok = r.read_string("Filetype", &m.filetype) && r.read_uint32("Version", &m.manifest_version, 1);
    m.valid = m.header_ok && m.filetype == kManifestFiletype && r.read_string("Info", &m.info) &&
              r.read_uint32("Target", &m.target, 1) && r.read_string("Loader", &m.loader) &&
              r.read_hex("Loader CRC", reinterpret_cast<uint8_t*>(&m.loader_crc), 4);
    if(!m.valid) return m;
    r.read_string("Firmware", &m.firmware);
    r.read_string("Radio", &m.radio);
    r.read_hex("Radio address", reinterpret_cast<uint8_t*>(&m.radio_address), 4);
    r.read_hex("Radio version", m.radio_version.data(), 6);
    r.read_hex("Radio CRC", reinterpret_cast<uint8_t*>(&m.radio_crc), 4);
    r.read_string("Resources", &m.resources);
    r.read_hex("OB reference", m.ob_reference.data(), 128);
    r.read_hex("OB mask", m.ob_mask.data(), 128);
    r.read_hex("OB write mask", m.ob_write_mask.data(), 128);
    r.read_string("Splashscreen", &m.splash);
    m.valid = !m.firmware.empty() || !m.radio.empty() || !m.resources.empty();
    return m;
}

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
static void put32(std::vector<uint8_t>& v, uint32_t x) {
    for(int i = 0; i < 4; i++) v.push_back((x >> (8 * i)) & 0xFF);
}

std::vector<uint8_t> make_dfu(const std::vector<DfuElement>& elements, const DfuIds& ids) {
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
        std::snprintf(b, sizeof(b), i ? " %02X" : "%02X", data[i]);
        out += b;
    }
    return out;
}

std::optional<uint32_t> parse_hex_u32(const std::string& text) {
    std::string t = text;
    if(t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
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
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

} // namespace vantrel_pkg
