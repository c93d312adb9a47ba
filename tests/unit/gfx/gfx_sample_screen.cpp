// Draws a sample screen (title, status line, progress bar, icon) and writes it as PBM.
#include "assets_icons.h"
#include "gfx/gfx.h"
#include "lzss/lzss.h"

#include <cstdio>
#include <vector>

namespace {

GfxDisplayInfo info = {0, 1, 150, 50, 1, 1, 50, 120, 4000000, 0, 4, 40, 80, 16, 8, 0, 4, 128, 64};

// Answers 1 to every message, so set-up runs without display hardware; only the memory set-up
// message has an effect.
uint8_t describe(GfxDisplay* d, uint8_t msg, uint8_t, void*) {
    if(msg == GfxMsgDisplaySetupMemory) gfx_display_helper_setup_memory(d, &info);
    return 1;
}

void icon(Gfx* g, int x, int y, const Icon& i) {
    // One buffer serves each compressed icon in turn, because the bitmap is drawn before the
    // function returns.
    static uint8_t out[1028];
    const uint8_t* f = i.frames[0];
    // A raw frame is used in place, just behind its marker byte.
    const uint8_t* bits = f + 1;
    if(f[0]) {
        LzssDecoder d;
        size_t n = 0;
        lzss_decode(&d, f + 4, f[2] | (f[3] << 8), out, sizeof(out), &n);
        bits = out;
    }
    gfx_draw_xbm(g, x, y, i.width, i.height, bits);
}

void top_text(Gfx* g, const GfxFont* font, int x, int y, const char* s, bool center) {
    // The font has to be set first, since both the width and the ascent below depend on it. y is
    // the top of the text and the ascent moves it down to the baseline. When centred, x is the
    // middle: a width of 41 shifts the start left by 20.
    gfx_set_font(g, font);
    if(center) x -= gfx_get_utf8_width(g, s) >> 1;
    gfx_draw_utf8(g, x, y + gfx_get_ascent(g), s);
}

} // namespace

int main(int argc, char** argv) {
    // The failure screen needs a second argument, whatever its text; the first is the output path.
    const bool failed = argc > 2;
    Gfx g{};
    // One bit per pixel: 128 * 64 / 8 = 1024 bytes.
    std::vector<uint8_t> buffer(1024);
    gfx_display_setup(&g.display, describe, gfx_cad_001, gfx_msg_cb_none, gfx_msg_cb_none);
    gfx_setup_buffer(&g, buffer.data(), buffer.size(), &gfx_r0);
    gfx_set_font_mode(&g, true);
    if(!failed) {
        icon(&g, 4, 5, I_Updating_32x40);
        top_text(&g, &gfx_font_primary, 55, 14, "UPDATING", false);
        top_text(&g, &gfx_font_secondary, 64, 51, "Writing firmware (2/3)", true);
        gfx_set_draw_color(&g, GfxColorClear);
        gfx_draw_box(&g, 43, 30, 78, 7);
        gfx_set_draw_color(&g, GfxColorSet);
        gfx_draw_rframe(&g, 42, 29, 80, 9, 3);
        // 61% of the 78 inner columns is 47.58, cut down to 47. The frame drawn before it lies one
        // pixel outside this area on each side.
        gfx_draw_box(&g, 43, 30, 47, 7);
        top_text(&g, &gfx_font_big_numbers, 100, 2, "61%", false);
    } else {
        icon(&g, 2, 22, I_Warning_30x23);
        top_text(&g, &gfx_font_primary, 40, 9, "Update Failed!", false);
        top_text(&g, &gfx_font_secondary, 75, 26, "Manifest load error", true);
        top_text(&g, &gfx_font_secondary, 75, 36, "#[1-30]", true);
        top_text(&g, &gfx_font_secondary, 18, 55, "to retry, hold       to abort", false);
        icon(&g, 7, 54, I_Ok_btn_9x9);
        icon(&g, 75, 55, I_Pin_back_arrow_10x8);
        icon(&g, 0, 0, I_SDcardFail_11x8);
        icon(&g, 14, 0, I_SDcardMounted_11x8);
        icon(&g, 28, 0, I_Hidden_window_9x8);
        top_text(&g, &gfx_font_keyboard, 84, 0, "Key 0123", false);
    }
    FILE* f = std::fopen(argc > 1 ? argv[1] : "/tmp/gfx_sample.pbm", "wb");
    if(!f) return 1;
    std::fprintf(f, "P1\n128 64\n");
    for(int y = 0; y < 64; y++) {
        // A byte covers eight rows of one column, lowest bit on top: pixel (5, 10) is bit 2 of
        // byte 128 + 5 = 133.
        for(int x = 0; x < 128; x++) std::fputc((buffer[(y / 8) * 128 + x] >> (y % 8)) & 1 ? '1' : '0', f);
        std::fputc('\n', f);
    }
    std::fclose(f);
    return 0;
}
