// Faults an outside attack found in the tool, one group each: output that
// cannot be written, --seek values that are not times, file names that are
// not UTF-8, an oversized --window, closed standard descriptors, control
// characters in file names, and an input that fails in the middle.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_support.h"

namespace mpaframe::test {
namespace {

const std::string kSong = fixture("l3-cbr-44100-stereo.mp3");

// F1: a failed or short write on standard output is one line on stderr and
// status 2, whatever the output is.
TEST(Faults, WriteErrorsOnStandardOutput) {
  struct Case {
    const char *name;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"full device",
       [] {
         const int full = open("/dev/full", O_WRONLY);
         if (full >= 0) dup2(full, 1);
       }},
      {"closed", [] { close(1); }},
      {"pipe with no reader, SIGPIPE ignored",
       [] {
         int ends[2];
         if (pipe(ends) != 0) return;
         close(ends[0]);
         dup2(ends[1], 1);
         signal(SIGPIPE, SIG_IGN);
       }},
  };
  for (const Case &c : cases) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{kSong}, {"--json", "--frames", kSong}, {"--version"}}) {
      ToolRun how;
      how.setup = c.setup;
      const ToolResult r = run_tool(args, how);
      EXPECT_EQ(r.status, 2) << c.name << " " << args[0];
      EXPECT_EQ(lines(r.err).size(), 1u) << c.name << ": " << r.err;
      EXPECT_TRUE(contains(r.err, "mpaframe: write error on standard output: ")) << r.err;
    }
  }
}

// F2: --seek takes a finite, non-negative time or a percentage below 100;
// a time past the end of the stream is refused for that file.
TEST(Faults, SeekValuesThatAreNotTimes) {
  for (const char *value : {"inf", "-inf", "nan", "infinity", "1e308", "1e309", "-1", "0x10", "",
                            "5s", "100%", "-0.5%", "nan%", "1:2:3:4", "1:61"}) {
    const ToolResult r = run_tool({"--json", "--seek", value, kSong});
    EXPECT_EQ(r.status, 2) << value;
    EXPECT_TRUE(r.out.empty()) << value << ": " << r.out;
    EXPECT_TRUE(contains(r.err, "mpaframe: --seek: ")) << value << ": " << r.err;
  }
  for (const char *value : {"3600", "1:00:00", "99999999999999999999999"}) {
    const ToolResult r = run_tool({"--json", "--seek", value, kSong});
    EXPECT_EQ(r.status, 2) << value;
    EXPECT_TRUE(contains(r.err, kSong + ": --seek " + value + ": past the end of the stream"))
        << r.err;
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out;
  }
}

// F3: every file name in the JSON is well-formed UTF-8: each byte of an
// overlong form, a surrogate or a code point above U+10FFFF becomes U+FFFD.
TEST(Faults, MalformedUtf8InFileNames) {
  TempDir dir;
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"\xE0\x80\x80", fffd + fffd + fffd},             // overlong NUL
      {"\xED\xA0\x80", fffd + fffd + fffd},             // the surrogate U+D800
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // U+110000
      {"\xFF", fffd},                                   // no UTF-8 at all
      {"\xC3\xA9", "\xC3\xA9"},                         // é stays
      {"\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},         // U+1F3B5 stays
  };
  for (const Case &c : cases) {
    const std::string path = dir.file("name-" + c.bytes + ".mp3", read_file(kSong));
    const ToolResult r = run_tool({"--json", path});
    EXPECT_EQ(r.status, 0);
    nlohmann::json doc;
    ASSERT_NO_THROW(doc = nlohmann::json::parse(r.out)) << r.out;
    EXPECT_EQ(doc.at(0).at("file").get<std::string>(), dir.path() + "/name-" + c.expected + ".mp3");
  }
}

// F4: --window has a stated maximum, the tool allocates only what it uses,
// and an allocation that fails is an error with status 2, not an abort.
TEST(Faults, WindowIsBoundedAndAllocatedAsUsed) {
  const ToolResult huge = run_tool({"--window", "1073741824", kSong});
  EXPECT_EQ(huge.status, 2);
  EXPECT_TRUE(contains(huge.err, "mpaframe: --window: at most 16777216 bytes")) << huge.err;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit an address-space limit";
#else
  if (!emulator().empty()) GTEST_SKIP() << "the emulator's memory is not the tool's";
  TempDir dir;
  // A sparse file of 64 MiB: reading it with the largest window wants the
  // whole window, which the limit below does not leave; the tool itself
  // runs in less than half of it.
  const std::string big = dir.path() + "/big.mp3";
  const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
  close(fd);
  ToolRun limited;
  limited.setup = [] {
    const rlimit limit = {16u << 20, 16u << 20};
    setrlimit(RLIMIT_AS, &limit);
  };
  const ToolResult small = run_tool({"--window", "16777216", kSong}, limited);
  EXPECT_EQ(small.status, 0) << small.err;
  const ToolResult starved =
      run_tool({"--window", "16777216", "--window", "16777216", big, kSong}, limited);
  EXPECT_EQ(starved.signal, 0);
  EXPECT_EQ(starved.status, 2);
  EXPECT_TRUE(contains(starved.err, "mpaframe: " + big + ": out of memory")) << starved.err;
  EXPECT_TRUE(contains(starved.out, "44100 Hz")) << "the next file is still read";
#endif
}

// F5: a file the tool opens never takes the place of a closed standard
// descriptor, so '-' is standard input only, and every file is closed.
TEST(Faults, ClosedStandardInputIsNotAFile) {
  ToolRun closed_input;
  closed_input.setup = [] { close(0); };
  const ToolResult r = run_tool({kSong, "-", kSong}, closed_input);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(count(r.out, "44100 Hz"), 2u) << r.out;
  EXPECT_EQ(lines(r.err).at(0), "mpaframe: (standard input): read error: Bad file descriptor");

  // Descriptors: a thousand files under a limit of 64 open ones.
  std::vector<std::string> many(1000, kSong);
  ToolRun few_descriptors;
  few_descriptors.setup = [] {
    const rlimit limit = {64, 64};
    setrlimit(RLIMIT_NOFILE, &limit);
  };
  const ToolResult all = run_tool(many, few_descriptors);
  EXPECT_EQ(all.status, 0) << all.err.substr(0, 200);
}

// F6: a control character in a file name cannot split or forge a line, on
// stderr or in the text output.
TEST(Faults, ControlCharactersInNamesAreEscaped) {
  TempDir dir;
  const std::string missing = dir.path() + "/two\nlines\t\x1b[31m.mp3";
  const ToolResult r = run_tool({missing});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "mpaframe: " + dir.path() +
                       "/two\\nlines\\t\\x1b[31m.mp3: No such file or directory\n");

  const std::string present = dir.file("a\nb\\c.mp3", read_file(kSong));
  const ToolResult text = run_tool({present});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(lines(text.out).at(0), dir.path() + "/a\\nb\\\\c.mp3:");
}

// A read that fails after part of the input: the file is a read error
// (status 2, one line on stderr, "error" in JSON), never a stream that
// ended early. Standard input is a socket whose peer, closed with data it
// never read, makes the reads fail with ECONNRESET once the bytes sent
// before are taken.
TEST(Faults, ReadErrorInTheMiddle) {
  const std::string song = read_file(kSong);
  ASSERT_GT(song.size(), 10000u);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"-"}, {"--json", "--frames", "-"}}) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ASSERT_EQ(write(ends[1], song.data(), 10000), 10000);
    ASSERT_EQ(write(ends[0], "x", 1), 1);  // left unread by the peer
    close(ends[1]);
    ToolRun how;
    how.setup = [&] { dup2(ends[0], 0); };
    const ToolResult r = run_tool(args, how);
    close(ends[0]);
    EXPECT_EQ(r.status, 2) << args[0];
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(contains(r.err, "read error: ")) << r.err;
    if (args[0] == "--json") {
      const nlohmann::json doc = nlohmann::json::parse(r.out);
      ASSERT_EQ(doc.size(), 1u);
      EXPECT_TRUE(contains(doc[0]["error"].get<std::string>(), "read error: ")) << r.out;
    }
  }
}

}  // namespace
}  // namespace mpaframe::test
