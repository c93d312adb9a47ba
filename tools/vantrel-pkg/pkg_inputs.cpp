/*
 * Turns an ELF file, Intel HEX text or a raw binary with an address into flash elements, and
 * judges whether the result can boot. read_image_input loads the file and lets its detected kind
 * choose the parser. Both parsers gather bytes in a map ordered by address, refuse overlaps and
 * then join near runs into elements, so the first element is the lowest one. vector_table_problem
 * relies on that order, and flat_image lays the same elements out from a base. A failed read
 * returns false with one line in error and may leave the image partly filled.
 */
#include "pkg_inputs.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <elf.h>
#include <map>

#include "pkg_explain.h"

namespace vantrel_pkg {
namespace {

// Bytes by address as one or more elements: runs closer than a flash page join, the gap
// erased (0xFF) as the flash leaves it; each run starts where its first byte lies.
std::vector<DfuElement> elements_of(const std::map<uint32_t, std::vector<uint8_t>>& pieces) {
    std::vector<DfuElement> out;
    for(const auto& [address, bytes] : pieces) {
        if(bytes.empty()) continue;
        if(!out.empty()) {
            DfuElement& last = out.back();
            // Counted in 64 bits, because a run may end at 0x100000000, which would wrap to 0 in
            // 32 bits.
            const uint64_t end = uint64_t{last.address} + last.data.size();
            // With 0x100 bytes at 0x08000000 and the next run at 0x08000180 the gap is 0x80, so
            // the first grows to 0x180 bytes before the second is appended. A gap of 4096 bytes or
            // more starts a new element.
            if(address >= end && address - end < kFlashPageSize) {
                last.data.resize(address - last.address, 0xFF);
                last.data.insert(last.data.end(), bytes.begin(), bytes.end());
                continue;
            }
        }
        out.push_back({address, bytes});
    }
    return out;
}

// The map hands out pieces by rising address, so each start needs comparing with just the end
// before it. Pieces that touch pass. This has to run before elements_of, which would put an
// overlapping piece into an element of its own.
bool overlapping(const std::map<uint32_t, std::vector<uint8_t>>& pieces) {
    uint64_t end = 0;
    for(const auto& [address, bytes] : pieces) {
        if(address < end) return true;
        end = uint64_t{address} + bytes.size();
    }
    return false;
}

bool read_elf(const std::string& file, const std::vector<uint8_t>& data, ImageInput* image, std::string* error) {
    Elf32_Ehdr h;
    if(data.size() < sizeof(h)) return (*error = file + ": a truncated ELF header", false);
    std::memcpy(&h, data.data(), sizeof(h));
    if(h.e_ident[EI_CLASS] != ELFCLASS32 || h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_machine != EM_ARM) {
        *error = file + ": not a 32-bit little-endian ARM ELF file";
        return false;
    }
    if(h.e_type != ET_EXEC) return (*error = file + ": an ELF object or shared file, not a linked image", false);
    // The loop below steps by sizeof(Elf32_Phdr), so the file's entry size must be the same. The
    // 64-bit sum keeps a huge offset from wrapping past the size test.
    if(h.e_phentsize != sizeof(Elf32_Phdr) || uint64_t{h.e_phoff} + uint64_t{h.e_phnum} * sizeof(Elf32_Phdr) > data.size()) {
        *error = file + ": its program headers lie outside the file";
        return false;
    }
    std::map<uint32_t, std::vector<uint8_t>> pieces;
    for(unsigned i = 0; i < h.e_phnum; i++) {
        Elf32_Phdr p;
        std::memcpy(&p, data.data() + h.e_phoff + i * sizeof(p), sizeof(p));
        if(p.p_type != PT_LOAD || p.p_memsz == 0) continue;
        // Taken before the test for file bytes, so a segment that is all .bss still moves the end.
        // A segment with 0x200 bytes in the file and 0x600 in memory counts as 0x600.
        image->memory_end = std::max<uint64_t>(image->memory_end, uint64_t{p.p_paddr} + p.p_memsz);
        if(p.p_filesz == 0) continue; // .bss: nothing to load
        if(uint64_t{p.p_offset} + p.p_filesz > data.size()) {
            *error = file + ": a load segment lies outside the file";
            return false;
        }
        // The load address (LMA): where the bytes are stored, e.g. .data's copy in flash.
        pieces[p.p_paddr] = std::vector<uint8_t>(data.begin() + p.p_offset, data.begin() + p.p_offset + p.p_filesz);
    }
    if(pieces.empty()) return (*error = file + ": no load segment with bytes (an object file, not a linked image?)", false);
    if(overlapping(pieces)) return (*error = file + ": load segments overlap", false);
    image->elements = elements_of(pieces);
    return true;
}

int hex_value(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool read_ihex(const std::string& file, const std::vector<uint8_t>& data, ImageInput* image, std::string* error) {
    std::map<uint32_t, std::vector<uint8_t>> bytes_at; // runs as the records give them
    // Stays in force for the data records that follow until another address record replaces it.
    uint32_t base = 0;
    bool ended = false;
    size_t line_no = 0;
    // The end-of-file record stops the loop, so lines after it are not read.
    for(size_t at = 0; at < data.size() && !ended;) {
        size_t end = at;
        while(end < data.size() && data[end] != '\n') end++;
        std::string line(data.begin() + at, data.begin() + end);
        at = end + 1;
        line_no++;
        while(!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if(line.empty()) continue;
        const std::string where = file + " line " + std::to_string(line_no) + ": ";
        // The shortest record is the colon and five bytes (count, two address bytes, type,
        // checksum), which is 11 characters. A colon plus digit pairs has an odd length. Passing
        // this test makes r[0] to r[3] readable below.
        if(line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) return (*error = where + "not an Intel HEX record", false);
        std::vector<uint8_t> r;
        for(size_t i = 1; i < line.size(); i += 2) {
            const int hi = hex_value(line[i]), lo = hex_value(line[i + 1]);
            if(hi < 0 || lo < 0) return (*error = where + "not hex digits", false);
            r.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        // The checksum byte makes the record add up to 0 modulo 256. For :00000001FF that is 0x01
        // + 0xFF = 0x100, which leaves 0 in eight bits, and its five bytes match a count of 0.
        uint8_t sum = 0;
        for(uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
        if(r.size() != size_t{r[0]} + 5u) return (*error = where + "its length byte does not match the record", false);
        if(sum != 0) return (*error = where + "checksum mismatch", false);
        const uint32_t offset = uint32_t{r[1]} << 8 | r[2];
        switch(r[3]) {
        case 0x00: {
            const uint32_t address = base + offset;
            // Contiguous records join the run they continue.
            auto it = bytes_at.upper_bound(address);
            // The candidate is the last run that starts at or below the address. After 16 bytes at
            // 0x08000000, a record for 0x08000010 extends that run, and one for 0x08000020 opens
            // another.
            if(it != bytes_at.begin()) {
                --it;
                if(uint64_t{it->first} + it->second.size() == address) {
                    it->second.insert(it->second.end(), r.begin() + 4, r.end() - 1);
                    break;
                }
            }
            bytes_at[address] = std::vector<uint8_t>(r.begin() + 4, r.end() - 1);
            break;
        }
        case 0x01: ended = true; break;
        case 0x02: base = (uint32_t{r[4]} << 8 | r[5]) << 4; break;
        case 0x04: base = (uint32_t{r[4]} << 8 | r[5]) << 16; break;
        case 0x03:
        case 0x05: break; // the start address: the vector table says it
        default: return (*error = where + "unknown record type " + std::to_string(r[3]), false);
        }
    }
    if(!ended) return (*error = file + ": no end-of-file record (a truncated HEX file?)", false);
    if(bytes_at.empty()) return (*error = file + ": no data records", false);
    if(overlapping(bytes_at)) return (*error = file + ": records overlap", false);
    image->elements = elements_of(bytes_at);
    // HEX text tells nothing of .bss, so the end is that of the highest stored byte.
    for(const DfuElement& e : image->elements)
        image->memory_end = std::max<uint64_t>(image->memory_end, uint64_t{e.address} + e.data.size());
    return true;
}

} // namespace

bool read_image_input(const std::string& arg, ImageInput* image, std::string* error) {
    std::string file;
    uint32_t address = 0;
    const bool raw = parse_bin_at(arg, &file, &address);
    if(!raw) file = arg;
    std::vector<uint8_t> data;
    if(!read_file(file, &data)) return (*error = "cannot read " + file + ": " + std::strerror(errno), false);
    const std::string kind = file_kind(data);
    if(raw) {
        // A file that carries its own addresses must not be placed at the given one, or its
        // headers or hex digits would be taken as image bytes.
        if(kind != "a raw binary") {
            *error = file + " is " + kind + ", not a raw binary: give it without @ADDR (its own addresses are used)";
            return false;
        }
        image->kind = kind;
        image->elements = {{address, data}};
        image->memory_end = uint64_t{address} + data.size();
        return true;
    }
    image->kind = kind;
    if(kind == "an ELF file") return read_elf(file, data, image, error);
    if(kind == "Intel HEX text") return read_ihex(file, data, image, error);
    *error = file + " is not a DfuSe file, ELF or Intel HEX file but " + kind + ": give its flash address as " + file + "@ADDR";
    return false;
}

std::string vector_table_problem(const ImageInput& image) {
    if(image.elements.empty()) return "it holds no bytes";
    const DfuElement& first = image.elements.front();
    if(first.data.size() < 8) return "it is too short for a vector table at " + hex_number(first.address);
    uint32_t sp, reset;
    std::memcpy(&sp, first.data.data(), 4);
    std::memcpy(&reset, first.data.data() + 4, 4);
    const std::string table = "its vector table at " + hex_number(first.address);
    // The stack grows down from its start value, so the end of SRAM is allowed and its base is
    // not: 0x20040000 passes, 0x20000000 fails.
    if(sp <= kSramBase || sp > kSramEnd || sp % 4) {
        return table + " gives the stack pointer " + hex_number(sp) + ", which does not lie in SRAM (" + hex_number(kSramBase) +
               ".." + hex_number(kSramEnd) + "): not a bootable image, or the wrong file";
    }
    // Bit 0 marks Thumb state and is no part of the address: 0x08000199 means code at 0x08000198.
    const uint32_t handler = reset & ~1u;
    const bool inside = std::any_of(image.elements.begin(), image.elements.end(), [&](const DfuElement& e) {
        return handler >= e.address && handler - e.address < e.data.size();
    });
    if(!(reset & 1) || !inside) {
        return table + " gives the reset address " + hex_number(reset) +
               (!(reset & 1) ? ", not a Thumb address (bit 0 clear)" : ", which lies outside the image") +
               ": not a bootable image, or one linked for another address";
    }
    return "";
}

std::vector<uint8_t> flat_image(const ImageInput& image, uint32_t base) {
    std::vector<uint8_t> out;
    for(const DfuElement& e : image.elements) {
        // An element that begins below the base is left out whole, even where it reaches past the
        // base.
        if(e.address < base) continue;
        const size_t at = e.address - base;
        // For base 0x20000000, an element of 0x40 bytes at 0x20000100 gives 0x140 bytes, the first
        // 0x100 of them zero. Short gaps that elements_of has already filled stay 0xFF.
        if(out.size() < at + e.data.size()) out.resize(at + e.data.size(), 0);
        std::copy(e.data.begin(), e.data.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return out;
}

} // namespace vantrel_pkg
