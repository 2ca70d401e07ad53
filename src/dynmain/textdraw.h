// textdraw.h -- outlined text into 32-bit surfaces, glyphs baked once from a TrueType font
#pragma once

struct SDL_Surface;

#include <cstdint>

// Every line of text takes one row of this many pixels (in the title faces, text_title_row and text_subtitle_row).
constexpr int text_row = 32;
constexpr int text_title_row = 124;
constexpr int text_subtitle_row = 52;

// The sizes baked: the body every "print" uses (Latin-1), a large and a
// middle one for titles (ASCII only), the --debug overlay's (ASCII) and the
// sync editor's small one (ASCII, 16-pixel rows at scale 1). The
// body keeps its 32-pixel rows (effects lay text out in them); the others
// are drawn at the scale text_scale last gave them (text_title_row and
// text_subtitle_row at scale 1; the overlay's rows are text_row at 1).
enum text_face_t { text_body, text_title, text_subtitle, text_overlay, text_editor };

// The font the sequencer draws with unless "demo_font" names another.
extern const char* const text_default_font;

// Reads the font at path and bakes its glyphs (Latin-1) with their outlines.
// On failure prints one line on standard error, keeps no font and returns
// false; text_draw then draws nothing.
bool text_load(const char* path);
// Releases the baked glyphs.
void text_unload();
bool text_loaded();

// Draws text with the top-left corner of its first row at pixel (x, y) of a
// 32-bit surface, clipped to the surface (any origin, also negative). '\n'
// starts the next row at x; '\t' moves to the next tab stop (every
// text_tabstop() pixels from x). UTF-8 two-byte sequences draw their Latin-1
// glyph. Glyphs in the ink colour (white after loading) with a dark outline.
// Matches the store's "print" type.
void text_draw(SDL_Surface* s, int x, int y, const char* text);
// The ink text_draw uses from now on, 0xRRGGBB.
void text_ink(uint32_t rgb);
// As text_draw, in the given face and ink, at opacity 0 (nothing) to 256 (opaque).
void text_draw_in(SDL_Surface* s, int x, int y, const char* text, text_face_t face, uint32_t rgb, int opacity);
// Width in pixels of the longest row of text, as text_draw would lay it out.
int text_width(const char* text);
int text_width_in(const char* text, text_face_t face);
// Distance between tab stops in pixels (four character cells).
int text_tabstop();
// The scale of the title faces (title and subtitle) and of the overlay's,
// 1 at 1080 lines; a face is baked again at its next use when its size in
// whole pixels changed (not in a steady frame).
void text_scale(float titles, float overlay);
// The scale of the editor's face, as text_scale.
void text_scale_editor(float scale);
// Pixels per row of a face at its scale.
int text_row_of(text_face_t face);
// The outline plane of a glyph's cover plane, both w x h: each pixel the
// largest cover within r pixels (dx^2 + dy^2 at most r^2 + 1).
void text_dilate(const uint8_t* src, uint8_t* dst, int w, int h, int r);
// Draws n pixels of one glyph row into row: outline and cover planes
// (0..255) scaled by opacity (0..256), the picture kept by the outline and
// the ink (0xRRGGBB) laid over it by the cover; the unused byte is kept, and
// so is every pixel whose outline is 0.
void text_blend_row(uint32_t* row, const uint8_t* outline, const uint8_t* cover, int n, uint32_t rgb,
                    uint32_t opacity);
