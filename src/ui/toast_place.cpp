#include "toast_place.h"

// ---- the geometry -------------------------------------------------------------------

static bool overlap(place_box a, place_box b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The box grown by d on every side.
static place_box grown(place_box b, float d) { return {b.x - d, b.y - d, b.w + 2 * d, b.h + 2 * d}; }

toast_spot toast_beside_menu(place_box menu, float w, float h, float out_w, float out_h, float margin,
                             place_box corner) {
    const float left = margin, right = out_w - margin - w, top = margin, bottom = out_h - margin - h;
    const struct {
        float x, y;
    } corners[] = {{left, bottom}, {left, top}, {right, bottom}};
    if (left > right || top > bottom) return {false, 0, 0};
    for (const auto& c : corners) {
        const place_box toast = {c.x, c.y, w, h};
        if (!overlap(toast, grown(menu, margin)) && !overlap(toast, corner)) return {true, c.x, c.y};
    }
    return {false, 0, 0};
}

place_box indicator_corner(float out_w, float line_h, float padding) {
    // The mark's window: 12 pixels from the corner, padded, one line (or its mark) high.
    const float h = 12 + 2 * padding + 2 * line_h;
    return {out_w * 0.5f, 0, out_w * 0.5f, h};
}
