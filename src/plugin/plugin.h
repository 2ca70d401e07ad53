// plugin.h -- the frame every effect plug-in is built in
//
// Life of a plug-in object, as the host's loader drives it:
//   first  once after each successful open (also again when an object stayed
//          resident across a reload: its globals are then kept);
//   run    once per frame while the object stays loaded;
//   last   once, just before the object is closed for a reload.
// No call is made when the host exits. A rebuilt file opened anew starts all
// its globals afresh: statics are zero, tables empty, textures unbound.
#pragma once

struct SDL_Surface;

// Effect time of the current frame, seconds, from the store key "effutime".
// An effect may change it in place during its frame.
extern float m_effutime;
// The argument of the last first call: the loader record's instance data.
extern void* m_instancedata;
// Render target of the current frame, from the store key "image".
extern SDL_Surface* image;

// Provided by each effect.
void mod_first();
void mod_run();
void mod_last();

// Formats text (cut to 255 characters) and hands it to the store's "print"
// routine with the current target; silent when there is no routine.
void print(int x, int y, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The value of the sync track NAME ("group:name") at the frame's time: the
// row the sequencer plays in this frame, between rows too. A name not seen
// before makes an empty track (value 0), which a sync editor is then asked
// for. Costs a name lookup; allocates only for a new name.
float sync_track(const char* name);

// The store's "print" routine: target surface, x, y, text.
typedef void (*printfn_t)(SDL_Surface*, int, int, const char*);
