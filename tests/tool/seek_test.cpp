// --seek: the approximate answer with its method, the exact one in the same
// pass, and the saved seek index written and used.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tool_support.h"

namespace mpaframe::test {
namespace {

using nlohmann::json;

json first_file(const ToolResult &r) {
  json doc;
  EXPECT_NO_THROW(doc = json::parse(r.out)) << r.err;
  return doc.is_array() && !doc.empty() ? doc[0] : json();
}

std::set<uint64_t> frame_offsets(const json &file) {
  std::set<uint64_t> offsets;
  for (const json &f : file["frames"]) offsets.insert(f["offset"].get<uint64_t>());
  return offsets;
}

TEST(Seek, ApproximateNamesItsMethod) {
  struct Case {
    const char *file;
    const char *method;
  };
  const Case cases[] = {
      {"l3-vbr-xing-44100.mp3", "xing-toc"},
      {"l3-vbri-44100.mp3", "vbri-toc"},
      {"l3-notag-44100.mp3", "cbr"},
      {"bitrate-change-128-64.mp3", "average"},
  };
  for (const Case &c : cases) {
    const json start = first_file(run_tool({"--json", "--seek", "0", fixture(c.file)}));
    const json middle =
        first_file(run_tool({"--json", "--frames", "--seek", "1", fixture(c.file)}));
    EXPECT_EQ(middle["seek"]["method"], c.method) << c.file;
    EXPECT_EQ(middle["seek"]["time"], 1.0);
    EXPECT_EQ(middle["seek"]["sample"], middle["sample_rate"]) << "one second in";
    const uint64_t offset = middle["seek"]["offset"];
    EXPECT_GT(offset, start["seek"]["offset"].get<uint64_t>()) << c.file;
    EXPECT_LT(offset, middle["input_bytes"].get<uint64_t>()) << c.file;
    // Near a frame's start: within the longest frame of the stream.
    const std::set<uint64_t> starts = frame_offsets(middle);
    const auto next = starts.lower_bound(offset);
    ASSERT_NE(next, starts.begin());
    EXPECT_LT(offset - *std::prev(next), 1441u) << c.file;
  }
}

TEST(Seek, PercentAndPastTheEnd) {
  const std::string song = fixture("l3-vbr-xing-44100.mp3");
  const json half = first_file(run_tool({"--json", "--seek", "50%", song}));
  EXPECT_EQ(half["seek"]["sample"], half["samples"].get<uint64_t>() / 2);
  const ToolResult text = run_tool({"--seek", "1.5", song});
  EXPECT_TRUE(contains(text.out, "  seek:      0:00:01.500 (1.500 s) at byte ")) << text.out;

  // 2.000 s is the exact length: no sample there.
  const ToolResult end = run_tool({"--seek", "2", song});
  EXPECT_EQ(end.status, 2);
  EXPECT_EQ(end.err, "mpaframe: " + song + ": --seek 2: past the end of the stream\n");
}

// The exact answer starts at a frame, names the frame that holds the sample
// and drops what comes before it.
TEST(Seek, ExactInTheSamePass) {
  for (const char *name : {"l3-vbr-xing-44100.mp3", "l2-twolame-48000.mp2", "l3-notag-44100.mp3"}) {
    const json file =
        first_file(run_tool({"--json", "--frames", "--seek", "1.25", "--exact", fixture(name)}));
    const json &seek = file["seek"];
    EXPECT_EQ(seek["method"], "exact");
    EXPECT_EQ(seek["sample"], std::llround(1.25 * file["sample_rate"].get<double>())) << name;
    EXPECT_EQ(frame_offsets(file).count(seek["offset"].get<uint64_t>()), 1u) << name;
    const uint64_t per_frame = file["samples_per_frame"];
    EXPECT_LE(seek["frame"].get<uint64_t>(), file["audio_frames"].get<uint64_t>());
    EXPECT_LT(seek["discard_samples"].get<uint64_t>(),
              (seek["preroll_frames"].get<uint64_t>() + 1) * per_frame + 576 + 529)
        << name;
  }
}

// A saved index answers as the full pass does, and says when it is of
// another file.
TEST(Seek, SavedIndex) {
  TempDir dir;
  const std::string song = fixture("l3-vbr-xing-44100.mp3");
  const std::string index = dir.path() + "/song.idx";
  const ToolResult written = run_tool({"--index", index, song});
  EXPECT_EQ(written.status, 0) << written.err;
  struct stat info;
  ASSERT_EQ(stat(index.c_str(), &info), 0);
  EXPECT_GT(info.st_size, 0);

  const json pass = first_file(run_tool({"--json", "--seek", "1.25", "--exact", song}));
  const json indexed =
      first_file(run_tool({"--json", "--seek", "1.25", "--exact", "--index", index, song}));
  EXPECT_EQ(indexed["seek"]["method"], "index");
  for (const char *field : {"sample", "offset", "discard_samples", "frame", "preroll_frames"}) {
    EXPECT_EQ(indexed["seek"][field], pass["seek"][field]) << field;
  }
  EXPECT_FALSE(indexed.contains("samples")) << "the stream was not read whole";

  const ToolResult other =
      run_tool({"--seek", "1", "--exact", "--index", index, fixture("l3-cbr-44100-stereo.mp3")});
  EXPECT_EQ(other.status, 2);
  EXPECT_TRUE(contains(other.err, "--index: made of an input of")) << other.err;

  const std::string junk = dir.file("junk.idx", "not an index");
  const ToolResult damaged = run_tool({"--seek", "1", "--exact", "--index", junk, song});
  EXPECT_EQ(damaged.status, 2);
  EXPECT_TRUE(contains(damaged.err, "--index: " + junk + ": ")) << damaged.err;

  // The input itself is no place for its index.
  const std::string copy = dir.file("copy.mp3", read_file(song));
  const ToolResult over = run_tool({"--index", copy, copy});
  EXPECT_EQ(over.status, 2);
  EXPECT_TRUE(contains(over.err, "--index: " + copy + " is the input itself")) << over.err;
  EXPECT_EQ(read_file(copy), read_file(song));

  const ToolResult past = run_tool({"--seek", "9", "--exact", "--index", index, song});
  EXPECT_EQ(past.status, 2);
  EXPECT_TRUE(contains(past.err, "past the end of the stream")) << past.err;
}

// The song's bytes with each frame's bytes after its first 40 changed: a
// stream of the same length and layout (as the same encoder makes of
// another song), other audio.
std::string same_layout(const std::string &song, const json &file) {
  std::string other = song;
  std::vector<uint64_t> starts;
  for (const json &f : file["frames"]) starts.push_back(f["offset"].get<uint64_t>());
  starts.push_back(song.size());
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    for (uint64_t at = starts[i] + 40; at < starts[i + 1]; ++at) other[at] = char(at * 11 % 97);
  }
  return other;
}

// Bytes for standard input, all at once.
ToolRun feeding(const std::string &bytes) {
  ToolRun how;
  auto left = std::make_shared<std::string>(bytes);
  how.feed = [left] { return std::exchange(*left, std::string()); };
  return how;
}

// The tool answers from an index for the stream it was made of, and for no
// other: not a stream of the same length and layout, not zero bytes from a
// pipe, not a pipe that ends before the index's frame. An index that is not
// of this format, or larger than any of the input, is refused before it is
// read whole (a device is no index); no index is written of no audio.
TEST(Seek, AnIndexAnswersForItsOwnStreamOnly) {
  TempDir dir;
  const std::string song_path = fixture("l3-cbr-44100-stereo.mp3");
  const std::string song = read_file(song_path);
  const std::string index = dir.path() + "/song.idx";
  ASSERT_EQ(run_tool({"--index", index, song_path}).status, 0);
  const json frames = first_file(run_tool({"--json", "--frames", song_path}));
  const std::string other = dir.file("other.mp3", same_layout(song, frames));
  ASSERT_EQ(first_file(run_tool({"--json", "--frames", other}))["frames"], frames["frames"]);

  std::string old_format = read_file(index);
  old_format[8] = 1;
  const std::string old_index = dir.file("old.idx", old_format);
  const std::string huge_index = dir.file("huge.idx", std::string(4u << 20, '\0'));
  // Were the device read on, the limit would end it (the sanitizers'
  // shadow memory does not fit one: there the memory used tells).
  ToolRun limited;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  limited.setup = [] {
    const rlimit limit = {256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &limit);
  };
#endif
  const struct {
    const char *name;
    std::vector<std::string> args;
    ToolRun how;
    const char *says;  // in the message; empty for an answer
  } cases[] = {
      {"the stream itself", {index, song_path}, {}, ""},
      {"the stream itself through a pipe", {index, "-"}, feeding(song), ""},
      {"the same layout, other bytes", {index, other}, {}, "is not the stream it was made of"},
      {"the same, through a pipe",
       {index, "-"},
       feeding(same_layout(song, frames)),
       "is not the stream it was made of"},
      {"zero bytes through a pipe",
       {index, "-"},
       feeding(std::string(song.size(), '\0')),
       "is not the stream it was made of"},
      {"a pipe that ends before the index's frame",
       {index, "-"},
       feeding(song.substr(0, 3000)),
       "ends before byte"},
      {"an index of the old format", {old_index, song_path}, {}, "another format version"},
      {"a device as the index", {"/dev/zero", song_path}, limited, "not a seek index"},
      {"an index larger than any of the input",
       {huge_index, song_path},
       {},
       "more than an index of this input can have"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--json", "--seek", "1.5", "--exact", "--index"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = run_tool(args, c.how);
    if (c.says[0] == '\0') {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(first_file(r)["seek"]["method"], "index");
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(first_file(r)["seek"].is_null()) << r.out;
    EXPECT_LT(r.max_rss_kb, 200 * 1024) << "nothing read whole";
  }

  const std::string none = dir.path() + "/none.idx";
  const ToolResult text = run_tool({"--index", none, dir.file("text.txt", "no audio here\n")});
  EXPECT_EQ(text.status, 2);
  EXPECT_TRUE(contains(text.err, "not written: the input holds no audio frame")) << text.err;
  struct stat info;
  EXPECT_NE(stat(none.c_str(), &info), 0);
}

}  // namespace
}  // namespace mpaframe::test
