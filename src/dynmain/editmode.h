// editmode.h -- the sync editor in the demo's window: input, clock, viewport, panel, saving, recovery
#pragma once

#include "options.h"

struct SDL_Surface;

// With --edit (open from the start) or --debug (F2 opens it): watches SDL's
// events and, once open, reads the tracks, the score and the music's
// waveform and restores a recovery copy left by a session that ended
// without saving.
void editmode_first(const options_t& o);
// Saves nothing; writes the recovery copy when edits are unsaved (a rebuilt
// sequencer restores it) and stops watching events.
void editmode_last();
// Whether the editor is open this frame.
bool editmode_on();
// The frame's input: key and mouse commands, the cursor following the music
// at sequence time t, seeks, pause, loop, saving (Ctrl+S, and before a quit),
// the recovery copy within a second of an edit.
void editmode_input(float t);
// Whether the demo is kept from quitting at its end: while editing (the
// music stops there instead), but not in a --fixedfps run or with demo_end.
bool editmode_holds_end();
// The surface the picture goes to: the viewport over the window's pixels
// when open, else the window itself.
SDL_Surface* editmode_window(SDL_Surface* window);
// The render size for the picture of a scene: for one whose picture covers
// any size (full) the host's scaled to the viewport; for one whose look is
// fixed in pixels the host's, brought down to the viewport when presented,
// so the viewport shows what the window would.
void editmode_render_size(int* w, int* h, bool full);
// Draws the panel (when anything it shows changed) and brings the frame to
// the screen (the viewport, and the panel when drawn).
void editmode_present();
