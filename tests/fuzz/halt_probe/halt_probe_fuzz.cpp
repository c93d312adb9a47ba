// A target of the fuzz driver itself: the device halts (a crash report) on every input of
// three bytes or more that starts with "HA", which the fuzzer finds within a few
// hundred inputs from the seed "H". The tests run it to see the driver move on from halts.
#include <cstdint>

#include "core/check.h"
#include "runtime_fuzz_main.h"

namespace {

void setup() {}

int one_input(const uint8_t* data, size_t size) {
    if(size >= 3 && data[0] == 'H' && data[1] == 'A') tovi_crash("the probe's halt");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return fuzz_runtime::run(argc, argv, {setup, one_input});
}
