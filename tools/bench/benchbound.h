// benchbound.h -- what the machine's stores alone reach on the benchmark's target
#pragma once

#include "benchvariant.h"

// "fill": every row of the target written with plain stores, each thread
// one contiguous block of rows, on the benchmark's thread counts. The time
// an effect that writes the whole target cannot beat, and how far writing
// it scales on this machine.
const benchvariant_t& fill_bound();
