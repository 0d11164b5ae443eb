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
  int status = kExitOk;  // kExitOk, kExitNoAudio, kExitError, kExitProblems
  // Gives status 1 or 2: could not be read, held no MPEG audio, or its
  // --seek or --index failed.
  bool failed = false;
  // Met in a folder and not read through: no regular file, or no MPEG audio.
  // It has no output; status 0.
  bool skipped = false;
  size_t problems = 0;
  std::vector<std::string> messages;  // lines for stderr, in order
};

// Checks one input, its output into out. An input met in a folder is
// skipped when it is no regular file (named on stderr: a FIFO, a device, a
// socket, a broken link, a link to a folder or to one of those; a FIFO or
// device is never opened), or when it holds no MPEG audio (counted only):
// its first bytes are another format's signature and its name does not say
// MPEG audio (it is then not read), or the reader finds no frame in it and
// its name does not say MPEG audio or the bytes after its ID3v2 tags are
// another format's. An input named on the command line is always read.
FileResult check_file(const Settings &settings, const Input &input, FileOutput *out);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_CHECK_H
