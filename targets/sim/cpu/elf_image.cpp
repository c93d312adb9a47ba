/*
 * Reads an ELF file whole into memory, checks it step by step, and keeps copies of its loadable
 * segments and two indexes of its symbols. load fills everything the lookups use, so it comes
 * first and has to return true. Names go through one map to addresses, while describe goes the
 * other way through a map sorted by address. File offsets pass a bounds check before they are
 * followed, so a truncated or corrupt image ends in an error text or a skipped symbol.
 */
#include "elf_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace sim::cpu {

namespace {

// Copies out because a header may lie at an offset not aligned for its type.
template <class T>
bool read_at(const std::vector<uint8_t>& file, uint64_t offset, T& out) {
    // Subtracting after the first test cannot wrap, where offset + sizeof(T) could: offset 10 in a
    // 12-byte file leaves 2 bytes, too few for a 4-byte T.
    if(offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

} // namespace

bool ElfImage::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if(!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // A directory opens, and its first read throws.
    std::error_code ec;
    if(!std::filesystem::is_regular_file(path, ec)) {
        error = "cannot read " + path + ": " + (std::filesystem::is_directory(path, ec) ? "a directory" : "not a regular file");
        return false;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if(in.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    auto bad = [&](const std::string& why) {
        error = path + ": " + why;
        return false;
    };
    Elf32_Ehdr eh;
    if(!read_at(file, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return bad("not an ELF file");
    if(eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM)
        return bad("not a 32-bit little-endian ARM ELF file");
    if(eh.e_type != ET_EXEC) return bad("not an executable");
    // The members are replaced from here on, so a failure further down leaves them partly filled.
    path_ = path;
    entry_ = eh.e_entry;
    segments_.clear();
    for(uint32_t i = 0; i < eh.e_phnum; i++) {
        Elf32_Phdr ph;
        if(!read_at(file, eh.e_phoff + uint64_t(i) * eh.e_phentsize, ph)) return bad("truncated program headers");
        // A segment with no bytes in the file, such as one of zeroed memory alone, is not kept.
        if(ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
        if(ph.p_offset > file.size() || file.size() - ph.p_offset < ph.p_filesz) return bad("truncated segment");
        segments_.push_back({ph.p_paddr,
                             std::vector<uint8_t>(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz),
                             std::max(ph.p_memsz, ph.p_filesz)});
    }
    if(segments_.empty()) return bad("no loadable segment");

    by_name_.clear();
    by_address_.clear();
    for(uint32_t i = 0; i < eh.e_shnum; i++) {
        Elf32_Shdr sh;
        if(!read_at(file, eh.e_shoff + uint64_t(i) * eh.e_shentsize, sh)) return bad("truncated section headers");
        // A stripped image has no such section: it still loads, and the lookups then find nothing.
        if(sh.sh_type != SHT_SYMTAB || sh.sh_entsize != sizeof(Elf32_Sym)) continue;
        Elf32_Shdr strings;
        if(!read_at(file, eh.e_shoff + uint64_t(sh.sh_link) * eh.e_shentsize, strings)) return bad("bad symbol table");
        for(uint64_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
            Elf32_Sym sym;
            if(!read_at(file, sh.sh_offset + off, sym)) return bad("truncated symbol table");
            const unsigned type = ELF32_ST_TYPE(sym.st_info);
            // Functions, objects, and the linker script's symbols (no type, global).
            const bool linker = type == STT_NOTYPE && ELF32_ST_BIND(sym.st_info) == STB_GLOBAL;
            if((type != STT_FUNC && type != STT_OBJECT && !linker) || sym.st_name >= strings.sh_size) continue;
            const uint64_t name_at = strings.sh_offset + sym.st_name;
            if(name_at >= file.size()) continue;
            const char* name = reinterpret_cast<const char*>(file.data() + name_at);
            // The length is bounded by the end of the file, in case the last name lacks its
            // terminator.
            std::string text(name, strnlen(name, file.size() - name_at));
            // Thumb functions carry bit 0 in their value.
            const uint32_t address = type == STT_FUNC ? sym.st_value & ~1u : sym.st_value;
            // emplace keeps the first symbol of a repeated name, while by_address_ below keeps the
            // last one at an address.
            by_name_.emplace(text, address);
            if(!linker) by_address_[address] = {text, address, sym.st_size, type == STT_FUNC};
        }
    }
    return true;
}

std::optional<uint32_t> ElfImage::symbol(const std::string& name) const {
    auto it = by_name_.find(name);
    if(it == by_name_.end()) return std::nullopt;
    return it->second;
}

// The map is ordered by name, so the first match is the alphabetically first, not the lowest
// address.
std::optional<uint32_t> ElfImage::symbol_containing(const std::string& part) const {
    for(const auto& [name, address] : by_name_)
        if(name.find(part) != std::string::npos) return address;
    return std::nullopt;
}

std::string ElfImage::describe(uint32_t address) const {
    char text[64];
    // upper_bound gives the first symbol past the address, so the candidate is the one before it.
    // With a function of size 0x20 at 0x08000100, 0x08000112 gives its name and "+0x12", and
    // 0x08000120 gives "0x08000120".
    auto it = by_address_.upper_bound(address);
    if(it != by_address_.begin()) {
        --it;
        const Symbol& s = it->second;
        // A symbol of size 0 still matches its own address.
        if(address - s.address < std::max<uint32_t>(s.size, 1)) {
            std::snprintf(text, sizeof text, "+0x%x", address - s.address);
            return s.name + (address == s.address ? "" : text);
        }
    }
    std::snprintf(text, sizeof text, "0x%08x", address);
    return text;
}

} // namespace sim::cpu
