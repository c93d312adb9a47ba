// The updater's screens and the icons: a full redraw of each screen (canvas reset, drawing,
// commit through the display glue over the simulated SPI bus into the LCD model), and the
// decoding of each icon.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>

#include "assets_icons.h"
#include "compress.h"
#include "display_model.h"
#include "gui/canvas_i.h"
#include "gui/view_i.h"
#include "runtime_harness.h"
#include "tovi_hal_bus.h"
#include "tovi_hal_clock.h"
#include "tovi_hal_dma.h"
#include "tovi_hal_resources.h"
#include "tovi_hal_spi.h"
#include "tovi_hal_spi_config.h"
#include "vcpu.h"
#include "views/updater_main.h"

namespace {

// Set in main's runtime thread before the benchmarks run, and shared by all redraw runs.
Canvas* canvas;

// The early steps all run before the full initialisations, and the display model is attached last.
// main calls this before canvas_init.
void board_up() {
    tovi_hal_clock_init_early();
    tovi_hal_bus_init_early();
    tovi_hal_dma_init_early();
    tovi_hal_resources_init_early();
    tovi_hal_spi_config_init_early();
    tovi_hal_clock_init();
    tovi_hal_resources_init();
    tovi_hal_spi_config_init();
    tovi_hal_spi_dma_init();
    sim::display().attach();
}

// Measures two things at once: the library times the host, while the cycles counter adds up
// virtual device time. The argument picks the failure screen (1) or the progress screen (0).
void BM_UpdaterScreenRedraw(benchmark::State& state) {
    bool failed = state.range(0) != 0;
    const char* status = failed ? "Manifest load error\n#[1-30]" : "Writing flash";
    UpdaterMainView* view = updater_main_alloc();
    uint64_t cycles = 0;
    uint8_t progress = 0;
    for(auto _ : state) {
        updater_main_model_set_state(view, status, progress, failed);
        // Runs through 0 to 100 and back to 0, since (100 + 1) % 101 is 0, so frames differ from
        // one to the next.
        progress = static_cast<uint8_t>((progress + 1) % 101);
        // Virtual time starts after the model update, so the device figure covers only reset,
        // drawing and commit; the host time includes the update.
        uint64_t start = vcpu::now();
        canvas_reset(canvas);
        canvas_frame_set(canvas, 0, 0, 128, 64);
        view_draw(updater_main_get_view(view), canvas);
        canvas_commit(canvas);
        cycles += vcpu::now() - start;
    }
    // kCoreHz / 1e6 is the number of cycles in a microsecond; dividing by a double keeps the
    // fraction.
    state.counters["device_us_per_frame"] =
        static_cast<double>(cycles) / static_cast<double>(state.iterations()) / (vcpu::kCoreHz / 1e6);
    updater_main_free(view);
}
BENCHMARK(BM_UpdaterScreenRedraw)->ArgName("failure")->Arg(0)->Arg(1);

// The position in this table is the benchmark's argument, so a change in length needs the range at
// the registration changed too.
const Icon* const kIcons[] = {&I_Background_128x11, &I_Hidden_window_9x8,   &I_Ok_btn_9x9, &I_Pin_back_arrow_10x8,
                              &I_SDcardFail_11x8,  &I_SDcardMounted_11x8, &I_Updating_32x40, &I_Warning_30x23};

void BM_IconDecode(benchmark::State& state) {
    const Icon* icon = kIcons[state.range(0)];
    CompressIcon* decoder = compress_icon_alloc(1024);
    for(auto _ : state) {
        uint8_t* out = nullptr;
        compress_icon_decode(decoder, icon->frames[0], &out);
        // Keeps the compiler from treating the unused output pointer as dead.
        benchmark::DoNotOptimize(out);
    }
    // The label takes a non-zero first byte of the frame as the mark of compressed data.
    state.SetLabel(std::to_string(icon->width) + "x" + std::to_string(icon->height) +
                   (icon->frames[0][0] ? " compressed" : " raw"));
    compress_icon_free(decoder);
}
// Both ends are included: 0 to 7 covers the eight entries of kIcons.
BENCHMARK(BM_IconDecode)->DenseRange(0, 7);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    test::RuntimeOptions options;
    options.thread_name = "Bench";
    test::run_runtime_here(
        [] {
            board_up();
            canvas = canvas_init(); // the board's display glue
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            std::fflush(stdout);
            // Ends the process from inside the runtime thread, so control does not come back to
            // main. _exit does not flush stdio, hence the fflush before it.
            _exit(0);
        },
        options);
}
