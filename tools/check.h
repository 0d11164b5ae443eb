// One input from its name to its output: opened, read in one pass, written
// as text or JSON, and what it means for the exit status.
#ifndef MPAFRAME_TOOLS_CHECK_H
#define MPAFRAME_TOOLS_CHECK_H

#include <stddef.h>

#include <string>
#include <vector>

#include "cli.h"
#include "inputs.h"
#include "output.h"

namespace mpaframe::tool {

struct FileResult {
  int status = kExitOk;     // kExitOk, kExitNoAudio, kExitError, kExitProblems
  bool unreadable = false;  // could not be opened or read
  size_t problems = 0;
  std::vector<std::string> messages;  // lines for stderr, in order
};

// Checks one input, its output into out.
FileResult check_file(const Settings &settings, const Input &input, FileOutput *out);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_CHECK_H
