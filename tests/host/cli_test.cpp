// The mpaframe tool as a user meets it: exit status, messages on stderr,
// standard input, JSON, and flat memory on a long stream through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "host_support.h"

namespace {

// Runs the built tool as a child process and judges it by what comes back: exit status or signal,
// both output streams and peak memory. run_tool does the process work and fills a ToolResult. The
// tests hand it arguments, and for standard input a feeder, then compare the result with fixed
// messages or with the same bytes scanned in-process by hosttest::run_host. TempDir supplies
// crafted files and must outlive the runs that read them. JsonChecker tests syntax alone, so the
// JSON test looks for the expected keys and values separately.
struct ToolResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  int signal = 0;
  std::string out;
  std::string err;
  long max_rss_kb = 0;
};

// The command words of the emulator a cross build runs the tool under, if any.
std::vector<std::string> emulator() {
  std::vector<std::string> words;
  std::string joined = MPAFRAME_TOOL_EMULATOR;
  // Each turn takes the text before the next bar and erases it along with the bar; with no bar
  // left, erasing npos characters empties the string and ends the loop. "a|b" gives "a", leaves
  // "b", then gives "b". bar is set in the body before the step expression reads it.
  for (size_t bar; !joined.empty(); joined.erase(0, bar == std::string::npos ? bar : bar + 1)) {
    bar = joined.find('|');
    words.push_back(joined.substr(0, bar));
  }
  return words;
}

// Exit status of the child when the unprivileged user cannot run the tool.
constexpr int kToolOutOfReach = 97;

// Bytes for the tool's standard input, a piece at a time; empty when done.
using Feeder = std::function<std::string()>;

// Forks, wires the child's three standard streams to pipes, then feeds and drains them from one
// poll loop until both outputs close, and reaps the child last. Without a feeder the tool gets an
// empty standard input. Statuses 97 to 99 come from the child's own setup, outside the 0 to 2 the
// tests expect of the tool.
ToolResult run_tool(const std::vector<std::string> &args, const Feeder &feed = nullptr,
                    bool unprivileged = false) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The duplicates on 0, 1 and 2 stay open. A leftover copy of in[1] here would keep the tool
    // from ever seeing the end of its own standard input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // The group goes first: once the user ID is given up, the process may no longer change its
    // group.
    if (unprivileged && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
    // A checkout under a folder closed to others (mktemp -d, a home folder)
    // leaves the tool out of nobody's reach.
    if (unprivileged && access(MPAFRAME_TOOL, R_OK | X_OK) != 0) _exit(kToolOutOfReach);
    std::vector<std::string> words = emulator();
    words.push_back(MPAFRAME_TOOL);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of words, so it is built after the last insertion, which could
    // move them.
    for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached when execvp fails. _exit skips the exit handlers and stdio buffers the child
    // inherited from the test process.
    _exit(98);
  }
  // The parent must drop its copies of the child's ends, or reads from out and err would never
  // report end of file and the loop below would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A tool that exits without reading its input makes write fail with an error instead of killing
  // the test process.
  signal(SIGPIPE, SIG_IGN);
  ToolResult result;
  std::string pending;
  bool feeding = static_cast<bool>(feed);
  if (!feeding) close(in[1]);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    // Both outputs are polled together: reading one to its end first could leave the tool blocked
    // on the other, full pipe. poll skips entries whose descriptor is negative, which is how
    // finished streams drop out.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (!out_open) fds[0].fd = -1;
    if (!err_open) fds[1].fd = -1;
    if (!feeding) fds[2].fd = -1;
    if (poll(fds, 3, -1) < 0) break;
    char block[65536];
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, since a closed pipe may report POLLHUP without POLLIN. The read
      // then returns 0 and the stream is closed.
      if (fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, block, sizeof block);
      if (got <= 0) {
        close(fds[i].fd);
        (i == 0 ? out_open : err_open) = false;
      } else {
        (i == 0 ? result.out : result.err).append(block, static_cast<size_t>(got));
      }
    }
    if (feeding && fds[2].revents != 0) {
      if (pending.empty()) pending = feed();
      // An empty piece from the feeder is turned into -1, so the end of the data and a failed
      // write share one path: closing in[1]. After a partial write the rest stays in pending, and
      // the feeder is not asked again until that is gone.
      const ssize_t put = pending.empty() ? -1 : write(in[1], pending.data(), pending.size());
      if (put < 0) {
        close(in[1]);
        feeding = false;
      } else {
        pending.erase(0, static_cast<size_t>(put));
      }
    }
  }
  // The tool may close its outputs before taking all its input. Closing here lets a child that
  // still reads see the end, so that wait4 can return.
  if (feeding) close(in[1]);
  int status = 0;
  rusage usage;
  // wait4 gives the usage of this one child; the figure for children as a group would be the
  // largest of every run so far.
  wait4(pid, &status, 0, &usage);
  result.max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  } else {
    result.signal = WTERMSIG(status);
  }
  return result;
}

std::string fixture(const std::string &name) { return hosttest::fixtures_dir() + "/" + name; }

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char name[] = "/tmp/mpaframe-cli-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { EXPECT_EQ(system(("rm -rf '" + path_ + "'").c_str()), 0); }
  std::string file(const std::string &name, const std::string &content) const {
    const std::string path = path_ + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// ---- exit status and messages ---------------------------------------------

TEST(Cli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  // Messages are matched as parts because the usage text is printed as well. The "-5" case expects
  // a negative number to be read as the value of --window, not as another option.
  const Case cases[] = {
      {{}, "no input file"},
      {{"--bogus", fixture("tag-id3v1.mp3")}, "unknown option '--bogus'"},
      {{"--seek"}, "--seek needs a value"},
      {{"--seek", "soon", fixture("tag-id3v1.mp3")}, "bad value for --seek: 'soon'"},
      {{"--seek", "120%", fixture("tag-id3v1.mp3")}, "bad value for --seek"},
      {{"--window", "-5", fixture("tag-id3v1.mp3")}, "bad value for --window"},
  };
  for (const Case &c : cases) {
    const ToolResult r = run_tool(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_TRUE(contains(r.err, "usage: mpaframe")) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  const ToolResult help = run_tool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(contains(help.out, "usage: mpaframe"));
}

// One line on stderr naming the file and the reason; status 2 for what could
// not be read, 1 for what held no audio.
TEST(Cli, BadInputs) {
  TempDir dir;
  const std::string empty = dir.file("empty.mp3", "");
  const std::string text = dir.file("text.mp3", std::string(5000, 'x') + "\nnot audio\n");
  struct Case {
    std::string path;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {dir.path() + "/missing.mp3", 2, "No such file or directory"},
      {dir.path(), 2, "is a directory"},
      {empty, 1, "empty file"},
      {text, 1, "no MPEG audio frames found"},
      {"/dev/null", 1, "empty file"},
      {hosttest::vectors_dir() + "/l3-nonstandard-vbrtag-only.bit", 1,
       "no audio frames, only a VBR tag frame"},
  };
  for (const Case &c : cases) {
    // rfind with position 0 is a starts-with test. It skips the case that needs the vectors when
    // they are not there.
    if (c.path.rfind(hosttest::vectors_dir(), 0) == 0 && !hosttest::have_vectors()) continue;
    const ToolResult r = run_tool({c.path});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.err, "mpaframe: " + c.path + ": " + c.message + "\n");
  }
}

TEST(Cli, UnreadableFile) {
  TempDir dir;
  const std::string path = dir.file("locked.mp3", "ID3");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // mkdtemp makes the folder with mode 0700. Opening it up lets nobody reach the file, so the
  // refusal comes from the file's own mode.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Root reads any file: run the tool as nobody then.
  const ToolResult r = run_tool({path}, nullptr, geteuid() == 0);
  if (r.status == kToolOutOfReach) GTEST_SKIP() << "nobody cannot reach " << MPAFRAME_TOOL;
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "mpaframe: " + path + ": Permission denied\n");
}

// The other files are still processed; the worst status wins.
TEST(Cli, SeveralFiles) {
  TempDir dir;
  const std::string good = fixture("l3-cbr-44100-stereo.mp3");
  const std::string empty = dir.file("empty.mp3", "");
  const std::string missing = dir.path() + "/missing.mp3";

  ToolResult r = run_tool({good, fixture("l2-twolame-48000.mp2")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "MPEG-1 Layer III, 44100 Hz"));
  EXPECT_TRUE(contains(r.out, "MPEG-1 Layer II, 48000 Hz"));
  EXPECT_TRUE(r.err.empty());

  // The good file stands last in both failing runs, so a status taken from the last file would
  // show as 0.
  r = run_tool({empty, good});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "MPEG-1 Layer III"));

  r = run_tool({missing, empty, good});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.out, "MPEG-1 Layer III"));
  EXPECT_TRUE(contains(r.err, missing + ": No such file"));
  EXPECT_TRUE(contains(r.err, empty + ": empty file"));
}

// Random bytes of every size class: a clean exit, never a signal or a hang.
TEST(Cli, RandomBytesNeverCrash) {
  TempDir dir;
  // The fixed seed makes a failure repeatable, and it runs on from one size to the next. The top
  // byte is used because the low bits of such a generator repeat after short periods.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (size_t size : {1, 3, 4, 10, 200, 5000, 70000, 1 << 20}) {
    std::string bytes(size, '\0');
    for (char &c : bytes) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(seed >> 56);
    }
    const ToolResult r = run_tool({"--frames", dir.file("random.bin", bytes)});
    EXPECT_EQ(r.signal, 0) << size;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << size << ": " << r.status;
  }
}

// ---- output -------------------------------------------------------------------

// A small JSON syntax check: values, objects, arrays, strings, numbers.
class JsonChecker {
 public:
  // Keeps a reference, so the text must outlive the checker. The methods descend recursively, with
  // i_ at the next unread byte; after a match it stands just behind what was matched. Reading
  // s_[i_] at the very end yields a NUL, which matches none of the expected characters.
  explicit JsonChecker(const std::string &text) : s_(text) {}
  bool document() {
    skip();
    if (!value()) return false;
    skip();
    return i_ == s_.size();
  }

 private:
  void skip() {
    while (i_ < s_.size() && isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool literal(const char *word) {
    const size_t n = strlen(word);
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  bool string() {
    if (s_[i_] != '"') return false;
    for (++i_; i_ < s_.size(); ++i_) {
      if (s_[i_] == '\\') {
        ++i_;
      } else if (s_[i_] == '"') {
        ++i_;
        return true;
      } else if (static_cast<unsigned char>(s_[i_]) < 0x20) {
        return false;
      }
    }
    return false;
  }
  bool number() {
    const char *start = s_.c_str() + i_;
    char *end = nullptr;
    strtod(start, &end);
    // strtod leaves end at start when it converts nothing, which turns away a character that
    // begins no value.
    if (end == start) return false;
    i_ += static_cast<size_t>(end - start);
    return true;
  }
  template <typename Item>
  bool sequence(char open, char close, Item item) {
    if (s_[i_] != open) return false;
    ++i_;
    skip();
    // The empty form is accepted here alone. After a comma the loop demands another item, so
    // "[1,]" fails: the item parser meets the bracket and number() converts nothing.
    if (i_ < s_.size() && s_[i_] == close) return ++i_, true;
    for (;;) {
      skip();
      if (!item()) return false;
      skip();
      if (i_ >= s_.size()) return false;
      if (s_[i_] == close) return ++i_, true;
      if (s_[i_++] != ',') return false;
    }
  }
  bool value() {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return sequence('{', '}', [this] {
          if (!string()) return false;
          skip();
          if (s_[i_++] != ':') return false;
          skip();
          return value();
        });
      case '[':
        return sequence('[', ']', [this] { return value(); });
      case '"':
        return string();
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }
  const std::string &s_;
  size_t i_ = 0;
};

size_t count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Cli, JsonDocument) {
  TempDir dir;
  const std::string strange = dir.file("a \"quoted\"\tname \xC3\xA9\xFF.mp3", "");
  const ToolResult r =
      run_tool({"--json", "--frames", "--seek", "50%", fixture("l3-vbr-xing-44100.mp3"), strange,
                fixture("truncated-l3.mp3")});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(JsonChecker(r.out).document()) << r.out;
  EXPECT_EQ(count(r.out, "\"file\":"), 3u);
  EXPECT_TRUE(contains(
      r.out, "\"file\": \"" + dir.path() + "/a \\\"quoted\\\"\\u0009name \xC3\xA9\\ufffd.mp3\""));
  EXPECT_TRUE(contains(r.out, "\"error\": \"empty file\""));
  EXPECT_TRUE(contains(r.out, "\"vbr_tag\": {\"type\": \"Xing\""));
  EXPECT_TRUE(contains(r.out, "\"method\": \"toc\""));
  EXPECT_EQ(count(r.out, "\"truncated\": true"), 1u);
  const hosttest::HostRun vbr =
      hosttest::run_host(hosttest::read_file(fixture("l3-vbr-xing-44100.mp3")));
  const hosttest::HostRun cut =
      hosttest::run_host(hosttest::read_file(fixture("truncated-l3.mp3")));
  // One object is expected for each frame the in-process runs report, the truncated one included;
  // the empty file adds none.
  EXPECT_EQ(count(r.out, "{\"index\":"), vbr.frames.size() + cut.frames.size());
}

TEST(Cli, FrameListText) {
  const hosttest::HostRun run = hosttest::run_host(hosttest::read_file(fixture("tag-apev2.mp3")));
  const ToolResult r = run_tool({"--frames", fixture("tag-apev2.mp3")});
  EXPECT_EQ(r.status, 0);
  const mpahost::FrameRecord &last = run.frames.back();
  char line[128];
  // Rebuilds the row of the last frame with the tool's column widths, so a list that stops early
  // or shifts a column fails.
  snprintf(
      line, sizeof line, "%8llu %12llu %6u %4d %6d\n", static_cast<unsigned long long>(last.index),
      static_cast<unsigned long long>(last.offset), last.length, last.bit_rate, last.sample_rate);
  EXPECT_TRUE(contains(r.out, line)) << line;
  EXPECT_TRUE(contains(r.out, "APEv2 " + std::to_string(run.summary.trailing_apev2)));
}

// Standard input gives what the file gives.
TEST(Cli, StandardInput) {
  const std::string path = fixture("tag-id3v24-picture.mp3");
  const std::vector<uint8_t> bytes = hosttest::read_file(path);
  bool sent = false;
  const ToolResult piped = run_tool({"--json", "-"}, [&] {
    if (sent) return std::string();
    sent = true;
    return std::string(bytes.begin(), bytes.end());
  });
  const ToolResult direct = run_tool({"--json", path});
  EXPECT_EQ(piped.status, 0);
  // The two documents name their input differently, so they are compared from the first "error"
  // key on, byte for byte.
  const size_t body = direct.out.find("\"error\"");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(piped.out.substr(piped.out.find("\"error\"")), direct.out.substr(body));
  EXPECT_TRUE(contains(piped.out, "\"file\": \"(standard input)\""));
}

// A quarter of a gigabyte through a pipe: every frame counted, and the
// memory the tool holds stays that of a small program.
TEST(Cli, LongPipeInFlatMemory) {
  const std::vector<uint8_t> one = hosttest::frame(3, 3, 9, 0);  // 417 bytes
  std::string block;
  for (int i = 0; i < 2000; ++i) block.append(one.begin(), one.end());
  // 2000 frames of 417 bytes make a block of 834000 bytes; 268435456 / 834000 rounds down to 321
  // blocks, or 642000 frames.
  const size_t blocks = (256u << 20) / block.size();
  size_t sent = 0;
  const ToolResult r = run_tool({"-"}, [&] { return sent++ < blocks ? block : std::string(); });
  EXPECT_EQ(r.status, 0) << r.err;
  // The space after the number keeps a longer count with the same leading digits from matching.
  EXPECT_TRUE(contains(r.out, "frames:    " + std::to_string(blocks * 2000) + " ")) << r.out;
  // Under an emulator the figure would be the emulator's.
  if (emulator().empty()) {
    // 64 MiB is a quarter of what is sent, so a tool that kept its whole input in memory would
    // exceed it.
    EXPECT_LT(r.max_rss_kb, 64 * 1024);
  }
}

}  // namespace
