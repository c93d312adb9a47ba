// Times a full redraw of each updater screen (canvas reset, the view's drawing, commit
// through the null display) on the host clock. Not a test: the number depends on the machine.
#include <chrono>
#include <cstdio>

#include "runtime_harness.h"
#include "screen_support.h"

using namespace updater_test;

int main() {
    auto run = test::run_runtime([] {
        Canvas* canvas = make_canvas();
        UpdaterMainView* view = updater_main_alloc();
        const struct {
            const char* name;
            const char* status;
            bool failed;
        } kScreens[] = {{"progress", "Writing flash", false}, {"failure", "Manifest load error\n#[1-30]", true}};
        constexpr int rounds = 20000;
        for(const auto& s : kScreens) {
            auto t0 = std::chrono::steady_clock::now();
            for(int i = 0; i < rounds; i++) {
                updater_main_model_set_state(view, s.status, (uint8_t)(i % 101), s.failed);
                canvas_reset(canvas);
                canvas_frame_set(canvas, 0, 0, 128, 64);
                view_draw(updater_main_get_view(view), canvas);
                canvas_commit(canvas);
            }
            auto t1 = std::chrono::steady_clock::now();
            double us = std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds;
            std::printf("%s screen: %.2f us per full redraw on this host (%d frames)\n", s.name, us, rounds);
        }
        updater_main_free(view);
    });
    std::fputs(run.output.c_str(), stdout);
    return run.status;
}
