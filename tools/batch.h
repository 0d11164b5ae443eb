// A run over every input: one after the other, or several at once with the
// output still in argument order, and the closing tally.
#ifndef MPAFRAME_TOOLS_BATCH_H
#define MPAFRAME_TOOLS_BATCH_H

#include <vector>

#include "cli.h"
#include "inputs.h"
#include "output.h"

namespace mpaframe::tool {

// Checks every input, writes their output to out, says each file's messages
// on stderr and, for more than one input, the tally. Returns the exit status.
int run_batch(const Settings &settings, const std::vector<Input> &inputs, StandardOutput *out);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_BATCH_H
