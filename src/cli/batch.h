#pragma once
// glimra batch: many commands in one process, one per line of standard
// input, each answered on standard output as soon as its work is done.

#include "cli/discovery.h"
#include "hid/choice.h"

namespace glimra::cli {

// Runs the lines of standard input on the device that discovery found, over
// the chosen transport, until the input ends (0) or a line fails (the
// process ends with that line's diagnostic and status).
int runBatch(const Discovery& found, hid::TransportChoice choice);

}  // namespace glimra::cli
