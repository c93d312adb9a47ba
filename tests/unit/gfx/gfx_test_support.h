/*
 * Runs the graphics library against plain memory, with no display attached. A Screen builds its
 * display info, publishes it through the shared next_info and starts display set-up, whose
 * describe callback passes it on. Then it allocates the guarded memory and attaches the middle
 * part as the drawing buffer. Tests draw through the gfx member and read the result back from that
 * memory.
 */
#pragma once
// Shared fixtures: a Gfx on a test display of any size, with guard bytes around its
// buffer, and helpers to read pixels back.

#include "gfx/gfx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace gfx_test {

// The value mixes set and clear bits, so a stray write of all zeros or all ones changes it.
inline constexpr uint8_t Guard = 0xA5;
inline constexpr size_t GuardSize = 256;

inline GfxDisplayInfo make_info(uint8_t tile_width, uint8_t tile_height) {
    GfxDisplayInfo info{};
    info.tile_width = tile_width;
    info.tile_height = tile_height;
    info.pixel_width = static_cast<uint16_t>(tile_width * 8);
    info.pixel_height = static_cast<uint16_t>(tile_height * 8);
    info.reset_pulse_width_ms = 3;
    info.post_reset_wait_ms = 7;
    info.default_x_offset = 2;
    return info;
}

// The description the next set-up reports (set-up runs before any context is stored).
inline const GfxDisplayInfo* next_info = nullptr;

// A display whose callback only describes itself.
struct Screen {
    GfxDisplayInfo info;
    Gfx gfx{};
    std::vector<uint8_t> memory;  // guard, buffer, guard

    explicit Screen(uint8_t tile_width = 16, uint8_t tile_height = 8,
                    const GfxRotation* rotation = &gfx_r0)
        : info(make_info(tile_width, tile_height)) {
        next_info = &info;
        gfx_display_setup(&gfx.display, &describe, gfx_cad_001, gfx_msg_cb_none, gfx_msg_cb_none);
        // The memory has to reach its final size before gfx gets a pointer into it; resizing it
        // later could move the buffer away.
        memory.assign(GuardSize + size() + GuardSize, Guard);
        EXPECT_TRUE(gfx_setup_buffer(&gfx, memory.data() + GuardSize, size(), rotation));
    }
    // gfx draws into this object's own memory, so a copy would still draw into the first one's.
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    static uint8_t describe(GfxDisplay* d, uint8_t msg, uint8_t, void*) {
        if(msg != GfxMsgDisplaySetupMemory) return 0;
        gfx_display_helper_setup_memory(d, next_info);
        return 1;
    }

    // A tile is eight bytes, one per pixel column: 16 by 8 tiles give 1024 bytes.
    size_t size() const { return size_t{info.tile_width} * 8 * info.tile_height; }
    uint16_t width() const { return info.pixel_width; }
    uint16_t height() const { return info.pixel_height; }
    const uint8_t* buffer() const { return memory.data() + GuardSize; }

    bool guards_intact() const {
        return std::all_of(memory.begin(), memory.begin() + GuardSize, [](uint8_t b) { return b == Guard; }) &&
               std::all_of(memory.end() - GuardSize, memory.end(), [](uint8_t b) { return b == Guard; });
    }

    // Physical pixel.
    bool at(int x, int y) const {
        // On a 128-wide screen pixel (3, 17) is bit 1 of byte 2 * 128 + 3 = 259. Nothing is
        // clipped here, so callers have to keep x and y on the screen.
        return (buffer()[(y / 8) * width() + x] >> (y % 8)) & 1;
    }

    size_t count() const {
        size_t n = 0;
        for(size_t i = 0; i < size(); i++) n += static_cast<size_t>(__builtin_popcount(buffer()[i]));
        return n;
    }

    // Rows of '#' and '.', physical coordinates.
    std::vector<std::string> picture(int x0, int y0, int w, int h) const {
        std::vector<std::string> rows;
        for(int y = y0; y < y0 + h; y++) {
            std::string row;
            for(int x = x0; x < x0 + w; x++) row += at(x, y) ? '#' : '.';
            rows.push_back(row);
        }
        return rows;
    }

    void clear() { gfx_clear_buffer(&gfx); }
};

} // namespace gfx_test
