// Many files in one run: folders read with -r, files read in parallel with
// --jobs, one JSON line per file with --jsonl, --strict, and the tally.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_support.h"

namespace mpaframe::test {
namespace {

using nlohmann::json;

// A small tree: a clean file, a cut one in a subfolder, a text file, a link
// to a file, and a link back up the tree that must not be followed.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.file("top/01.mp3", read_file(fixture("l3-cbr-44100-stereo.mp3")));
    dir_.file("top/b/02.mp3", read_file(fixture("truncated-l3.mp3")));
    dir_.file("top/c.txt", "not audio\n");
    ASSERT_EQ(symlink("01.mp3", (top() + "/link.mp3").c_str()), 0);
    ASSERT_EQ(symlink("..", (top() + "/loop").c_str()), 0);
  }
  std::string top() const { return dir_.path() + "/top"; }

  TempDir dir_;
};

// The text file is no MPEG audio, skipped and counted; the link to a file is
// read, the link to a folder named and not followed.
TEST_F(Tree, RecursiveReadsInSortedOrderAndSkipsFolderLinks) {
  const ToolResult r = run_tool({"-r", top()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (const std::string &line : lines(r.out)) {
    if (!line.empty() && line[0] != ' ') names.push_back(line);
  }
  const std::vector<std::string> expected = {
      top() + "/01.mp3:", top() + "/b/02.mp3:", top() + "/link.mp3:"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(r.err, "mpaframe: " + top() +
                       "/loop: skipped: a link to a folder, not followed\n"
                       "mpaframe: 5 files: 2 clean, 1 with problems, 0 failed, 2 skipped\n");

  const ToolResult flat = run_tool({top()});
  EXPECT_EQ(flat.status, 2);
  EXPECT_EQ(flat.err, "mpaframe: " + top() + ": is a directory\n");
}

TEST_F(Tree, StrictStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"--strict", top() + "/01.mp3"}, 0},
      {{"--strict", top() + "/b/02.mp3"}, 3},
      {{top() + "/b/02.mp3"}, 0},
      {{"--strict", top() + "/c.txt"}, 3},  // no audio is a problem too
      {{top() + "/c.txt"}, 1},
      {{"--strict", top() + "/b/02.mp3", top() + "/missing"}, 2},
      {{"--strict", "-r", top()}, 3},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(run_tool(c.args).status, c.status) << c.args.back();
  }
}

// Several files at once give what one at a time gives, byte for byte, in
// every format, stderr included.
TEST_F(Tree, JobsKeepArgumentOrder) {
  std::vector<std::string> files;
  for (int i = 0; i < 12; ++i) {
    for (const char *name : {"/01.mp3", "/b/02.mp3", "/c.txt", "/missing"}) {
      files.push_back(top() + name);
    }
  }
  files.push_back(fixture("l3-vbr-xing-44100.mp3"));
  for (const std::vector<std::string> &format :
       {std::vector<std::string>{}, {"--json"}, {"--jsonl"}, {"--frames", "--jsonl"}}) {
    std::vector<std::string> serial = format;
    serial.insert(serial.end(), files.begin(), files.end());
    std::vector<std::string> parallel = serial;
    parallel.insert(parallel.begin(), "--jobs=4");
    const ToolResult one = run_tool(serial);
    const ToolResult four = run_tool(parallel);
    EXPECT_EQ(one.status, 2);
    EXPECT_EQ(four.status, one.status);
    EXPECT_EQ(four.out, one.out);
    EXPECT_EQ(four.err, one.err);
  }
}

TEST_F(Tree, JsonLinesOneObjectPerFile) {
  const ToolResult r = run_tool({"--jsonl", "-j", "3", "-r", top(), top() + "/missing"});
  const std::vector<std::string> objects = lines(r.out);
  ASSERT_EQ(objects.size(), 4u);
  const char *const expected[] = {"/01.mp3", "/b/02.mp3", "/link.mp3", "/missing"};
  for (size_t i = 0; i < objects.size(); ++i) {
    json object;
    ASSERT_NO_THROW(object = json::parse(objects[i])) << objects[i];
    EXPECT_EQ(object["schema"], 1);
    EXPECT_EQ(object["file"], top() + expected[i]);
  }
  EXPECT_EQ(lines(r.err).back(),
            "mpaframe: 6 files: 2 clean, 1 with problems, 1 failed, 2 skipped");
}

// --jsonl writes each file's line as the file completes: the first file's
// line arrives while the second, standard input, is still open.
TEST_F(Tree, JsonLinesAreWrittenAsEachFileCompletes) {
  if (!emulator().empty()) GTEST_SKIP() << "runs the tool directly";
  int in[2];
  int out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const std::string first = top() + "/01.mp3";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 2);
    execl(tool_path().c_str(), "mpaframe", "--jsonl", first.c_str(), "-", nullptr);
    _exit(98);
  }
  close(in[0]);
  close(out[1]);
  pollfd ready = {out[0], POLLIN, 0};
  const int polled = poll(&ready, 1, 20000);
  std::string line;
  char c = 0;
  while (polled == 1 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(in[1]);  // only now does standard input end
  std::string rest;
  char block[4096];
  for (ssize_t got; (got = read(out[0], block, sizeof block)) > 0;) rest.append(block, got);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(polled, 1) << "no line while standard input was open";
  EXPECT_EQ(json::parse(line)["file"], first);
  EXPECT_EQ(json::parse(rest)["file"], "(standard input)");
}

}  // namespace
}  // namespace mpaframe::test
