// The microcontroller image as its ELF file holds it: the loadable segments (at their load
// addresses: the raw bytes a loader copies), the entry, and the symbol table for names in
// reports and for reading the image's own variables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim::cpu {

class ElfImage {
public:
    struct Segment {
        uint32_t address; // load address
        std::vector<uint8_t> bytes;
        uint32_t memory_size = 0; // the bytes and the zeroed rest (.bss)
    };
    struct Symbol {
        std::string name;
        uint32_t address;
        uint32_t size;
        bool function;
    };

    // A 32-bit little-endian ARM executable; false with a one-line `error` otherwise.
    bool load(const std::string& path, std::string& error);
    const std::string& path() const { return path_; }
    const std::vector<Segment>& segments() const { return segments_; }
    uint32_t entry() const { return entry_; }

    std::optional<uint32_t> symbol(const std::string& name) const;
    // The first symbol whose (mangled) name holds `part`: objects in unnamed namespaces.
    std::optional<uint32_t> symbol_containing(const std::string& part) const;
    // "name+0x12" of the function or object holding `address` ("0x..." when none does).
    std::string describe(uint32_t address) const;

private:
    std::string path_;
    std::vector<Segment> segments_;
    uint32_t entry_ = 0;
    std::map<std::string, uint32_t> by_name_;
    std::map<uint32_t, Symbol> by_address_;
};

} // namespace sim::cpu
