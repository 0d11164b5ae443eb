// Running the built mpaframe tool as a user does, and the files the tests
// hand it: fixtures, temporary folders, and bytes changed in place.
#ifndef MPAFRAME_TESTS_TOOL_SUPPORT_H
#define MPAFRAME_TESTS_TOOL_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace mpaframe::test {

struct ToolResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
  long max_rss_kb = 0;
};

// Exit status of the child when the unprivileged user cannot run the tool.
constexpr int kToolOutOfReach = 97;

struct ToolRun {
  // Bytes for the tool's standard input, a piece at a time; empty when done.
  // Without it standard input is an empty pipe.
  std::function<std::string()> feed;
  // Runs in the child just before the tool starts: closes or redirects its
  // descriptors, sets limits.
  std::function<void()> setup;
  bool unprivileged = false;  // run as nobody
  std::string directory;      // working folder, when not the test's
};

ToolResult run_tool(const std::vector<std::string> &args, const ToolRun &how = {});

// The emulator a cross build runs the tool under; empty on a native build.
std::vector<std::string> emulator();
std::string tool_path();

std::string fixture(const std::string &name);
std::string source_dir();
std::string vectors_dir();
bool have_vectors();  // tests on the shared streams skip when absent

std::string read_file(const std::string &path);
// A RIFF/WAVE file around data: a fmt chunk with that format tag (0x55
// MPEG Layer III, 1 PCM), 2 channels, 44100 Hz, then the data chunk.
std::string riff_wave(const std::string &data, uint16_t format_tag = 0x55);
bool contains(const std::string &text, const std::string &part);
size_t count(const std::string &text, const std::string &part);
// The lines of text, without their line ends.
std::vector<std::string> lines(const std::string &text);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  // Writes content to name (folders on the way are made); returns its path.
  std::string file(const std::string &name, const std::string &content) const;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace mpaframe::test

#endif  // MPAFRAME_TESTS_TOOL_SUPPORT_H
