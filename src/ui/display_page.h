// The menu's rows for display.ini (text size, pausing when the window loses the focus), the
// window-size buttons kept inside the display, and the scale of the menu's text and
// spacing: the display's own scale times the text size, made smaller where the menu would
// not fit the window.
#pragma once

#include <SDL3/SDL.h>
#include <imgui.h>

#include <cstdint>

// ---- data ---------------------------------------------------------------------------

// The screens whose size is measured to keep them inside the window.
enum : int { SCREEN_OPTIONS = 0, SCREEN_WELCOME = 1 };

// The smallest scale the menu is drawn at, however small the window: below it the text
// cannot be read anyway.
constexpr float MENU_SCALE_MIN = 0.6f;

// The output's width in pixels that the options need at scale 1, for their widest row that
// does not wrap (a combo box of 15 text heights with its label and "(?)", the window's
// padding and scroll bar): the scale goes no higher than the output's width allows by it.
constexpr float MENU_MIN_WIDTH = 340.0f;

// Window height in pixels at which automatic text is drawn at the display's own scale; a
// taller window (a 1080p fullscreen, say) gets text larger in proportion.
constexpr float AUTO_TEXT_HEIGHT = 720.0f;

// ---- interface ----------------------------------------------------------------------

// The Video section's rows: text size and pause on focus loss.
void display_page_rows();

// "1x" ... "5x": the window at n x 256 by n x 240, shrunk to fit its display.
void window_scale_button(SDL_Window* window, int n);

// Before each Dear ImGui frame of a screen: scales the style and the font.
void menu_scale_update(int screen);
// Inside that screen's window, after its last row: measures it at the scale it was drawn
// with. compact: drawn with the tighter rows, which are not measured. held_short: the window
// is kept shorter than the output (a toast's strip), so its scrolling tells nothing.
void menu_scale_measured(int screen, bool compact, bool held_short = false);

// Whether the scale has held long enough to have been measured and kept: a window's size
// then follows its rows alone.
bool menu_scale_settled();

// Whether the options need their tighter rows: full_height, their height with normal rows
// when last drawn so, taken to the scale now in use, is more than out_h.
bool menu_rows_compact(float full_height, float out_h);

// ImGui::SameLine when text still fits on the current line, so a hint after a button wraps
// under it in a narrow window instead of being cut off.
void same_line_if_fits(const char* text);

// The most room a menu window may take: the whole output.
ImVec2 menu_room();
// ImGui::SameLine when an item of that width (a text, a button with that label) still fits
// beside the previous one in the widest window the output holds; true when it did. So the
// options' rows wrap in a narrow window instead of being cut off, whatever their own width.
bool same_line_if_room(float width);
bool same_line_if_room(const char* text);
bool same_line_if_room_for_button(const char* label);
// The width from the cursor to the right edge of the room's rows (as same_line_if_room
// sees it): what a row started here may take without widening the window past the output.
float room_left();
// Text wrapped at the window's width as its other rows make it, and never past that edge,
// or reserve pixels short of it. (ImGui::TextWrapped misses the edge once the window is as
// wide as the output.)
void text_wrapped_in_room(const char* text, float reserve = 0);
// text into out (of size bytes) with a line break wherever it would pass width pixels, at a
// blank where there is one, as Dear ImGui wraps text; a word wider than that is broken.
void wrap_to_width(const char* text, float width, char* out, size_t size);
// A button whose label is wrapped short of the room's edge (room_left), so that it never
// widens the window past the output; its id is the label's whichever way it wraps.
bool button_in_room(const char* label);
// The width of the last line of text as text_wrapped_in_room wraps it from the cursor.
float text_last_line_width(const char* text, float reserve = 0);

// ---- the arithmetic, without a window -----------------------------------------------

// The scale the player asks for: the display's scale times text_size percent, or with
// TEXT_SIZE_AUTO the larger of the display's scale and out_h / AUTO_TEXT_HEIGHT.
float wanted_menu_scale(float display_scale, int32_t text_size, float out_h);
// The largest scale up to wanted at which a screen of unit_w x unit_h at scale 1 fits an
// output of out_w x out_h (a unit of 0 is unknown and limits nothing), never below
// MENU_SCALE_MIN.
float fitted_menu_scale(float wanted, float unit_w, float unit_h, float out_w, float out_h);
