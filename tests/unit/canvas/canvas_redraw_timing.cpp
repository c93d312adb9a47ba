// Times a full redraw of a typical screen (title, two text lines, an icon, a progress bar,
// commit through the null display) on the host clock. Not a test: the number depends on
// the machine.
#include <chrono>
#include <cstdio>

#include "assets_icons.h"
#include "gui/canvas_i.h"
#include "gui/elements.h"
#include "runtime_harness.h"

int main() {
    auto run = test::run_runtime([] {
        canvas_set_display_setup(canvas_display_setup_null);
        Canvas* canvas = canvas_init();
        constexpr int rounds = 20000;
        auto t0 = std::chrono::steady_clock::now();
        for(int i = 0; i < rounds; i++) {
            canvas_reset(canvas);
            canvas_frame_set(canvas, 0, 0, 128, 64);
            canvas_set_font(canvas, FontPrimary);
            canvas_draw_str_aligned(canvas, 55, 14, AlignLeft, AlignTop, "UPDATING");
            canvas_set_font(canvas, FontSecondary);
            canvas_draw_str_aligned(canvas, 64, 40, AlignCenter, AlignTop, "Writing firmware");
            canvas_draw_str_aligned(canvas, 64, 51, AlignCenter, AlignTop, "Stage 2 of 3");
            canvas_draw_icon(canvas, 4, 5, &I_Updating_32x40);
            elements_progress_bar(canvas, 42, 29, 80, (i % 101) / 100.0f);
            canvas_commit(canvas);
        }
        auto t1 = std::chrono::steady_clock::now();
        double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds;
        std::printf("full redraw: %.2f us per frame on this host (%d frames)\n", us, rounds);
    });
    std::fputs(run.output.c_str(), stdout);
    return run.status;
}
