// One input from its name to its output: opened, read in one pass, written
// as text or JSON, and what it means for the exit status.
#ifndef MPAFRAME_TOOLS_CHECK_H
#define MPAFRAME_TOOLS_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "analyse.h"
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

// The steps of check_file for other hosts of the analysis (the Python
// package), which give its facts in the same words.
struct OpenedInput {
  int fd = -1;  // -1 when it could not be opened
  size_t read_size = 0;
  bool regular = false;
  std::string error;     // why not, as the output says it
  int error_number = 0;  // and the errno behind it; EISDIR for a folder
};
// Opens path as a file named on the command line ("-" too is a file name
// here), with the read size for settings.window.
OpenedInput open_input_file(const Settings &settings, const std::string &path);
// The output's "error" for an input that was opened but could not be used
// (read error, out of memory), or empty.
std::string unusable_error(const Analysis &analysis);
// The output's "error" for an input that was read: why it holds no audio,
// and what its bytes say it is where they can be read again (a regular
// file); empty when it holds audio.
std::string no_audio_error(const Summary &summary, const OpenedInput &opened);
// The same for an input that a host can read again otherwise: read_again
// copies up to size bytes from offset into bytes and returns how many, 0
// when it cannot.
using ReadAgain = std::function<size_t(uint64_t offset, uint8_t *bytes, size_t size)>;
std::string no_audio_error(const Summary &summary, const ReadAgain &read_again);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_CHECK_H
