// fuzz_midi.cpp -- fuzz target: the editor's MIDI reader and the score's lanes on any file
#include "midiread.h"
#include "scorelanes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<midipart_t> parts;
    std::string why;
    if (!midi_parse(data, size, &parts, &why))
        return 0;
    // The demo's grid: 40 rows a beat at 120 a minute.
    std::vector<lane_t> lanes = score_lanes(parts, 80.0);
    volatile long sum = 0;
    for (const lane_t& l : lanes)
        for (const lanenote_t& n : l.notes)
            sum += n.row + n.rows + n.pitch + n.velocity;
    (void)sum;
    return 0;
}
