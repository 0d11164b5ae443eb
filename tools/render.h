// The summary of a file as text lines for a person, or as one JSON object.
#ifndef MPAFRAME_TOOLS_RENDER_H
#define MPAFRAME_TOOLS_RENDER_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "output.h"
#include "summary.h"

namespace mpaframe::tool {

// The version of the JSON layout; raised when a field changes meaning or
// goes away (fields may be added without it).
constexpr int kJsonSchema = 1;

// Text: problems of one code listed beyond this many are summed up in one
// line; the JSON lists every one.
constexpr size_t kTextProblemsPerCode = 10;

// Names of the header's values: "MPEG-2.5", "III", "joint stereo".
const char *version_name(int32_t version);
const char *layer_name(int32_t layer);
const char *channel_mode_name(int32_t mode);

// Seconds as h:mm:ss.mmm.
std::string clock_time(double seconds);

std::string frame_list_heading();
std::string frame_text(const FrameLine &frame);
std::string summary_text(const Summary &summary);
// The problems alone, one line each that begins with the file's name (for
// --problems); nothing for a file without any.
std::string problem_lines(const std::string &name, const std::vector<Problem> &problems);
// The seek line alone: the answer from a saved index, which reads too little
// of the stream for a summary.
std::string seek_text(const SeekAnswer &seek);

// With --fix: a line for each action, then what became of the file (error:
// why it was not repaired, or empty).
std::string fix_text(const FixReport &fix, const std::string &error);

Json frame_json(const FrameLine &frame);
// The fields of a file's object after "schema" and "file".
Json summary_json(const Summary &summary);
// The "fix" member, present with --fix.
Json fix_json(const FixReport &fix);
// The "seek" member, present with --seek: null when it had no answer.
Json seek_answer_json(const std::optional<SeekAnswer> &seek);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_RENDER_H
