// --fix on files with a known truth: damage of each kind planted here in the
// project's fixtures, each repaired file checked by the tool itself, decoded
// by ffmpeg (its float decoders) and mpg123 and held to the undamaged
// source's PCM, timed by ffprobe, mutagen and mediainfo, and asked of
// mp3val; then the options, the output, in-place repair and what is refused.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/commands.h"
#include "tool_support.h"

namespace mpaframe::test {
namespace {

using nlohmann::json;

json check(const std::vector<std::string> &args) {
  const ToolResult r = run_tool(args);
  json doc;
  EXPECT_NO_THROW(doc = json::parse(r.out)) << r.out << r.err;
  return doc.is_array() && !doc.empty() ? doc[0] : json();
}

struct FrameAt {
  size_t offset, length;
};

// A fixture's bytes and its frames as the tool lists them (the tag frame
// first, when it has one).
struct Source {
  std::string bytes;
  std::vector<FrameAt> frames;  // every whole frame
  bool tagged = false;          // frames[0] is the VBR tag frame
  size_t id3v2 = 0;
  size_t end() const { return frames.back().offset + frames.back().length; }
  std::string frame(size_t i) const { return bytes.substr(frames[i].offset, frames[i].length); }
  // Bytes from frame i's first to frame j's end.
  std::string span(size_t i, size_t j) const {
    return bytes.substr(frames[i].offset, frames[j].offset + frames[j].length - frames[i].offset);
  }
};

Source source(const std::string &name) {
  Source s;
  s.bytes = read_file(fixture(name));
  const json file = check({"--json", "--frames", fixture(name)});
  for (const json &f : file["frames"]) s.frames.push_back({f["offset"], f["length"]});
  s.tagged = !file["frames"].empty() && file["frames"][0]["vbr_tag"].get<bool>();
  s.id3v2 = file["id3v2_bytes"];
  return s;
}

std::string text_junk(size_t n) {
  std::string junk;
  while (junk.size() < n) junk += "this is not audio data, skip me. ";
  return junk.substr(0, n);
}

std::string le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// A RIFF/WAVE file whose data chunk is the audio (WAVE_FORMAT_MPEGLAYER3).
std::string riff_wrapped(const std::string &audio) {
  const std::string fmt = std::string("\x55\x00\x02\x00", 4) + le32(44100) + le32(16000) +
                          std::string("\x01\x00\x00\x00", 4) + le32(0) + le32(0);
  const std::string body = "WAVE" + ("fmt " + le32(static_cast<uint32_t>(fmt.size())) + fmt) +
                           "data" + le32(static_cast<uint32_t>(audio.size())) + audio;
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// The frames of s with junk after the frames given.
std::string with_junk_after(const Source &s, const std::set<size_t> &after,
                            const std::string &junk) {
  std::string out = s.bytes.substr(0, s.frames[0].offset);
  for (size_t i = 0; i < s.frames.size(); ++i) {
    out += s.frame(i);
    if (after.count(i)) out += junk;
  }
  return out + s.bytes.substr(s.end());
}

// The LAME CRC-16 (reflected 0xA001, from 0), to plant a music length that
// is wrong but whose tag CRC holds.
uint16_t lame_crc(const std::string &bytes) {
  uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// ---- decoders and other programs ------------------------------------------------

bool have_decoders() { return have_program("ffmpeg") && have_program("mpg123"); }

struct Pcm {
  std::string ffmpeg;  // 32-bit float, per sample and channel
  std::string mpg123;  // 16-bit
  size_t channels = 2;
  uint64_t ffmpeg_samples() const { return ffmpeg.size() / (4 * channels); }
  uint64_t mpg123_samples() const { return mpg123.size() / (2 * channels); }
};

// Both decoders, gapless as they are by default.
Pcm decode(const std::string &path, int layer, size_t channels) {
  Pcm pcm;
  pcm.channels = channels;
  pcm.ffmpeg = run_command("ffmpeg -nostdin -v error -c:a mp" + std::to_string(layer) +
                           "float -i " + shell_quoted(path) + " -f f32le -")
                   .out;
  pcm.mpg123 = run_command("mpg123 -q -s " + shell_quoted(path)).out;
  return pcm;
}

// What mp3val warns of, without the file's name.
std::set<std::string> mp3val_warnings(const std::string &path) {
  std::set<std::string> warnings;
  std::istringstream out(run_command("mp3val " + shell_quoted(path)).out);
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("WARNING:", 0) != 0) continue;
    const size_t name_end = line.find("\": ");
    warnings.insert(name_end == std::string::npos ? line : line.substr(name_end + 3));
  }
  return warnings;
}

struct Durations {
  double ffprobe = -1, mutagen = -1, mediainfo = -1;
};

Durations peer_durations(const std::string &path) {
  Durations d;
  const std::string file = shell_quoted(path);
  if (have_program("ffprobe")) {
    d.ffprobe =
        atof(run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " + file)
                 .out.c_str());
  }
  const std::string mutagen =
      run_command(
          "/usr/bin/python3 -c 'import sys, mutagen.mp3; print(mutagen.mp3.MP3(sys.argv[1]).info."
          "length)' " +
          file)
          .out;
  if (!mutagen.empty()) d.mutagen = atof(mutagen.c_str());
  if (have_program("mediainfo")) {
    const std::string ms = run_command("mediainfo --Inform='Audio;%Duration%' " + file).out;
    if (!ms.empty() && ms != "\n") d.mediainfo = atof(ms.c_str()) / 1000.0;
  }
  return d;
}

// ---- the damage table ------------------------------------------------------------

// What the decoders must make of the repaired file.
enum class Truth {
  kExact,       // the undamaged source's PCM, sample for sample
  kPrefix,      // the first samples of the source's PCM (audio lost at the end)
  kSuffix,      // its last samples (audio lost at the start), past the frames the cut spoils
  kStartsWith,  // the source's PCM and more after it (a stream joined behind)
  kRun,         // the damaged input's own PCM from the decoder delay on (it had no tag)
  kSameBytes,   // nothing could be repaired: the input, byte for byte
  kAgree,       // the decoders agree with each other and with the tool's length
};

struct Damage {
  const char *name;
  const char *source;
  std::function<std::string(const Source &)> make;
  std::vector<std::string> actions;
  Truth truth;
};

std::ostream &operator<<(std::ostream &out, const Damage &d) { return out << d.name; }

const Damage kDamage[] = {
    {"junk between frames",
     "l3-vbr-xing-44100.mp3",
     [](const Source &s) {
       return with_junk_after(s, {10, 40}, text_junk(50));
     },
     {"remove_junk", "remove_junk"},
     Truth::kExact},
    {"zeros between frames",
     "l3-vbr-xing-44100.mp3",
     [](const Source &s) { return with_junk_after(s, {20}, std::string(300, '\0')); },
     {"remove_junk"},
     Truth::kExact},
    {"junk before the first frame",
     "l3-vbr-xing-44100.mp3",
     [](const Source &s) { return text_junk(99) + s.bytes; },
     {"remove_junk"},
     Truth::kExact},
    {"junk between an ID3v2 tag and the audio",
     "tag-id3v23.mp3",
     [](const Source &s) {
       return s.bytes.substr(0, s.id3v2) + text_junk(77) + s.bytes.substr(s.id3v2);
     },
     {"remove_junk"},
     Truth::kExact},
    {"a RIFF wrapper",
     "tag-apev2.mp3",
     [](const Source &s) { return riff_wrapped(s.bytes); },
     {"remove_riff_wrapper"},
     Truth::kExact},
    {"a VBR stream without a tag",
     "l3-vbr-xing-44100.mp3",
     [](const Source &s) { return s.bytes.substr(s.frames[1].offset); },
     {"write_vbr_tag"},
     Truth::kRun},
    {"cut by a splitter: the first piece",
     "l3-vbr-xing-44100.mp3",
     [](const Source &s) { return s.bytes.substr(0, s.frames[50].offset); },
     {"update_vbr_tag"},
     Truth::kPrefix},
    {"cut by a splitter: a later piece with the first one's tag",
     "l3-vbr-xing-44100.mp3",
     [](const Source &s) { return s.frame(0) + s.bytes.substr(s.frames[50].offset); },
     {"update_vbr_tag"},
     Truth::kSuffix},
    {"cut by head -c inside a frame",
     "l3-vbr-xing-44100.mp3",
     [](const Source &s) { return s.bytes.substr(0, s.frames[50].offset + 100); },
     {"update_vbr_tag", "remove_truncated_frame"},
     Truth::kPrefix},
    {"a LAME tag whose CRC does not match",
     "l3-vbr-xing-44100.mp3",
     [](const Source &s) {
       std::string bytes = s.bytes;
       bytes[bytes.find("LAME") + 10] ^= 0x5A;  // the lowpass byte
       return bytes;
     },
     {"update_vbr_tag"},
     Truth::kExact},
    {"a LAME tag with a wrong music length",
     "l3-vbr-xing-44100.mp3",
     [](const Source &s) {
       std::string bytes = s.bytes;
       const size_t lame = bytes.find("LAME");
       bytes.replace(lame + 28, 4, std::string("\x00\x00\x30\x39", 4));
       const uint16_t crc = lame_crc(bytes.substr(0, lame + 34));
       bytes[lame + 34] = static_cast<char>(crc >> 8);
       bytes[lame + 35] = static_cast<char>(crc);
       return bytes;
     },
     {"update_vbr_tag"},
     Truth::kExact},
    {"garbage before the ID3v2 tag",
     "tag-id3v23.mp3",
     [](const Source &s) { return text_junk(24) + s.bytes; },
     {"remove_junk"},
     Truth::kExact},
    {"garbage before the trailing tags",
     "tag-apev2-id3v1.mp3",
     [](const Source &s) {
       return s.bytes.substr(0, s.end()) + text_junk(200) + s.bytes.substr(s.end());
     },
     {"remove_trailing_data"},
     Truth::kExact},
    {"unknown bytes after the audio",
     "l3-vbr-xing-44100.mp3",
     [](const Source &s) { return s.bytes + text_junk(1000); },
     {"remove_trailing_data"},
     Truth::kExact},
    {"two streams joined with cat",
     "l3-vbr-xing-44100.mp3",
     [](const Source &s) { return s.bytes + s.bytes; },
     {"update_vbr_tag", "remove_inner_tag"},
     Truth::kStartsWith},
    {"a frame cut short by the next one",
     "tag-id3v23.mp3",
     [](const Source &s) {
       const FrameAt f = s.frames[20];
       return s.bytes.substr(0, f.offset + f.length / 2) + s.bytes.substr(f.offset + f.length);
     },
     // The reader gives the cut frame as damaged-frame junk: no audio.
     {"remove_junk"},
     Truth::kAgree},
    {"a frame whose CRC does not match",
     "l3-crc-32000.mp3",
     [](const Source &s) {
       std::string bytes = s.bytes;
       bytes[s.frames[30].offset + 8] ^= 0x01;  // in the protected side information
       return bytes;
     },
     {"keep_frame_crc"},
     Truth::kSameBytes},
    {"Layer II with junk between frames",
     "l2-twolame-48000.mp2",
     [](const Source &s) { return with_junk_after(s, {5}, text_junk(40)); },
     {"remove_junk"},
     Truth::kExact},
};

class FixDamage : public testing::TestWithParam<Damage> {};

std::vector<std::string> action_codes(const json &file) {
  std::vector<std::string> codes;
  if (!file["fix"].is_object()) return codes;
  for (const json &a : file["fix"]["actions"]) codes.push_back(a["code"]);
  return codes;
}

// Bytes of the tags at the input's end.
size_t trailing_tag_bytes(const json &file) {
  const json &t = file["trailing"];
  return t["id3v1"].get<size_t>() + t["apev2"].get<size_t>() + t["id3v2"].get<size_t>() +
         t["lyrics3"].get<size_t>();
}

TEST_P(FixDamage, RepairedAndProven) {
  const Damage &d = GetParam();
  const Source clean = source(d.source);
  ASSERT_FALSE(clean.frames.empty());
  TempDir dir;
  const std::string damaged = dir.file("damaged.mp3", d.make(clean));
  const std::string original = dir.file("source.mp3", clean.bytes);
  const std::string repaired = dir.path() + "/repaired.mp3";
  const std::string before = read_file(damaged);

  const json in = check({"--json", "--fix", damaged, "-o", repaired});
  ASSERT_TRUE(in["fix"].is_object()) << in.dump();
  EXPECT_EQ(action_codes(in), d.actions) << in["fix"].dump(1);
  EXPECT_TRUE(in["error"].is_null()) << in["error"];
  EXPECT_EQ(in["fix"]["output"], repaired);
  EXPECT_EQ(in["fix"]["changed"].get<bool>(), d.truth != Truth::kSameBytes);
  EXPECT_EQ(read_file(damaged), before) << "the input is never changed";

  // The repaired file, as the tool checks any file: none of the repaired
  // problems remain, and its length is the one the repair gave.
  const json out = check({"--json", repaired});
  std::vector<std::string> left;
  for (const json &p : out["problems"]) left.push_back(p["code"]);
  EXPECT_EQ(left, d.truth == Truth::kSameBytes ? std::vector<std::string>{"frame_crc"}
                                               : std::vector<std::string>{})
      << out["problems"].dump(1);
  EXPECT_EQ(out["samples"], in["fix"]["samples"]);
  EXPECT_EQ(out["input_bytes"], in["fix"]["bytes"]);
  const std::string fixed = read_file(repaired);
  if (d.truth == Truth::kSameBytes) {
    EXPECT_EQ(fixed, before);
  }
  // The tags, byte for byte and in place: the source's in front (the
  // damaged file's too, which may have hidden it behind junk).
  const size_t leading = clean.id3v2;
  const size_t trailing = trailing_tag_bytes(in);
  EXPECT_EQ(out["id3v2_bytes"], leading);
  EXPECT_EQ(fixed.substr(0, leading), clean.bytes.substr(0, leading));
  ASSERT_GE(fixed.size(), trailing);
  EXPECT_EQ(fixed.substr(fixed.size() - trailing), before.substr(before.size() - trailing));

  if (!have_decoders()) GTEST_SKIP() << "no ffmpeg or mpg123: the decoding checks skip";
  const int layer = out["layer"];
  const size_t channels = out["channels"];
  const uint64_t samples = out["samples"];
  const Pcm got = decode(repaired, layer, channels);
  EXPECT_EQ(got.ffmpeg_samples(), samples);
  EXPECT_EQ(got.mpg123_samples(), samples);
  const Pcm truth = decode(d.truth == Truth::kRun ? damaged : original, layer, channels);
  const size_t frame = 1152;
  auto holds = [&](const std::string &repaired_pcm, const std::string &truth_pcm, size_t width,
                   const char *decoder) {
    const size_t per_sample = width * channels;
    switch (d.truth) {
      case Truth::kExact:
        EXPECT_EQ(repaired_pcm == truth_pcm, true) << decoder;
        break;
      case Truth::kPrefix:
        EXPECT_LT(repaired_pcm.size(), truth_pcm.size()) << decoder;
        EXPECT_EQ(truth_pcm.compare(0, repaired_pcm.size(), repaired_pcm), 0) << decoder;
        break;
      case Truth::kSuffix: {
        // The first frames of a piece cut out of a stream decode without
        // their bit reservoir; from the third on they are the source's.
        const size_t skip = 3 * frame * per_sample;
        ASSERT_GT(repaired_pcm.size(), skip) << decoder;
        const size_t tail = repaired_pcm.size() - skip;
        EXPECT_EQ(truth_pcm.compare(truth_pcm.size() - tail, tail, repaired_pcm, skip, tail), 0)
            << decoder;
        break;
      }
      case Truth::kStartsWith:
        EXPECT_GT(repaired_pcm.size(), truth_pcm.size()) << decoder;
        EXPECT_EQ(repaired_pcm.compare(0, truth_pcm.size(), truth_pcm), 0) << decoder;
        break;
      case Truth::kRun: {
        // Without a tag the decoders output every sample; with the one
        // written, all but the decoder delay's 529 at the start.
        const size_t delay = 529 * per_sample;
        EXPECT_EQ(truth_pcm.size(), repaired_pcm.size() + delay) << decoder;
        EXPECT_EQ(truth_pcm.compare(delay, std::string::npos, repaired_pcm), 0) << decoder;
        break;
      }
      case Truth::kSameBytes:
      case Truth::kAgree:
        break;
    }
  };
  holds(got.ffmpeg, truth.ffmpeg, 4, "ffmpeg");
  holds(got.mpg123, truth.mpg123, 2, "mpg123");

  // Other programs' durations: the source's where no audio was lost, else
  // near the exact length (they count whole frames, the tool trims).
  const Durations peers = peer_durations(repaired);
  const Durations was = peer_durations(original);
  const double exact = static_cast<double>(samples) / out["sample_rate"].get<double>();
  const bool lossless = d.truth == Truth::kExact;
  for (const auto &[name, now, then] :
       {std::tuple<const char *, double, double>{"ffprobe", peers.ffprobe, was.ffprobe},
        {"mutagen", peers.mutagen, was.mutagen},
        {"mediainfo", peers.mediainfo, was.mediainfo}}) {
    if (now < 0) continue;
    if (lossless) {
      EXPECT_NEAR(now, then, 0.0015) << name;
    } else {
      EXPECT_NEAR(now, exact, 0.08) << name;
    }
  }
  if (have_program("mp3val")) {
    const std::set<std::string> warned = mp3val_warnings(repaired);
    // A frame whose CRC fails is kept, and mp3val says so as it did.
    const std::set<std::string> source_warned =
        mp3val_warnings(d.truth == Truth::kSameBytes ? damaged : original);
    for (const std::string &w : warned) {
      EXPECT_TRUE(source_warned.count(w) > 0) << "mp3val: " << w;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FixDamage, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<Damage> &info) {
                           std::string name;
                           for (const char *c = info.param.name; *c != '\0'; ++c) {
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
}  // namespace mpaframe::test

namespace mpaframe::test {
namespace {

const std::string kClean = fixture("l3-vbr-xing-44100.mp3");

// The clean fixture with junk in front: a repair that removes it.
std::string junk_in_front() { return text_junk(99) + read_file(kClean); }

struct Stat {
  ino_t inode = 0;
  mode_t mode = 0;
  bool exists = false;
};

Stat stat_of(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, static_cast<mode_t>(st.st_mode & 07777), true};
}

// Each option of the repair needs --fix, and --fix a place to write.
TEST(Fix, OptionsThatDoNotGoTogether) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  const Case cases[] = {
      {{"-o", "out.mp3", kClean}, "-o needs --fix"},
      {{"--in-place", kClean}, "--in-place needs --fix"},
      {{"--backup=.orig", kClean}, "--backup needs --fix"},
      {{"--dry-run", kClean}, "--dry-run needs --fix"},
      {{"--fix", kClean}, "--fix needs -o FILE, --in-place or --dry-run"},
      {{"--fix", "-o", "out.mp3", "--in-place", kClean}, "-o and --in-place exclude each other"},
      {{"--fix", "-o", "out.mp3", "--backup=.orig", kClean}, "--backup needs --in-place"},
      {{"--fix", "--in-place", "--backup=", kClean}, "--backup: the suffix is empty"},
      {{"--fix", "-o", "", kClean}, "-o: the file name is empty"},
      {{"--fix", "--dry-run", "--seek", "1", kClean}, "--fix takes neither --seek nor --index"},
      {{"--fix", "--dry-run", "--index", "x.idx", kClean},
       "--fix takes neither --seek nor --index"},
      {{"--fix", "--dry-run", "-"}, "--fix reads files, not standard input"},
      {{"--fix", "-o", "out.mp3", kClean, kClean}, "-o takes one input file"},
  };
  for (const Case &c : cases) {
    const ToolResult r = run_tool(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(r.out.empty()) << c.message;
    EXPECT_EQ(r.err, std::string("mpaframe: ") + c.message +
                         "\nTry 'mpaframe --help' for more information.\n");
  }
}

// Nothing to repair: -o writes a copy, byte for byte; --in-place leaves the
// file as it is, and makes no backup.
TEST(Fix, NothingToRepair) {
  TempDir dir;
  const std::string song = dir.file("clean.mp3", read_file(kClean));
  const std::string out = dir.path() + "/copy.mp3";
  const json file = check({"--json", "--fix", song, "-o", out});
  EXPECT_EQ(file["fix"]["changed"], false);
  EXPECT_EQ(file["fix"]["actions"], json::array());
  EXPECT_EQ(file["fix"]["output"], out);
  EXPECT_EQ(file["fix"]["samples"], file["samples"]);
  EXPECT_EQ(read_file(out), read_file(kClean));
  const ToolResult text = run_tool({"--fix", song, "-o", out});
  EXPECT_EQ(text.status, 0);
  EXPECT_TRUE(contains(text.out, "  fixed:     nothing to repair; a copy in " + out +
                                     " (34676 "
                                     "bytes, 88200 "
                                     "samples)\n"))
      << text.out;

  const Stat before = stat_of(song);
  const ToolResult in_place = run_tool({"--fix", "--in-place", "--backup=.orig", song});
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  EXPECT_TRUE(contains(in_place.out, "  fixed:     nothing to repair\n")) << in_place.out;
  EXPECT_EQ(stat_of(song).inode, before.inode);
  EXPECT_FALSE(stat_of(song + ".orig").exists);
}

// --dry-run says what would be done, and what would be written, and writes
// nothing, not even with -o.
TEST(Fix, DryRunWritesNothing) {
  TempDir dir;
  const std::string song = dir.file("junk.mp3", junk_in_front());
  const std::string out = dir.path() + "/out.mp3";
  const json dry = check({"--json", "--fix", "--dry-run", "-o", out, song});
  EXPECT_FALSE(stat_of(out).exists);
  EXPECT_EQ(dry["fix"]["dry_run"], true);
  EXPECT_EQ(dry["fix"]["changed"], true);
  EXPECT_TRUE(dry["fix"]["output"].is_null());
  EXPECT_EQ(dry["fix"]["actions"].size(), 1u);
  EXPECT_EQ(dry["fix"]["actions"][0]["code"], "remove_junk");
  EXPECT_EQ(dry["fix"]["actions"][0]["offset"], 0);
  EXPECT_EQ(dry["fix"]["actions"][0]["length"], 99);
  const json wet = check({"--json", "--fix", "-o", out, song});
  EXPECT_EQ(dry["fix"]["bytes"], wet["fix"]["bytes"]);
  EXPECT_EQ(dry["fix"]["samples"], wet["fix"]["samples"]);
  EXPECT_EQ(read_file(out), read_file(kClean));
  EXPECT_EQ(read_file(song), junk_in_front());
  const ToolResult text = run_tool({"--fix", "--dry-run", song});
  EXPECT_TRUE(contains(text.out,
                       "  fix:       remove_junk at byte 0 (99 bytes): bytes before "
                       "the first frame\n  fixed:     would write 34676 bytes, 88200 "
                       "samples\n"))
      << text.out;
}

// In place: every file that needs it is replaced, with its mode, and the
// original kept under --backup's suffix; several at once with -j and -r.
TEST(Fix, InPlaceKeepsTheModeAndABackup) {
  TempDir dir;
  std::vector<std::string> songs;
  for (int i = 0; i < 6; ++i) {
    songs.push_back(dir.file("album/" + std::to_string(i) + ".mp3", junk_in_front()));
    ASSERT_EQ(chmod(songs.back().c_str(), 0640), 0);
  }
  const std::string clean = dir.file("album/clean.mp3", read_file(kClean));
  const ToolResult r =
      run_tool({"--fix", "--in-place", "--backup=.orig", "-j", "3", "-r", dir.path() + "/album"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const std::string &song : songs) {
    EXPECT_EQ(read_file(song), read_file(kClean)) << song;
    EXPECT_EQ(stat_of(song).mode, 0640u);
    EXPECT_EQ(read_file(song + ".orig"), junk_in_front());
    EXPECT_EQ(stat_of(song + ".orig").mode, 0640u);
  }
  EXPECT_FALSE(stat_of(clean + ".orig").exists) << "nothing to repair, nothing kept";
  // Six repaired files, six backups and the clean one: nothing else.
  size_t entries = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir.path() + "/album")) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 13u);
}

// What cannot be repaired faithfully is said in one line, status 4, and
// nothing is written; with other files the worst status wins.
TEST(Fix, RefusedWithAClearLine) {
  TempDir dir;
  const std::string out = dir.path() + "/out.mp3";
  const std::string joined = fixture("joined-44100-48000.mp3");
  const ToolResult r = run_tool({"--fix", joined, "-o", out});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "mpaframe: " + joined +
                       ": cannot be repaired faithfully: the stream changes at byte 32600 (to "
                       "MPEG-1 Layer III, 48000 Hz, 2 channels): one tag cannot describe both; "
                       "cut the file there first\n");
  EXPECT_FALSE(stat_of(out).exists);
  const json file = check({"--json", "--fix", "--dry-run", joined});
  EXPECT_EQ(file["fix"]["changed"], false);
  EXPECT_EQ(file["fix"]["actions"], json::array());
  EXPECT_TRUE(contains(file["error"].get<std::string>(), "cannot be repaired faithfully"));

  const ToolResult reserved = run_tool({"--fix", "--dry-run", fixture("reserved-version.mp3")});
  EXPECT_EQ(reserved.status, 4);
  EXPECT_TRUE(contains(reserved.err, "the reserved version code")) << reserved.err;

  const std::string text = dir.file("notes.mp3", "no audio here, only words\n");
  const ToolResult several =
      run_tool({"--fix", "--dry-run", fixture("truncated-l3.mp3"), text, joined});
  EXPECT_EQ(several.status, 4);
  const ToolResult with_missing =
      run_tool({"--fix", "--dry-run", joined, dir.path() + "/missing.mp3"});
  EXPECT_EQ(with_missing.status, 2);
  const ToolResult no_audio = run_tool({"--fix", "--dry-run", text});
  EXPECT_EQ(no_audio.status, 1);
}

// --strict counts what the repair leaves: a frame whose CRC fails.
TEST(Fix, StrictCountsWhatIsLeft) {
  TempDir dir;
  const Source protected_crc = source("l3-crc-32000.mp3");
  std::string bytes = protected_crc.bytes;
  bytes[protected_crc.frames[30].offset + 8] ^= 0x01;
  const std::string crc = dir.file("crc.mp3", bytes);
  EXPECT_EQ(run_tool({"--fix", "--dry-run", "--strict", crc}).status, 3);
  const std::string junk = dir.file("junk.mp3", junk_in_front());
  EXPECT_EQ(run_tool({"--fix", "--dry-run", "--strict", junk}).status, 0);
}

}  // namespace
}  // namespace mpaframe::test
