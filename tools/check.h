// One input from its name to its output: opened, read in one pass, written
// as text or JSON, and what it means for the exit status.
#ifndef MPAFRAME_TOOLS_CHECK_H
#define MPAFRAME_TOOLS_CHECK_H

#include <stddef.h>

#include <string>
#include <vector>

#include "analyse.h"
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

// The steps of check_file for other hosts of the analysis (the Python
// package), which give its facts in the same words.
struct OpenedInput {
  int fd = -1;  // -1 when it could not be opened
  size_t read_size = 0;
  std::string error;     // why not, as the output says it
  int error_number = 0;  // and the errno behind it; EISDIR for a folder
};
// Opens path as a file ("-" too is a file name here), with the read size
// for settings.window.
OpenedInput open_input_file(const Settings &settings, const std::string &path);
// The output's "error" for an input that was opened but could not be used
// (read error, out of memory), or empty.
std::string unusable_error(const Analysis &analysis);
// The output's "error" for an input that was read: why it holds no audio,
// or empty.
std::string no_audio_error(const Summary &summary);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_CHECK_H
