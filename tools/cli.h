// The command line: options, their values and the help text.
#ifndef MPAFRAME_TOOLS_CLI_H
#define MPAFRAME_TOOLS_CLI_H

#include <stddef.h>

#include <string>
#include <vector>

namespace mpaframe::tool {

// Exit statuses, in rising order of precedence: the run's status is the
// highest that any file gave.
constexpr int kExitOk = 0;            // every file read held audio
constexpr int kExitNoAudio = 1;       // some file held no MPEG audio
constexpr int kExitError = 2;         // usage error, or a file or the output could not be used
constexpr int kExitProblems = 3;      // --strict, and some file has a problem
constexpr int kExitUnrepairable = 4;  // --fix, and some file cannot be repaired faithfully
// The order in which they win, lowest first.
int worse_status(int a, int b);

enum class Format { kText, kJson, kJsonLines };

// The largest --window: reads beyond it gain nothing, and it bounds what one
// read can ask of memory.
constexpr size_t kMaxWindow = 16u << 20;
constexpr size_t kDefaultWindow = 64u << 10;
constexpr unsigned kMaxJobs = 256;

struct SeekRequest {
  bool wanted = false;
  bool percent = false;
  double value = 0.0;  // seconds, or per cent below 100
  std::string text;    // as given, for messages
  bool exact = false;
};

struct FixRequest {
  bool wanted = false;
  std::string output;  // -o: the repaired file, for one input
  bool in_place = false;
  std::string backup_suffix;  // --backup, with --in-place
  bool dry_run = false;
};

struct Settings {
  Format format = Format::kText;
  bool frames = false;
  bool strict = false;
  bool problems_only = false;  // --problems: one line a problem, nothing else
  bool recursive = false;
  unsigned jobs = 1;
  size_t window = kDefaultWindow;
  SeekRequest seek;
  std::string index_file;  // --index
  FixRequest fix;
  std::vector<std::string> files;
};

enum class Action { kRun, kHelp, kVersion, kUsageError };

// Reads argv into settings. A usage error has been said on stderr.
Action parse_command_line(int argc, char **argv, Settings *settings);

// The --help text and the --version line.
const char *help_text();
std::string version_text();

// "mpaframe: MESSAGE" then the pointer to --help, on stderr.
void usage_error(const std::string &message);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_CLI_H
