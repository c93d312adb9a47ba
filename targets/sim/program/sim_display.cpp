/*
 * Draws a 128x64 frame as text or as a picture file, and decides when two frames show the same
 * stage. Drawing and stage comparison read pixels through frame_pixel, so the page layout is
 * decoded in one place. For a terminal, terminal_prepare must run first: the TerminalScreen it
 * returns tells the draw calls and terminal_restore whether the top rows are reserved for the
 * picture and the lights line.
 */
#include "sim_display.h"

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sim {

// One byte holds eight rows of one column: pixel (5, 10) is bit 2 of byte 1 * 128 + 5 = 133. A
// short frame or a position off the screen reads as unlit, so an empty frame can be drawn too.
bool frame_pixel(const std::vector<uint8_t>& frame, unsigned x, unsigned y) {
    if(frame.size() < kFrameBytes || x >= kScreenWidth || y >= kScreenHeight) return false;
    return (frame[(y / 8) * kScreenWidth + x] >> (y % 8)) & 1;
}

std::string render_half_blocks(const std::vector<uint8_t>& frame) {
    std::string out = "\u250c";
    for(unsigned x = 0; x < kScreenWidth; x++) out += "\u2500";
    out += "\u2510\n";
    // Each text line covers rows y and y + 1, so 64 rows make 32 lines; with the two borders that
    // is kRenderedLines, 34.
    for(unsigned y = 0; y < kScreenHeight; y += 2) {
        out += "\u2502";
        for(unsigned x = 0; x < kScreenWidth; x++) {
            const bool top = frame_pixel(frame, x, y), bottom = frame_pixel(frame, x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += "\u2502\n";
    }
    out += "\u2514";
    for(unsigned x = 0; x < kScreenWidth; x++) out += "\u2500";
    out += "\u2518\n";
    return out;
}

namespace {

// Only `s` is lowered, so the suffix must be given in lower case; "A.PNG" then matches ".png".
bool ends_with(const std::string& s, const std::string& suffix) {
    if(s.size() < suffix.size()) return false;
    for(size_t i = 0; i < suffix.size(); i++)
        if(std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
    return true;
}

bool write_pbm(std::FILE* f, const std::vector<uint8_t>& frame) {
    std::fprintf(f, "P4\n%u %u\n", kScreenWidth, kScreenHeight);
    for(unsigned y = 0; y < kScreenHeight; y++) {
        // PBM keeps the leftmost pixel of a byte in the top bit: x = 10 sets 0x20 in row[1].
        uint8_t row[kScreenWidth / 8] = {};
        for(unsigned x = 0; x < kScreenWidth; x++)
            if(frame_pixel(frame, x, y)) row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        if(std::fwrite(row, 1, sizeof row, f) != sizeof row) return false;
    }
    return true;
}

bool write_png(std::FILE* f, const std::vector<uint8_t>& frame, unsigned scale, std::string& error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if(!png) return false;
    png_infop info = png_create_info_struct(png);
    const unsigned width = kScreenWidth * scale, height = kScreenHeight * scale;
    // Allocated before setjmp, so after libpng jumps back the vector is still whole and the return
    // frees it.
    std::vector<png_byte> row(width);
    // libpng reports an error by jumping back here, so a missing `info` and a later write error
    // share one cleanup.
    if(!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        error = "libpng failed";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for(unsigned y = 0; y < height; y++) {
        for(unsigned x = 0; x < width; x++) row[x] = frame_pixel(frame, x / scale, y / scale) ? 0 : 255;
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool write_screenshot(const std::string& path, const std::vector<uint8_t>& frame, unsigned scale,
                      std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if(!f) {
        error = "cannot write screenshot " + path + ": " + std::strerror(errno);
        return false;
    }
    // A scale of 0 becomes 1 because write_png divides by it.
    const bool ok = ends_with(path, ".png") ? write_png(f, frame, scale ? scale : 1, error) : write_pbm(f, frame);
    // fclose comes first in the test so that the file is closed even after a failed write; its
    // result counts because buffered data may only be written out there.
    if(std::fclose(f) != 0 || !ok) {
        if(error.empty()) error = "cannot write screenshot " + path;
        return false;
    }
    return true;
}

TerminalScreen terminal_prepare(std::FILE* out) {
    TerminalScreen screen;
    winsize size{};
    if(!isatty(fileno(out)) || ioctl(fileno(out), TIOCGWINSZ, &size) != 0) return screen;
    // Room for the screen and a few console lines, and wide enough not to wrap.
    if(size.ws_row < kRenderedLines + 5 || size.ws_col < kScreenWidth + 2) return screen;
    // The picture takes rows 1-34 and the lights line row 35; the scroll region starts at row 36,
    // so console output cannot push them away.
    screen.in_place = true;
    // The screen, then the lights line, then the scrolling console.
    std::fprintf(out, "\033[2J\033[%u;%ur\033[%u;1H", kRenderedLines + 2, static_cast<unsigned>(size.ws_row),
                 kRenderedLines + 2);
    std::fflush(out);
    return screen;
}

void terminal_restore(std::FILE* out, const TerminalScreen& screen) {
    if(!screen.in_place) return;
    winsize size{};
    ioctl(fileno(out), TIOCGWINSZ, &size);
    std::fprintf(out, "\033[r\033[%u;1H\n", static_cast<unsigned>(size.ws_row));
    std::fflush(out);
}

void terminal_draw(std::FILE* out, const TerminalScreen& screen, const std::vector<uint8_t>& frame) {
    const std::string text = render_half_blocks(frame);
    if(screen.in_place) {
        // Save the console's cursor, draw at the top, go back.
        std::fprintf(out, "\0337\033[1;1H%s\0338", text.c_str());
    } else {
        std::fputs(text.c_str(), out);
    }
    std::fflush(out);
}

std::string render_lights(const Lights& l) {
    char text[160];
    std::snprintf(text, sizeof text, "LED \033[38;2;%u;%u;%um\u2588\u2588\033[0m #%02X%02X%02X   backlight %3u/255",
                  l.red, l.green, l.blue, l.red, l.green, l.blue, l.backlight);
    return text;
}

void terminal_draw_lights(std::FILE* out, const TerminalScreen& screen, const Lights& lights) {
    if(!screen.in_place) return;
    std::fprintf(out, "\0337\033[%u;1H\033[2K%s\0338", kRenderedLines + 1, render_lights(lights).c_str());
    std::fflush(out);
}

bool same_stage(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Short frames are compared by size alone: an empty last stage differs from a full frame,
    // which then counts as new.
    if(a.size() < kFrameBytes || b.size() < kFrameBytes) return a.size() == b.size();
    for(unsigned y = 0; y < kScreenHeight; y++)
        for(unsigned x = 0; x < kScreenWidth; x++) {
            if(x >= 42 && x <= 121 && y >= 29 && y <= 37) continue;
            if(frame_pixel(a, x, y) != frame_pixel(b, x, y)) return false;
        }
    return true;
}

bool blank_frame(const std::vector<uint8_t>& frame) {
    for(uint8_t b : frame)
        if(b) return false;
    return true;
}

} // namespace sim
