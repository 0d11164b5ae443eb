// Other programs run from the tests (decoders, checkers, taggers, the
// shell lines of the docs): a command line run by the shell with its
// standard output kept byte for byte and its exit status, whether a program
// is installed, and the one way a path goes into a command line.
// Header-only; POSIX.
#ifndef MPAFRAME_TESTS_SUPPORT_COMMANDS_H
#define MPAFRAME_TESTS_SUPPORT_COMMANDS_H

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace mpaframe::test {

// word as one shell word, whatever it holds: in single quotes, inside which
// the shell takes every byte as it is but a quote, which closes them; so
// each quote in word closes them, stands escaped, and opens them again
// (it's -> 'it'\''s').
inline std::string shell_quoted(const std::string &word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

struct CommandResult {
  std::string out;  // all it wrote to its standard output
  int status = -1;  // its exit status; -1 when it could not be run or a signal ended it
};

// Runs command with /bin/sh -c and reads its standard output to the end.
// Its standard error is thrown away, but where the command sends it
// elsewhere itself: with 2>&1 inside, it comes in out too.
inline CommandResult run_command(const std::string &command) {
  CommandResult result;
  // Redirected as a group, so that the command's own redirections apply
  // after it; the line end closes a command that ends in a comment.
  FILE *pipe = popen(("{ " + command + "\n} 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return result;
  char block[65536];
  size_t got = 0;
  while ((got = fread(block, 1, sizeof block, pipe)) > 0) result.out.append(block, got);
  const int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

// Whether program is on the PATH (or is a shell builtin).
inline bool have_program(const std::string &program) {
  return run_command("command -v " + shell_quoted(program) + " >/dev/null").status == 0;
}

}  // namespace mpaframe::test

#endif  // MPAFRAME_TESTS_SUPPORT_COMMANDS_H
