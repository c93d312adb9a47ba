#include "elements.h"

#include <math.h>
#include <string.h>

#include "core/check.h"
#include "core/string.h"

extern "C" void elements_progress_bar(Canvas* canvas, int32_t x, int32_t y, size_t width, float progress) {
    tovi_check(canvas);
    tovi_check(progress >= 0.0f && progress <= 1.0f);
    const size_t inner = width - 2;
    // roundf's answer (halves away from zero) without it: x - trunc(x) is exact, and zero
    // from 2^23 on.
    const float exact = progress * (float)inner;
    size_t filled = (size_t)exact;
    if(exact - (float)filled >= 0.5f) filled++;

    canvas_set_color(canvas, ColorWhite);
    canvas_draw_box(canvas, x + 1, y + 1, inner, 7);
    canvas_set_color(canvas, ColorBlack);
    canvas_draw_rframe(canvas, x, y, width, 9, 3);
    canvas_draw_box(canvas, x + 1, y + 1, filled, 7);
}

extern "C" size_t elements_get_max_chars_to_fit(Canvas* canvas, Align horizontal, const char* text, int32_t x) {
    tovi_check(canvas);
    tovi_check(text);
    const char* end = strchr(text, '\n');
    const size_t n = end ? (size_t)(end - text) : strlen(text);
    if(n == 0) return 0;

    ToviString* line = tovi_string_alloc();
    for(size_t i = 0; i < n; i++) tovi_string_push_back(line, text[i]);
    const int32_t w = canvas_string_width(canvas, tovi_string_get_cstr(line));
    tovi_string_free(line);

    const int32_t canvas_w = (int32_t)canvas_width(canvas);
    int32_t room;
    switch(horizontal) {
    case AlignCenter: room = x > canvas_w / 2 ? 2 * (canvas_w - x) : 2 * x; break;
    case AlignLeft: room = canvas_w - x; break;
    case AlignRight: room = x; break;
    default: tovi_crash(NULL);
    }

    if(w <= room) return n;
    // ceilf of the positive quotient without it: from 2^23 on a float is whole, below it
    // truncation is the floor.
    const float quotient = (float)(w - room) / ((float)w / (float)n);
    float excess = quotient;
    if(quotient < 8388608.0f) {
        excess = (float)(int32_t)quotient;
        if(excess < quotient) excess += 1.0f;
    }
    if(excess == 0.0f) return n;
    const float cut = 1.0f + (excess > 5.0f ? excess : 5.0f);
    // A short word that does not fit still takes one byte, so every line moves on.
    if(cut >= (float)n) return 1;
    return n - (size_t)cut;
}

extern "C" void elements_multiline_text_aligned(Canvas* canvas, int32_t x, int32_t y, Align horizontal,
                                                Align vertical, const char* text) {
    tovi_check(canvas);
    tovi_check(text);
    const size_t h = canvas_current_font_height(canvas);
    const int32_t canvas_h = (int32_t)canvas_height(canvas);

    size_t lines = 0;
    for(const char* at = text; *at;) {
        size_t k = elements_get_max_chars_to_fit(canvas, horizontal, at, x);
        lines++;
        at += k;
        if(*at == '\n') at++;
    }

    if(lines > 0) {
        if(vertical == AlignBottom) {
            // The anchor belongs to the last line for bottom alignment: three lines of height 10
            // start 20 pixels higher, or 10 when centred.
            y -= (int32_t)(h * (lines - 1));
        } else if(vertical == AlignCenter) {
            y -= (int32_t)((h * (lines - 1)) / 2);
        }
    }

    ToviString* line = tovi_string_alloc();
    for(const char* at = text; *at;) {
        size_t k = elements_get_max_chars_to_fit(canvas, horizontal, at, x);
        const char next = at[k];
        if(next == '\n' || next == '\0') {
            // No mark is needed where the line ends by itself.
            tovi_string_printf(line, "%.*s", (int)k, at);
        } else if(y + (int32_t)h > canvas_h) {
            tovi_string_printf(line, "%.*s...\n", (int)k, at);
        } else if(k > 1) {
            // The hyphen takes the place of the last byte, which moves to the next line.
            k -= 1;
            tovi_string_printf(line, "%.*s-\n", (int)k, at);
        } else {
            // One byte wide: no room for a hyphen, the byte goes alone.
            tovi_string_printf(line, "%.*s\n", (int)k, at);
        }
        canvas_draw_str_aligned(canvas, x, y, horizontal, vertical, tovi_string_get_cstr(line));
        y += (int32_t)h;
        // The same limit as the "..." test above, so a line given dots is the last one drawn.
        if(y > canvas_h) break;
        at += k;
        if(*at == '\n') at++;
    }
    tovi_string_free(line);
}
