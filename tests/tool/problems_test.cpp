// The problems the tool reports, on files made here from the fixtures by
// the damage each problem names, and none on the output of clean encoders;
// what the text says of the frames' CRCs.
// Where mp3val is installed it is asked about the same files as a peer.
#include <gtest/gtest.h>
#include <stdio.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/commands.h"
#include "support/mpeg_bytes.h"
#include "tool_support.h"

namespace mpaframe::test {
namespace {

using nlohmann::json;

json check(const std::string &path, const std::vector<std::string> &extra = {}) {
  std::vector<std::string> args = {"--json", "--frames"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(path);
  const ToolResult r = run_tool(args);
  json doc;
  EXPECT_NO_THROW(doc = json::parse(r.out)) << r.err;
  return doc.is_array() && !doc.empty() ? doc[0] : json();
}

struct FrameAt {
  size_t offset, length;
};

// The audio frames of a clean fixture, as the tool lists them.
std::vector<FrameAt> audio_frames(const std::string &path) {
  std::vector<FrameAt> frames;
  const json file = check(path);
  for (const json &f : file["frames"]) {
    if (!f["vbr_tag"].get<bool>()) frames.push_back({f["offset"], f["length"]});
  }
  return frames;
}

std::vector<std::string> codes(const json &file) {
  std::vector<std::string> found;
  for (const json &p : file["problems"]) found.push_back(p["code"]);
  return found;
}

// The problem of that code, when there is exactly one.
std::optional<json> only(const json &file, const std::string &code) {
  std::optional<json> found;
  for (const json &p : file["problems"]) {
    if (p["code"] != code) continue;
    if (found) return std::nullopt;
    found = p;
  }
  return found;
}

struct Case {
  const char *name;
  std::string bytes;
  const char *code;
  std::optional<size_t> offset;
  std::optional<size_t> length;
};

class Problems : public ::testing::Test {
 protected:
  const std::string cbr_ = read_file(fixture("l3-cbr-44100-stereo.mp3"));
  const std::vector<FrameAt> cbr_frames_ = audio_frames(fixture("l3-cbr-44100-stereo.mp3"));
  const std::string vbr_ = read_file(fixture("l3-vbr-xing-44100.mp3"));
  const std::vector<FrameAt> vbr_frames_ = audio_frames(fixture("l3-vbr-xing-44100.mp3"));
  TempDir dir_;

  std::vector<Case> crafted() const {
    const size_t f10 = cbr_frames_.at(10).offset;
    const size_t f11 = cbr_frames_.at(11).offset;
    std::string damaged = cbr_;
    damaged[f10 + 2] = static_cast<char>(damaged[f10 + 2] | 0xF0);  // bit-rate index 15
    std::string lame_crc = vbr_;
    // MPEG-1 with two channels: header 4, side information 32, Xing 120,
    // then the LAME extension, whose CRC-16 is its last two bytes, 190-191.
    lame_crc[191] = static_cast<char>(lame_crc[191] ^ 0x01);
    const size_t cut = vbr_frames_.at(60).offset;
    const std::string big_id3 = std::string("ID3\x03\x00\x00\x00\x40\x00\x00", 10) + "short";
    const std::string bad_id3 =
        std::string("ID3\x03\x00\x00\x00\x00\x01\x80", 10) + std::string(384, '\0') + cbr_;
    return {
        {"junk in front", std::string(500, 'U') + cbr_, "junk", 0, 500},
        {"junk between frames", cbr_.substr(0, f10) + std::string(300, 'x') + cbr_.substr(f10),
         "resync", f10, 300},
        {"a damaged header", damaged, "damaged_header", f10, f11 - f10},
        {"bytes after the audio", cbr_ + std::string(1000, 'z'), "trailing_data", cbr_.size(),
         1000},
        {"a RIFF wrapper", riff_wave(cbr_), "riff_wrapper", 0, std::nullopt},
        {"a LAME tag CRC", lame_crc, "lame_tag_crc", 0, std::nullopt},
        {"a cut VBR stream", vbr_.substr(0, cut), "tag_totals", 0, std::nullopt},
        {"an ID3v2 tag past the end", big_id3, "id3v2_overrun", 0, big_id3.size()},
        {"an ID3v2 size not synchsafe", bad_id3, "id3v2_bad_size", 0, std::nullopt},
        {"a cut last frame", read_file(fixture("truncated-l3.mp3")), "truncated_frame",
         std::nullopt, std::nullopt},
        {"no audio", "just some text\n", "no_audio", std::nullopt, std::nullopt},
        {"a bit rate change", read_file(fixture("bitrate-change-128-64.mp3")), "vbr_without_tag",
         std::nullopt, std::nullopt},
        {"a VBRI tag where decoders do not look",
         read_file(fixture("l3-vbri-side-info-44100-mono.mp3")), "vbri_as_audio", 0, 208},
    };
  }
};

TEST_F(Problems, EachDamageGivesItsCode) {
  for (const Case &c : crafted()) {
    const json file = check(dir_.file("crafted.mp3", c.bytes));
    const std::optional<json> problem = only(file, c.code);
    ASSERT_TRUE(problem) << c.name << ": " << file["problems"].dump();
    if (c.offset) {
      EXPECT_EQ((*problem)["offset"], *c.offset) << c.name;
    }
    if (c.length) {
      EXPECT_EQ((*problem)["length"], *c.length) << c.name;
    }
    EXPECT_FALSE((*problem)["message"].get<std::string>().empty());
  }
}

// A damaged header is junk, not a frame: the constant bit rate stays, and
// the one range gives one problem (a stream without a VBR tag, whose totals
// would rightly differ now).
TEST_F(Problems, DamageStaysLocal) {
  const std::string path = fixture("l3-notag-44100.mp3");
  const size_t f10 = audio_frames(path).at(10).offset;
  std::string damaged = read_file(path);
  damaged[f10 + 2] = static_cast<char>(damaged[f10 + 2] | 0xF0);
  const json file = check(dir_.file("damaged.mp3", damaged));
  EXPECT_EQ(file["constant_bit_rate"], true);
  EXPECT_EQ(codes(file), std::vector<std::string>{"damaged_header"});

  const json cut = check(dir_.file("cut.mp3", vbr_.substr(0, vbr_frames_.at(60).offset)));
  EXPECT_EQ(codes(cut), (std::vector<std::string>{"tag_totals", "lame_music_length"}));
}

// Damage planted at a known place: every problem the tool reports, with its
// code, offset and length, and no other. Streams without a VBR tag, whose
// totals would rightly differ once a frame is damaged.
struct Said {
  std::string code;
  std::optional<size_t> offset, length;
  bool operator==(const Said &o) const {
    return code == o.code && offset == o.offset && length == o.length;
  }
};
std::ostream &operator<<(std::ostream &out, const Said &s) {
  out << s.code;
  if (s.offset) out << " @" << *s.offset;
  if (s.length) out << " +" << *s.length;
  return out;
}

std::vector<Said> said(const json &file) {
  std::vector<Said> out;
  for (const json &p : file["problems"]) {
    Said one{p["code"], std::nullopt, std::nullopt};
    if (p["offset"].is_number()) one.offset = p["offset"].get<size_t>();
    if (p["length"].is_number()) one.length = p["length"].get<size_t>();
    out.push_back(one);
  }
  return out;
}

std::string text_of(const std::vector<uint8_t> &bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(PlantedDamage, EachSaidOnceWhereItIs) {
  TempDir dir;
  for (const char *name : {"l3-notag-44100.mp3", "l2-twolame-48000.mp2"}) {
    const std::string clean = read_file(fixture(name));
    const std::vector<FrameAt> f = audio_frames(fixture(name));
    ASSERT_GT(f.size(), 40u) << name;
    auto frame = [&](size_t i) { return clean.substr(f[i].offset, f[i].length); };
    auto upto = [&](size_t i) { return clean.substr(0, f[i].offset); };
    auto from = [&](size_t i) { return clean.substr(f[i].offset); };
    const size_t f10 = f[10].offset, n = f.size();
    std::string raised = frame(10);
    raised[2] = static_cast<char>(raised[2] + 0x10);  // bit-rate index + 1
    std::string broken = frame(n - 2);
    broken[0] = 0x12;
    // The wrapper's data chunk holds the audio, a pad byte after it when
    // its size is odd, then a LIST chunk of odd size and its pad byte.
    const std::string list = text_of(riff_chunk("LIST", bytes_of("INFOx")));
    const std::string pad = clean.size() % 2 == 1 ? std::string(1, '\0') : std::string();
    const std::string riff = text_of(
        riff_wave_head(static_cast<uint32_t>(clean.size()), static_cast<uint32_t>(list.size())));
    const std::string title = text_of(id3v2_with_title({0x7F, 0x7F, 0x7F, 0x7F}, 50));
    const std::string masked = text_of(id3v2_with_title({0, 0, 0x81, 0}, 50));
    struct Case {
      const char *what;
      std::string bytes;
      std::vector<Said> problems;
    };
    const Case cases[] = {
        {"three header-like bytes before a frame",
         upto(10) + frame(10).substr(0, 3) + from(10),
         {{"damaged_header", f10, 3}}},
        {"a bit rate raised",
         upto(10) + raised + from(11),
         {{"damaged_header", f10, f[10].length}}},
        {"junk from a header, shorter than its frame",
         upto(10) + frame(10).substr(0, 4) + std::string(100, 'j') + from(10),
         {{"damaged_header", f10, 104}}},
        {"a frame after junk, the next one byte late",
         upto(10) + std::string(100, 'j') + frame(10) + "Z" + from(11),
         {{"resync", f10, 100}, {"resync", f10 + 100 + f[10].length, 1}}},
        {"the second-last frame damaged, then ID3v1",
         upto(n - 2) + broken + frame(n - 1) + text_of(id3v1()),
         {{"resync", f[n - 2].offset, f[n - 2].length}}},
        {"header-like bytes before APEv2 and ID3v1",
         clean + frame(0).substr(0, 4) + std::string(100, 'j') + text_of(apev2(600, true)) +
             text_of(id3v1()),
         {{"trailing_data", clean.size(), 104}}},
        {"ID3v1, then APEv2", clean + text_of(id3v1()) + text_of(apev2(100, true)), {}},
        {"a lone frame cut by the end",
         frame(0).substr(0, 100),
         {{"truncated_frame", 0, 100}, {"no_audio", std::nullopt, std::nullopt}}},
        {"a RIFF wrapper, pad bytes and a chunk after its data",
         riff + clean + pad + list,
         {{"riff_wrapper", 0, riff.size()}}},
        {"an ID3v2 size past the end of the input",
         title + clean,
         {{"id3v2_overrun", 0, title.size()}}},
        {"an ID3v2 size with a top bit set",
         masked + clean,
         {{"id3v2_bad_size", 0, masked.size()}}},
    };
    for (const Case &c : cases) {
      const json file = check(dir.file("planted.mp3", c.bytes));
      EXPECT_EQ(said(file), c.problems) << name << ": " << c.what;
    }
  }
}

// A VBR tag frame cut short by the frame after it, one byte early: said once,
// at the tag frame, with its length (its byte total is one byte out now).
TEST_F(Problems, VbrTagFrameCutShort) {
  const size_t first = vbr_frames_.at(0).offset;  // the tag frame is [0, first)
  const json file = check(dir_.file("cut-tag.mp3", vbr_.substr(0, first - 1) + vbr_.substr(first)));
  const std::vector<Said> expected = {{"damaged_header", 0, first - 1},
                                      {"tag_totals", 0, first - 1},
                                      {"lame_music_length", 0, first - 1}};
  EXPECT_EQ(said(file), expected);
  EXPECT_EQ(file["audio_frames"], vbr_frames_.size());
}

// Ranges are counted in the text as in English.
TEST_F(Problems, OneRangeInTheText) {
  const ToolResult r = run_tool({dir_.file("front.mp3", std::string(500, 'U') + cbr_)});
  EXPECT_TRUE(contains(r.out, "  junk:      500 bytes in 1 range\n")) << r.out;
}

// Two streams of constant, different bit rates: neither segment is VBR.
// A VBR segment behind the first, which the first's tag does not describe,
// is said at its first frame.
TEST(PlantedDamage, VbrWithoutTagIsJudgedBySegment) {
  TempDir dir;
  const std::string a = read_file(fixture("l2-twolame-48000.mp2"));
  const std::string b = read_file(fixture("l2-ffmpeg-22050.mp2"));
  const json cbr = check(dir.file("cbr.mp2", a + b));
  EXPECT_EQ(codes(cbr), std::vector<std::string>{"stream_change"});
  const std::string vbr = read_file(fixture("bitrate-change-128-64.mp3"));
  const std::string notag = read_file(fixture("l2-ffmpeg-44100.mp2"));
  const json varied = check(dir.file("vbr.mp3", notag + vbr));
  EXPECT_EQ(codes(varied), (std::vector<std::string>{"stream_change", "vbr_without_tag"}));
  if (varied["problems"].size() == 2) {
    EXPECT_EQ(varied["problems"][1]["offset"], notag.size());
  }
}

// Every frame whose CRC fails is listed, and only those.
TEST_F(Problems, FrameCrcs) {
  for (const char *name : {"l2-twolame-24000-crc.mp2", "l3-crc-32000.mp3"}) {
    std::string bytes = read_file(fixture(name));
    const std::vector<FrameAt> frames = audio_frames(fixture(name));
    for (size_t i : {5, 6, 20}) bytes[frames.at(i).offset + 4] ^= 0x5A;  // the CRC's first byte
    const json file = check(dir_.file(name, bytes));
    std::vector<size_t> offsets;
    for (const json &p : file["problems"]) {
      EXPECT_EQ(p["code"], "frame_crc") << name;
      offsets.push_back(p["offset"]);
    }
    EXPECT_EQ(offsets, (std::vector<size_t>{frames[5].offset, frames[6].offset, frames[20].offset}))
        << name;
  }
}

// Beyond ten of one code the text sums the rest up in one line; the JSON
// lists every one.
// The text says whether the frames carry a CRC and how many were checked,
// not only when one fails. The frames that carry one are counted here from
// their header bytes (bit 0 of byte 1 clear).
TEST_F(Problems, TextSaysWhatCrcsWereChecked) {
  struct Case {
    const char *name;
    std::vector<size_t> damaged;  // audio frames whose CRC is made to fail
  };
  const Case cases[] = {
      {"l3-cbr-44100-stereo.mp3", {}},   {"l2-twolame-24000-crc.mp2", {}},
      {"l2-twolame-24000-crc.mp2", {5}}, {"l3-crc-32000.mp3", {3, 4, 20}},
      {"l3-crc-vbr-24000.mp3", {}},
  };
  for (const Case &c : cases) {
    std::string bytes = read_file(fixture(c.name));
    const json before = json::parse(run_tool({"--json", "--frames", fixture(c.name)}).out)[0];
    std::vector<size_t> audio;
    size_t protected_frames = 0;
    for (const json &f : before["frames"]) {
      if (f["vbr_tag"].get<bool>()) continue;
      audio.push_back(f["offset"]);
      protected_frames += (static_cast<uint8_t>(bytes[audio.back() + 1]) & 1u) == 0;
    }
    for (size_t i : c.damaged)
      bytes[audio.at(i) + 4] = static_cast<char>(bytes[audio.at(i) + 4] ^ 0x5A);
    const std::string path = dir_.file("damaged.mp3", bytes);
    const ToolResult r = run_tool({path});
    std::string line = "  crc:       none in the frames\n";
    if (protected_frames > 0) {
      line = "  crc:       in " + std::to_string(protected_frames) + " of " +
             std::to_string(audio.size()) + " frames, " + std::to_string(protected_frames) +
             " checked, ";
      line += c.damaged.empty() ? "all match\n"
                                : std::to_string(c.damaged.size()) +
                                      (c.damaged.size() == 1 ? " does" : " do") + " not match\n";
    }
    EXPECT_TRUE(contains(r.out, line)) << c.name << ":\n" << r.out << "wanted:\n" << line;
    const json after = json::parse(run_tool({"--json", path}).out)[0];
    EXPECT_EQ(after["crc"], (json{{"protected", protected_frames},
                                  {"checked", protected_frames},
                                  {"mismatched", c.damaged.size()}}))
        << c.name;
  }
}

TEST_F(Problems, TextSumsUpRepeatedCodes) {
  const std::string name = "l2-twolame-24000-crc.mp2";
  std::string bytes = read_file(fixture(name));
  const std::vector<FrameAt> frames = audio_frames(fixture(name));
  for (size_t i = 0; i < 25; ++i) bytes[frames.at(i).offset + 4] ^= 0x5A;
  const std::string path = dir_.file(name, bytes);
  EXPECT_EQ(check(path)["problems"].size(), 25u);
  const ToolResult text = run_tool({path});
  EXPECT_EQ(count(text.out, "  problem:   frame_crc at byte "), 10u) << text.out;
  EXPECT_TRUE(contains(text.out, "  problem:   frame_crc: 15 more, listed by --json\n"));
}

// A 48 kHz stream after a 44.1 kHz one: a second segment, no junk; the
// first one's Info tag counts it alone, and decoders take the tag's totals
// for the whole file: they differ from the stream, said at the tag frame.
TEST_F(Problems, StreamChange) {
  const std::string second_path = fixture("l3-cbr-48000-stereo.mp3");
  const std::string second = read_file(second_path).substr(audio_frames(second_path)[0].offset);
  const json file = check(dir_.file("joined.mp3", cbr_ + second));
  EXPECT_EQ(codes(file),
            (std::vector<std::string>{"stream_change", "tag_totals", "lame_music_length"}));
  EXPECT_EQ(file["problems"][0]["offset"], cbr_.size());
  const json tag_frame = file["frames"][0];
  ASSERT_TRUE(tag_frame["vbr_tag"].get<bool>());
  for (size_t i : {1, 2}) {
    EXPECT_EQ(file["problems"][i]["offset"], tag_frame["offset"]);
    EXPECT_EQ(file["problems"][i]["length"], tag_frame["length"]);
  }
  ASSERT_EQ(file["segments"].size(), 2u);
  EXPECT_EQ(file["segments"][1]["sample_rate"], 48000);
  EXPECT_EQ(file["junk"]["bytes"], 0);
  EXPECT_EQ(file["trailing"]["unknown"], 0);
}

// The reserved version code in every header: said once, at the first frame.
TEST_F(Problems, ReservedVersion) {
  const std::string path = fixture("l3-cbr-22050-stereo.mp3");
  std::string bytes = read_file(path);
  for (const FrameAt &f : audio_frames(path)) {
    bytes[f.offset + 1] = static_cast<char>((bytes[f.offset + 1] & ~0x18) | 0x08);
  }
  const json file = check(dir_.file("reserved.mp3", bytes));
  const std::optional<json> problem = only(file, "reserved_version");
  ASSERT_TRUE(problem) << file["problems"].dump();
  EXPECT_EQ((*problem)["offset"], audio_frames(path)[0].offset);
}

// A free-format stream is walked: one free_format problem at its first
// frame, with its bit rate and length; its frames listed with the lengths
// their distances give and the derived bit rate; a segment with its free
// frame length. Free-format frames the reader cannot walk are junk said by
// the same code.
TEST_F(Problems, FreeFormat) {
  const json file = check(fixture("l3-free-320-44100.mp3"));
  EXPECT_EQ(codes(file), std::vector<std::string>{"free_format"});
  const std::optional<json> problem = only(file, "free_format");
  ASSERT_TRUE(problem) << file["problems"].dump();
  EXPECT_EQ((*problem)["offset"], 0);
  EXPECT_TRUE(contains((*problem)["message"], "320 kbit/s")) << (*problem)["message"];
  EXPECT_EQ(file["segments"][0]["free_frame_length"], 1044);
  EXPECT_EQ(file["samples"], 88200);  // mpg123's count
  ASSERT_EQ(file["frames"].size(), 79u);
  for (const json &f : file["frames"]) {
    EXPECT_EQ(f["length"], f["present"]);
    EXPECT_TRUE(f["length"] == 1044 || f["length"] == 1045) << f.dump();
    if (!f["vbr_tag"].get<bool>()) {
      EXPECT_EQ(f["bit_rate"], 320000) << f.dump();
    }
  }
  const json plain = check(fixture("l3-cbr-44100-stereo.mp3"));
  EXPECT_EQ(plain["segments"][0]["free_frame_length"], nullptr);

  // Three frames, too few to be confirmed: junk.
  const size_t from = file["frames"][1]["offset"], to = file["frames"][4]["offset"];
  const std::string bytes = read_file(fixture("l3-free-320-44100.mp3")).substr(from, to - from);
  const json few = check(dir_.file("three.mp3", bytes));
  const std::optional<json> junk = only(few, "free_format");
  ASSERT_TRUE(junk) << few["problems"].dump();
  EXPECT_EQ((*junk)["length"], bytes.size());
  EXPECT_TRUE(contains((*junk)["message"], "not walked")) << (*junk)["message"];
}

// The encoders' own output: no problem at all.
TEST(CleanEncoders, NoProblems) {
  const char *const files[] = {
      "l1-mpeg1-32000-mono.mp1",
      "l1-mpeg1-44100.mp1",
      "l1-mpeg2-22050.mp1",
      "l2-ffmpeg-16000.mp2",
      "l2-ffmpeg-22050.mp2",
      "l2-ffmpeg-44100.mp2",
      "l2-twolame-16000-mono.mp2",
      "l2-twolame-24000-crc.mp2",
      "l2-twolame-32000-mono.mp2",
      "l2-twolame-48000.mp2",
      "l3-abr-48000.mp3",
      "l3-cbr-11025-mono.mp3",
      "l3-cbr-16000-stereo.mp3",
      "l3-cbr-24000-mono.mp3",
      "l3-cbr-32000-stereo.mp3",
      "l3-cbr-44100-mono.mp3",
      "l3-cbr-48000-stereo.mp3",
      "l3-cbr-8000-mono.mp3",
      "l3-crc-32000.mp3",
      "l3-crc-vbr-24000.mp3",
      "l3-notag-44100.mp3",
      "l3-short-frames-24000.mp3",
      "l3-vbr-xing-22050-mono.mp3",
      "l3-vbr-xing-44100.mp3",
      "l3-vbr-xing-8000.mp3",
      "l3-vbri-44100.mp3",
      "tag-apev2-id3v1.mp3",
      "tag-id3v1.mp3",
      "tag-id3v23.mp3",
      "tag-id3v24-footer.mp3",
      "tag-id3v24-picture.mp3",
  };
  for (const char *name : files) {
    const ToolResult r = run_tool({"--strict", fixture(name)});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    EXPECT_FALSE(contains(r.out, "problem:")) << name << "\n" << r.out;
  }
}

// mp3val as a peer: where it warns about a place in the file, the tool has
// a problem at the same place.
TEST_F(Problems, AgreesWithMp3val) {
  if (!have_program("mp3val")) GTEST_SKIP() << "mp3val not installed";
  struct Peer {
    const char *name;
    std::string bytes;
  };
  const Peer peers[] = {
      {"junk in front", std::string(500, 'U') + cbr_},
      {"bytes after the audio", cbr_ + std::string(1000, 'z')},
  };
  for (const Peer &p : peers) {
    const std::string path = dir_.file("peer.mp3", p.bytes);
    const std::string said = run_command("mp3val " + shell_quoted(path) + " 2>&1").out;
    const size_t at = said.find("(offset 0x");
    ASSERT_NE(at, std::string::npos) << p.name << ": " << said;
    const size_t offset = std::stoul(said.substr(at + 10), nullptr, 16);
    bool matched = false;
    const json file = check(path);
    for (const json &problem : file["problems"]) {
      matched = matched || (problem["offset"].is_number() && problem["offset"] == offset);
    }
    EXPECT_TRUE(matched) << p.name << ": mp3val at " << offset;
  }
}

}  // namespace
}  // namespace mpaframe::test
