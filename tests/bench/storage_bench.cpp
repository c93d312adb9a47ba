// Reading a 4 MiB file through the storage API on the running system: request queue,
// storage thread, FAT library, sector cache, SD driver, SPI and card models.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#include <vector>

#include "core/kernel.h"
#include "core/memmgr.h"
#include "runtime_harness.h"
#include "sd_test_support.h"
#include "sdcard_model.h"
#include "storage.h"
#include "storage_test_support.h"
#include "vcpu.h"

namespace {

constexpr size_t kFileSize = 4u * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

Storage* storage;

// Each iteration opens, reads and closes the whole file anew. Totals are summed over the
// iterations and averaged at the end.
void BM_ReadFourMiBThroughStorage(benchmark::State& state) {
    uint8_t* chunk = static_cast<uint8_t*>(tovi_malloc(4096));
    uint64_t cycles = 0;
    uint64_t commands = 0;
    uint64_t blocks = 0;
    for(auto _ : state) {
        // Emptying the log makes its size afterwards this iteration's command count. blocks_read
        // is compared with its earlier value instead.
        sim::sdcard().clear_log();
        uint64_t blocks_before = sim::sdcard().blocks_read;
        uint64_t start = vcpu::now();
        File* file = storage_file_alloc(storage);
        size_t total = 0;
        if(storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING)) {
            // A read of 0 ends the loop: with full chunks, 4 MiB takes 1024 reads of 4096 bytes
            // and one more that returns nothing.
            for(size_t n; (n = storage_file_read(file, chunk, 4096)) > 0;) total += n;
        }
        storage_file_close(file);
        storage_file_free(file);
        // A failed open is caught here too, as total then stays 0.
        if(total != kFileSize) state.SkipWithError("short read");
        cycles += vcpu::now() - start;
        commands += sim::sdcard().commands.size();
        blocks += sim::sdcard().blocks_read - blocks_before;
    }
    tovi_free(chunk);
    double runs = static_cast<double>(state.iterations());
    // kFileSize / kMiB is 4, so 800 commands per run would show as 200 per MiB.
    state.counters["sd_commands_per_MiB"] = static_cast<double>(commands) / runs / (kFileSize / kMiB);
    state.counters["block_reads_per_MiB"] = static_cast<double>(blocks) / runs / (kFileSize / kMiB);
    state.counters["device_ms_per_4MiB"] = static_cast<double>(cycles) / runs / (vcpu::kCoreHz / 1000.0);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_ReadFourMiBThroughStorage)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Static storage lets the lambda below use the image without capturing it. It is built before
    // the runtime starts, outside any measurement.
    static std::vector<uint8_t> image =
        storage_test::make_fat_image(32, {}, {{"/big.bin", storage_test::pattern(kFileSize, 7)}});
    test::RuntimeOptions options;
    options.thread_name = "Bench";
    test::run_runtime_here(
        [] {
            test::log_to_stdout();
            sd_test::board_up();
            sim::sdcard().insert_bytes(image, sim::SdCardKind::Sdhc);
            // Storage starts with the card already inserted. The loop after it polls every 100 ms
            // without a limit until the card is ready, so the first measured open does not meet an
            // unmounted card.
            storage = storage_test::start_storage();
            while(storage_sd_status(storage) != FSE_OK) tovi_delay_ms(100);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            std::fflush(stdout);
            // Leaves from inside the running system without returning to main; the output has to
            // be flushed first because _exit skips that.
            _exit(0);
        },
        options);
}
