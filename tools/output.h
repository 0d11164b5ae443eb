// Where the tool's words go: standard output through a checked writer, one
// line at a time on stderr, names made safe for a terminal, and JSON text.
#ifndef MPAFRAME_TOOLS_OUTPUT_H
#define MPAFRAME_TOOLS_OUTPUT_H

#include <stddef.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mpaframe::tool {

using Json = nlohmann::ordered_json;

// A name or argument as it may stand in a line of text: control characters
// and the backslash written as escapes (\n, \t, \r, \\, \xHH), so that a
// name can neither split a line nor move the cursor. Other bytes pass as
// they are.
std::string printable(std::string_view text);

// The system's words for an errno value; safe from any thread.
std::string error_text(int error);

// One line on stderr, written whole. Failures there have nowhere to go.
void say(const std::string &line);

// printf into a string, for the output's lines. C varargs keep the
// compiler's check of the pattern against the arguments.
std::string format(const char *pattern, ...)  // NOLINT(cert-dcl50-cpp): printf checking
    __attribute__((format(printf, 1, 2)));

// JSON text of a value, compact. Strings that are not well-formed UTF-8
// (overlong forms, surrogates, code points past U+10FFFF, stray bytes) get
// U+FFFD in place of what fails.
std::string json_text(const Json &value);

// Standard output, written with write(2) and checked: the first failed or
// short write (a full disk, a closed descriptor, a pipe with no reader)
// is kept, and nothing more is written after it.
class StandardOutput {
 public:
  // Writes text now; false when the output has failed.
  bool write(std::string_view text);
  bool failed() const { return error_ != 0; }
  // The one line on stderr that says the output failed, and why.
  void say_failure() const;

 private:
  int error_ = 0;
};

// The output of one file, built in pieces. Given a StandardOutput it passes
// the text on in blocks (the plain, one-file-at-a-time case, whose memory
// stays flat however many frames are listed); without one it keeps all of
// it until the file's turn to be written.
// A lead, when given, goes before the first text added, and only if some is:
// what separates a file's output from the one before it.
class FileOutput {
 public:
  explicit FileOutput(StandardOutput *direct = nullptr, std::string lead = {})
      : direct_(direct), lead_(std::move(lead)) {}
  void add(std::string_view text);
  // Passes what is held on to the direct output, if any.
  void flush();
  // The text held (all of it when there is no direct output).
  std::string take() { return std::move(held_); }
  // Whether any text was added.
  bool added() const { return added_; }

 private:
  StandardOutput *direct_;
  std::string lead_;
  std::string held_;
  bool added_ = false;
};

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_OUTPUT_H
