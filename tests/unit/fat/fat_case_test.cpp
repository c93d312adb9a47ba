// Long names on FAT match under Unicode's simple case folding, every code point of it, as
// Unicode's own CaseFolding.txt (Debian's unicode-data) gives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fat_internal.h"

namespace {

// Keeps the common (C) and simple (S) mappings and skips the full (F) and Turkic (T) ones, which
// are not part of simple folding. The line "0041; C; 0061; # ..." gives 0x41 -> 0x61. If the file
// cannot be opened the map stays empty, which the size check in the test below reports.
std::map<uint32_t, uint32_t> simple_folds() {
    std::map<uint32_t, uint32_t> folds;
    std::ifstream in("/usr/share/unicode/CaseFolding.txt");
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        unsigned code = 0, mapping = 0;
        char status = 0;
        if (std::sscanf(line.c_str(), "%x; %c; %x;", &code, &status, &mapping) == 3 && (status == 'C' || status == 'S'))
            folds[code] = mapping;
    }
    return folds;
}

TEST(FatCaseFolding, EveryCodePointFoldsAsCaseFoldingTxtSays) {
    const std::map<uint32_t, uint32_t> folds = simple_folds();
    ASSERT_GT(folds.size(), 1400u) << "is Debian's unicode-data installed (scripts/setup-deps)?";
    uint32_t wrong = 0;
    for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
        auto it = folds.find(c);
        const uint32_t want = it == folds.end() ? c : it->second;
        // Each mismatch is counted but only the first ten are printed, so a broken table does not
        // flood the log.
        if (fat::fold_case(c) != want && ++wrong <= 10)
            ADD_FAILURE() << std::hex << "U+" << c << " folds to U+" << fat::fold_case(c) << ", not U+" << want;
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
