// Where a toast goes while the menu is open: in one of the output's free corners, clear of
// the menu's rows and of the corner where the picture's indicators stand, or, where the
// menu leaves no such room, in a strip the menu gives up at the bottom.
#pragma once

// ---- data ---------------------------------------------------------------------------

// A rectangle on the output, in pixels from its top-left corner.
struct place_box {
    float x, y, w, h;
};

struct toast_spot {
    bool found;  // false: no corner is free
    float x, y;  // the toast's top-left corner
};

// ---- interface ----------------------------------------------------------------------

// The first of the lower left corner (where toasts show over the game), the upper left and
// the lower right where a toast of w x h, margin pixels from the output's edges, lies wholly
// inside the output of out_w x out_h, at least margin from the menu and outside the
// indicators' corner.
toast_spot toast_beside_menu(place_box menu, float w, float h, float out_w, float out_h, float margin,
                             place_box corner);

// The indicators' corner of an output out_w wide, for a line of text line_h high: the upper
// right quarter's top band, as tall as a mark with its margin and padding.
place_box indicator_corner(float out_w, float line_h, float padding);
