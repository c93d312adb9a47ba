/*
 * Keeps the light sequences the image asks for, in call order, so that host code can read them
 * back as a list.
 */
#include <string>
#include <vector>

#include "ll/ll_light_record.h"
#include "ll_sim.h"

namespace {
// The list is built on first use, so it exists even when called during static construction.
std::vector<std::string>& sequences() {
    static std::vector<std::string> list;
    return list;
}
} // namespace

namespace ll_sim {

const std::vector<std::string>& light_sequences() {
    return sequences();
}

} // namespace ll_sim

extern "C" void ll_light_record_sequence(const char* sequence) {
    // A null sequence is recorded as an empty string, so the call still counts.
    sequences().push_back(sequence ? sequence : "");
}
