// The mpaframe tool as a user meets it: options and their errors, exit
// statuses and messages, standard input, the text and JSON output, and flat
// memory on a long stream through a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_support.h"

namespace mpaframe::test {
namespace {

using nlohmann::json;

const std::string kSong = fixture("l3-cbr-44100-stereo.mp3");

json parse_json(const std::string &text) {
  json doc;
  EXPECT_NO_THROW(doc = json::parse(text)) << text.substr(0, 500);
  return doc;
}

// A usage error is one line naming the fault, then the pointer to --help;
// nothing goes to stdout.
TEST(Cli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  const Case cases[] = {
      {{}, "no input file"},
      {{"--bogus", kSong}, "unknown option '--bogus'"},
      {{"-x", kSong}, "unknown option '-x'"},
      {{"--seek"}, "option '--seek' needs a value"},
      {{kSong, "-j"}, "option '-j' needs a value"},
      {{"--seek", "soon", kSong},
       "--seek: 'soon' is not a time (seconds, [h:]m:ss, or a percentage below 100%)"},
      {{"--seek=120%", kSong},
       "--seek: '120%' is not a time (seconds, [h:]m:ss, or a percentage below 100%)"},
      {{"--window", "-5", kSong}, "--window: '-5' is not a number of bytes"},
      {{"--window=0", kSong}, "--window: '0' is not a number of bytes"},
      {{"--jobs", "0", kSong}, "--jobs: '0' is not a number from 1 to 256"},
      {{"--json", "--jsonl", kSong}, "--json and --jsonl exclude each other"},
      {{"--exact", kSong}, "--exact needs --seek"},
      {{"--seek", "50%", "--exact", kSong}, "--exact takes a time, not a percentage"},
      {{"--index", "x.idx", kSong, kSong}, "--index takes one input file"},
      {{"--problems", "--json", kSong}, "--problems and --json exclude each other"},
      {{"--jsonl", "-p", kSong}, "--problems and --jsonl exclude each other"},
      {{"-p", "--frames", kSong}, "--problems and --frames exclude each other"},
      {{"-p", "--seek", "1", kSong}, "--problems and --seek exclude each other"},
      {{"--bogus\n\x1b[2J", kSong}, "unknown option '--bogus\\n\\x1b[2J'"},
  };
  for (const Case &c : cases) {
    const ToolResult r = run_tool(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.err, std::string("mpaframe: ") + c.message +
                         "\nTry 'mpaframe --help' for more information.\n");
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST(Cli, HelpAndVersion) {
  for (const char *option : {"-h", "--help", "--he"}) {
    const ToolResult help = run_tool({option});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: mpaframe [OPTION]... FILE...\n", 0), 0u) << help.out;
    EXPECT_TRUE(contains(help.out, "Exit status: 0"));
    EXPECT_TRUE(help.err.empty());
  }
  const ToolResult version = run_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "mpaframe " MPAFRAME_VERSION "\n");
}

// --opt=value and --opt value are one and the same.
TEST(Cli, OptionValueForms) {
  const ToolResult joined = run_tool({"--json", "--seek=1.5", "--window=5000", kSong});
  const ToolResult apart = run_tool({"--json", "--seek", "1.5", "--window", "5000", kSong});
  EXPECT_EQ(joined.status, 0) << joined.err;
  EXPECT_EQ(joined.out, apart.out);
  EXPECT_DOUBLE_EQ(parse_json(joined.out)[0]["seek"]["time"].get<double>(), 1.5);
  const ToolResult clock = run_tool({"--json", "--seek", "0:01.5", kSong});
  EXPECT_EQ(clock.out, joined.out);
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
      {text, 1, "no MPEG audio frames found (a text file)"},
      {"/dev/null", 1, "empty file"},
      {vectors_dir() + "/l3-nonstandard-vbrtag-only.bit", 1,
       "no audio frames, only a VBR tag frame"},
  };
  for (const Case &c : cases) {
    if (c.path.rfind(vectors_dir(), 0) == 0 && !have_vectors()) continue;
    const ToolResult r = run_tool({c.path});
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.err, "mpaframe: " + c.path + ": " + c.message + "\n");
  }
}

TEST(Cli, UnreadableFile) {
  TempDir dir;
  const std::string path = dir.file("locked.mp3", "ID3");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // Root reads any file: run the tool as nobody then.
  ToolRun how;
  how.unprivileged = geteuid() == 0;
  const ToolResult r = run_tool({path}, how);
  if (r.status == kToolOutOfReach) GTEST_SKIP() << "nobody cannot reach " << tool_path();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "mpaframe: " + path + ": Permission denied\n");
}

// The other files are still read; the worst status wins; a tally closes a
// run of more than one file.
TEST(Cli, SeveralFiles) {
  TempDir dir;
  const std::string empty = dir.file("empty.mp3", "");
  const std::string missing = dir.path() + "/missing.mp3";

  ToolResult r = run_tool({kSong, fixture("l2-twolame-48000.mp2")});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "MPEG-1 Layer III, 44100 Hz"));
  EXPECT_TRUE(contains(r.out, "MPEG-1 Layer II, 48000 Hz"));
  EXPECT_EQ(r.err, "mpaframe: 2 files: 2 clean, 0 with problems, 0 failed, 0 skipped\n");

  r = run_tool({empty, kSong});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "MPEG-1 Layer III"));

  r = run_tool({missing, empty, kSong});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.out, "MPEG-1 Layer III"));
  EXPECT_EQ(r.err,
            "mpaframe: " + missing + ": No such file or directory\nmpaframe: " + empty +
                ": empty file\nmpaframe: 3 files: 1 clean, 0 with problems, 2 failed, 0 skipped\n");

  r = run_tool({kSong});
  EXPECT_TRUE(r.err.empty()) << "no tally for one file: " << r.err;
}

// Random bytes of every size class: a clean exit, never a signal or a hang.
TEST(Cli, RandomBytesNeverCrash) {
  TempDir dir;
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (size_t size : {1, 3, 4, 10, 200, 5000, 70000, 1 << 20}) {
    std::string bytes(size, '\0');
    for (char &c : bytes) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(seed >> 56);
    }
    const ToolResult r = run_tool({"--frames", "--json", dir.file("random.bin", bytes)});
    EXPECT_EQ(r.signal, 0) << size;
    EXPECT_TRUE(r.status == 0 || r.status == 1) << size << ": " << r.status;
    EXPECT_TRUE(json::accept(r.out)) << size;
  }
}

// The JSON document: an array of one object per file, each with the schema
// version; what has no value is null; names escaped; frames listed whole.
TEST(Cli, JsonDocument) {
  TempDir dir;
  const std::string strange = dir.file("a \"quoted\"\tname \xC3\xA9.mp3", "");
  const ToolResult r =
      run_tool({"--json", "--frames", "--seek", "50%", fixture("l3-vbr-xing-44100.mp3"), strange,
                fixture("truncated-l3.mp3"), dir.path() + "/missing"});
  EXPECT_EQ(r.status, 2);
  const json doc = parse_json(r.out);
  ASSERT_EQ(doc.size(), 4u);
  for (const json &file : doc) EXPECT_EQ(file["schema"], 1);

  const json &vbr = doc[0];
  EXPECT_EQ(vbr["error"], nullptr);
  EXPECT_EQ(vbr["vbr_tag"]["type"], "Xing");
  EXPECT_EQ(vbr["seek"]["method"], "xing-toc");
  EXPECT_EQ(vbr["frames"].size(), vbr["frame_count"].get<size_t>());
  EXPECT_EQ(vbr["frames"][0]["vbr_tag"], true);
  EXPECT_EQ(vbr["bit_rate_max"].get<int>() % 1000, 0) << "bit/s";

  const json &empty = doc[1];
  EXPECT_EQ(empty["file"], strange);
  EXPECT_EQ(empty["error"], "empty file");
  EXPECT_EQ(empty["version"], nullptr);
  EXPECT_EQ(empty["seek"], nullptr);
  EXPECT_EQ(empty["problems"][0]["code"], "no_audio");

  const json &cut = doc[2];
  EXPECT_EQ(cut["frames"].back()["truncated"], true);
  EXPECT_EQ(cut["truncated_frame"]["offset"], cut["frames"].back()["offset"]);

  const json &missing = doc[3];
  EXPECT_EQ(missing["error"], "No such file or directory");
  EXPECT_FALSE(missing.contains("input_bytes")) << "a file not read has no stream fields";
}

TEST(Cli, FrameListText) {
  const ToolResult listed = run_tool({"--frames", fixture("tag-apev2.mp3")});
  const ToolResult doc = run_tool({"--json", "--frames", fixture("tag-apev2.mp3")});
  EXPECT_EQ(listed.status, 0);
  const json last = parse_json(doc.out)[0]["frames"].back();
  char line[128];
  snprintf(line, sizeof line, "%8llu %12llu %6llu %4d %6d\n",
           last["index"].get<unsigned long long>(), last["offset"].get<unsigned long long>(),
           last["length"].get<unsigned long long>(), last["bit_rate"].get<int>() / 1000,
           last["sample_rate"].get<int>());
  EXPECT_TRUE(contains(listed.out, line)) << line;
}

// Standard input gives what the file gives.
TEST(Cli, StandardInput) {
  const std::string path = fixture("tag-id3v24-picture.mp3");
  const std::string bytes = read_file(path);
  bool sent = false;
  ToolRun piped_run;
  piped_run.feed = [&] {
    if (sent) return std::string();
    sent = true;
    return bytes;
  };
  json piped = parse_json(run_tool({"--json", "-"}, piped_run).out)[0];
  json direct = parse_json(run_tool({"--json", path}).out)[0];
  EXPECT_EQ(piped["file"], "(standard input)");
  piped.erase("file");
  direct.erase("file");
  EXPECT_EQ(piped, direct);
}

// A quarter of a gigabyte through a pipe: every frame counted, and the
// memory the tool holds stays that of a small program.
TEST(Cli, LongPipeInFlatMemory) {
  // MPEG-1 Layer III, 128 kbit/s, 44100 Hz, no padding: 417 bytes.
  std::string frame = std::string("\xFF\xFB\x90\x00", 4) + std::string(413, '\x11');
  std::string block;
  for (int i = 0; i < 2000; ++i) block += frame;
  const size_t blocks = (256u << 20) / block.size();
  size_t sent = 0;
  ToolRun how;
  how.feed = [&] { return sent++ < blocks ? block : std::string(); };
  const ToolResult r = run_tool({"-"}, how);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "frames:    " + std::to_string(blocks * 2000) + " ")) << r.out;
  // Under an emulator the figure would be the emulator's.
  if (emulator().empty()) {
    EXPECT_LT(r.max_rss_kb, 64 * 1024);
  }
}

}  // namespace
}  // namespace mpaframe::test
