// textdraw.h -- outlined text into 32-bit surfaces, glyphs baked once from a TrueType font
#pragma once

struct SDL_Surface;

// Every line of text takes one row of this many pixels.
constexpr int text_row = 32;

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
// glyph. White glyphs with a dark outline. Matches the store's "print" type.
void text_draw(SDL_Surface* s, int x, int y, const char* text);
// Width in pixels of the longest row of text, as text_draw would lay it out.
int text_width(const char* text);
// Distance between tab stops in pixels (four character cells).
int text_tabstop();
