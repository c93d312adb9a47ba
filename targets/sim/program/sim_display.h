// The display of vantrel-sim: the LCD model's visible screen in the terminal, and saved as
// a picture.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

enum class DisplayOutput { Auto, Ascii, None };

// Frames are the model's 128x64 screen in page layout (8 pages of 128 bytes, bit 0 on top).
constexpr unsigned kScreenWidth = 128, kScreenHeight = 64;
constexpr size_t kFrameBytes = kScreenWidth * kScreenHeight / 8;
bool frame_pixel(const std::vector<uint8_t>& frame, unsigned x, unsigned y);

// Two pixel rows per text line with Unicode half blocks, inside a frame of box lines.
std::string render_half_blocks(const std::vector<uint8_t>& frame);
constexpr unsigned kRenderedLines = kScreenHeight / 2 + 2;

// PNG (scaled by `scale`) when the name ends in ".png", otherwise binary PBM.
bool write_screenshot(const std::string& path, const std::vector<uint8_t>& frame, unsigned scale,
                      std::string& error);

// Terminal drawing. The supervisor reserves the top of a large enough terminal for the
// screen and lets the console scroll below it; the boots redraw the screen in place.
struct TerminalScreen {
    bool in_place = false;
};
// Decides in_place for `out` and prepares the terminal; restore() undoes it.
TerminalScreen terminal_prepare(std::FILE* out);
void terminal_restore(std::FILE* out, const TerminalScreen& screen);
void terminal_draw(std::FILE* out, const TerminalScreen& screen, const std::vector<uint8_t>& frame);

// The LED driver's outputs as one line below the screen: the RGB colour (a swatch in that
// colour and its hex value) and the backlight (the white channel) of 255.
struct Lights {
    uint8_t red = 0, green = 0, blue = 0, backlight = 0;
    bool operator==(const Lights&) const = default;
};
std::string render_lights(const Lights& lights);
// Draws the lights line in place under the screen (in_place terminals only).
void terminal_draw_lights(std::FILE* out, const TerminalScreen& screen, const Lights& lights);

// Stages of the screen: two frames show the same stage when they differ at most inside the
// updater's progress bar (x 42-121, y 29-37), so a growing bar is one stage and a new status
// text, the failure screen or another screen is a new one. A blank frame is no stage.
bool same_stage(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
bool blank_frame(const std::vector<uint8_t>& frame);

} // namespace sim
