/*
 * Runs the built tool in a child process with its standard streams on pipes, and makes, reads and
 * picks apart the files and text the tests compare. run_tool forks; the child goes through
 * exec_tool and becomes the tool, while the parent moves bytes in exchange until both outputs
 * close, and only then reaps the child for its status and peak memory. Tool, fixture and vector
 * paths, and the emulator words, are fixed at build time by macros.
 */
#include "tool_support.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace mpaframe::test {

// Splits at each bar: "a|-b" gives "a", then "-b". The last word has no bar after it, so the erase
// takes all that is left and ends the loop; an empty macro gives no words.
std::vector<std::string> emulator() {
  std::vector<std::string> words;
  std::string joined = MPAFRAME_TOOL_EMULATOR;
  for (size_t bar; !joined.empty(); joined.erase(0, bar == std::string::npos ? bar : bar + 1)) {
    bar = joined.find('|');
    words.push_back(joined.substr(0, bar));
  }
  return words;
}

std::string tool_path() { return MPAFRAME_TOOL; }

namespace {

// Each step that can fail has its own exit status (99 identity, 97 reach, 96 folder, 98 exec),
// which the test sees in ToolResult::status. _exit keeps the forked copy of the test process from
// running its exit handlers.
[[noreturn]] void exec_tool(const std::vector<std::string> &args, const ToolRun &how) {
  // The group goes first: once the user is changed, the process no longer has the right to change
  // it.
  if (how.unprivileged && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
  // A checkout under a folder closed to others (mktemp -d, a home folder)
  // leaves the tool out of nobody's reach.
  if (how.unprivileged && access(MPAFRAME_TOOL, R_OK | X_OK) != 0) _exit(kToolOutOfReach);
  if (!how.directory.empty() && chdir(how.directory.c_str()) != 0) _exit(96);
  // Runs after the redirection and the change of user and folder, so what it sets holds for the
  // tool.
  if (how.setup) how.setup();
  std::vector<std::string> words = emulator();
  words.push_back(MPAFRAME_TOOL);
  words.insert(words.end(), args.begin(), args.end());
  // These pointers reach into the strings of words, which must stay unchanged until execvp.
  std::vector<char *> argv;
  for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(98);
}

// Reads the child's output and feeds its input until both outputs close.
void exchange(int out, int err, int in, const ToolRun &how, ToolResult *result) {
  std::string pending;
  bool feeding = static_cast<bool>(how.feed);
  if (!feeding) close(in);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[3] = {{out, POLLIN, 0}, {err, POLLIN, 0}, {in, POLLOUT, 0}};
    // poll passes over a negative descriptor and leaves its revents 0, so closed ends are skipped
    // below.
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (!feeding) fds[2].fd = -1;
    if (poll(fds, 3, -1) < 0) break;
    char block[65536];
    for (int i = 0; i < 2; ++i) {
      // A hangup without data counts too: the read then returns 0 and closes this end.
      if (fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, block, sizeof block);
      if (got <= 0) {
        close(fds[i].fd);
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? result->out : result->err).append(block, static_cast<size_t>(got));
      }
    }
    if (feeding && fds[2].revents != 0) {
      if (pending.empty()) pending = how.feed();
      // An empty piece from feed means the end of input and shares the path of a failed write:
      // closing the pipe shows the tool end of file.
      const ssize_t put = pending.empty() ? -1 : write(in, pending.data(), pending.size());
      if (put < 0) {
        close(in);
        feeding = false;
      } else {
        pending.erase(0, static_cast<size_t>(put));
      }
    }
  }
  if (feeding) close(in);
}

}  // namespace

ToolResult run_tool(const std::vector<std::string> &args, const ToolRun &how) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Were in[1] left open here, the tool would hold a writer of its own input and wait for an end
    // that cannot come.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE from its first
    // run on.
    signal(SIGPIPE, SIG_DFL);
    exec_tool(args, how);
  }
  // The parent's copies of the write ends must go, or its reads would not see the end of the
  // tool's output.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A tool that exits before reading all its input then makes write fail in exchange instead of
  // killing the tests.
  signal(SIGPIPE, SIG_IGN);
  ToolResult result;
  exchange(out[0], err[0], in[1], how, &result);
  int status = 0;
  rusage usage;
  wait4(pid, &status, 0, &usage);
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string source_dir() { return MPAFRAME_SOURCE_DIR; }
std::string fixture(const std::string &name) { return source_dir() + "/tests/fixtures/" + name; }
std::string vectors_dir() { return MPAFRAME_VECTORS_DIR; }
bool have_vectors() {
  struct stat st;
  return stat(MPAFRAME_VECTORS_DIR, &st) == 0 && S_ISDIR(st.st_mode);
}

// A file that cannot be opened gives the same empty string as an empty file.
std::string read_file(const std::string &path) {
  std::string bytes;
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
  fclose(file);
  return bytes;
}

std::string riff_wave(const std::string &data, uint16_t format_tag) {
  auto le32 = [](uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  // Format tag, 2 channels, 44100 Hz, 16000 bytes/s, block align 1, 0 bits
  // per sample, then 8 bytes of zeros: a 24-byte fmt chunk.
  const std::string fmt = std::string{static_cast<char>(format_tag),
                                      static_cast<char>(format_tag >> 8), '\x02', '\x00'} +
                          le32(44100) + le32(16000) + std::string("\x01\x00\x00\x00", 4) + le32(0) +
                          le32(0);
  const std::string body = "WAVE" + ("fmt " + le32(static_cast<uint32_t>(fmt.size())) + fmt) +
                           "data" + le32(static_cast<uint32_t>(data.size())) + data;
  // The size leaves out the 8 bytes of "RIFF" and itself: 10 data bytes make a body of 4 + 32 + 18
  // = 54 in a file of 62.
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Matches may overlap, as the search resumes one byte on: "aa" is found twice in "aaa".
size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A final line end adds no empty line, but empty lines between others are kept: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    result.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

TempDir::TempDir() {
  char name[] = "/tmp/mpaframe-tool-XXXXXX";
  const char *made = mkdtemp(name);
  EXPECT_NE(made, nullptr);
  path_ = made != nullptr ? made : "/tmp";
  // The unprivileged runs need to reach what the tests put here.
  chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
  // With an error code remove_all reports a failure here instead of throwing out of the
  // destructor.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
  EXPECT_FALSE(error) << error.message();
}

std::string TempDir::file(const std::string &name, const std::string &content) const {
  const std::filesystem::path path = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(path.parent_path());
  FILE *f = fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return path;
  EXPECT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
  // Buffered bytes may reach the file only now, so a failed write can first show here.
  EXPECT_EQ(fclose(f), 0);
  return path;
}

}  // namespace mpaframe::test
