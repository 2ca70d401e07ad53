// audioout.h -- the SDL audio device that plays the soundtrack, and how far its play has got
#pragma once

#include <cstddef>
#include <cstdint>

// Positions are raw sample counts of the sequence at 48 kHz: sample r plays
// the soundtrack's frame r, or, with a loop lo..hi, from hi on the frame
// lo + (r - lo) % (hi - lo). Past the soundtrack's end the device plays silence.

// Opens the default audio device at 48 kHz stereo 16-bit and starts
// playing at raw sample at (or holding there when paused). samples stays
// owned by the caller and must outlive the device. false with SDL's reason
// in why when there is no device.
bool audio_open(const int16_t* samples, int64_t frames, int64_t loop_lo, int64_t loop_hi, int64_t at, bool paused,
                char* why, size_t whylen);
// Closes the device; its callback runs no more once this returns.
void audio_close();
bool audio_isopen();
// SDL's number for the open device, 0 when none.
unsigned audio_device();
// The samples a buffer holds, and the name of SDL's driver.
int audio_buffer_frames();
const char* audio_driver();

// The raw sample being heard now: the last buffer handed to the device,
// one buffer of latency earlier, advanced by the time since. It never goes
// back except by a move; a moved clock holds until the device plays the new place.
// Asking is what keeps the music going: when nobody has asked for a
// second, the device plays silence and holds its place.
double audio_heard();
// The raw sample the device will be handed next: where a reopened device resumes.
int64_t audio_next();
// Makes the clock hold at heard until the device plays past it (a reopened
// device carries on from the old one's clock).
void audio_hold(double heard);
// Moves the play to raw sample at.
void audio_seek(int64_t at);
// Stops handing out samples (silence) or goes on from where it stopped;
// after a restart the clock holds at heard until the device plays on.
void audio_pause(bool paused, double heard);
