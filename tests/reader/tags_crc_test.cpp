// The VBR tag event (Xing, Info, VBRI with its table; the LAME/Lavc
// extension with its CRC-16) and the CRC-16 of protected frames, on crafted
// frames and on streams written by lame, ffmpeg and twolame, and the
// compliance streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_files.h"
#include "reader_run.h"
#include "support/mpeg_bytes.h"

namespace mpaframe {
namespace test {
namespace {

const Header kL3 = make_header(0, 3, 9, 0);  // 417 bytes; tag at 36

mpafs_vbr_tag tag_of(const std::vector<uint8_t> &bytes) {
  const ReaderRun run = run_reader(bytes);
  const std::vector<mpafs_event> tags = of_type(run, MPAFS_EVENT_VBR_TAG);
  EXPECT_EQ(tags.size(), 1u);
  return tags.empty() ? mpafs_vbr_tag{} : tags[0].u.vbr_tag;
}

TEST(VbrTagEvent, XingAndInfoFieldsByFlags) {
  Tag base;
  base.frames = 1234;
  base.bytes = 567890;
  for (size_t i = 0; i < 100; ++i) base.toc[i] = static_cast<uint8_t>(i * 2);
  struct Case {
    const char *id;
    uint32_t flags;
    uint32_t kind;
  };
  const Case cases[] = {{"Xing", 0, MPAFS_TAG_XING},
                        {"Xing", 7, MPAFS_TAG_XING},
                        {"Info", 6, MPAFS_TAG_INFO},
                        {"Info", 1, MPAFS_TAG_INFO},
                        {"Xing", 0x0F, MPAFS_TAG_XING}};
  for (const Case &c : cases) {
    Tag tag = base;
    tag.id = c.id;
    tag.flags = c.flags;
    std::vector<uint8_t> first = frame(kL3, tag);
    if (c.flags & 8) put_be32(&first[36 + 8 + 4 + 4 + 100], 77);  // quality behind the table
    const ReaderRun run = run_reader(cat({first, frames(kL3, 5)}));
    const std::vector<mpafs_event> tags = of_type(run, MPAFS_EVENT_VBR_TAG);
    ASSERT_EQ(tags.size(), 1u) << c.id << c.flags;
    const mpafs_vbr_tag &t = tags[0].u.vbr_tag;
    EXPECT_EQ(tags[0].offset, 0u);
    EXPECT_EQ(tags[0].length, 417u);
    EXPECT_EQ(tags[0].segment, 0);
    EXPECT_EQ(t.kind, c.kind);
    EXPECT_EQ(t.has_frames, c.flags & 1 ? 1u : 0u);
    EXPECT_EQ(t.frames, c.flags & 1 ? 1234u : 0u);
    EXPECT_EQ(t.has_bytes, c.flags & 2 ? 1u : 0u);
    EXPECT_EQ(t.bytes, c.flags & 2 ? 567890u : 0u);
    EXPECT_EQ(t.has_toc, c.flags & 4 ? 1u : 0u);
    EXPECT_EQ(t.toc[50], c.flags & 4 ? 100 : 0);
    EXPECT_EQ(t.quality, c.flags & 8 ? 77u : 0u);
    EXPECT_EQ(t.has_lame, 0u);
    // The tag frame is no audio; the frames behind it are.
    const mpafs_end &end = run.events.back().u.end;
    EXPECT_EQ(end.frames, 6u);
    EXPECT_EQ(end.totals.audio_frames, 5u);
    EXPECT_EQ(of_type(run, MPAFS_EVENT_FRAME)[0].u.frame.index, 0u);
  }
}

// VBRI, 32 bytes behind the header: version, delay, quality, bytes, frames,
// then a table of `entries` sizes of entry_size bytes, each times scale,
// one per run of frames_per_entry frames.
TEST(VbrTagEvent, VbriWithItsTable) {
  std::vector<uint8_t> first = frame(kL3);
  uint8_t *v = &first[36];
  memcpy(v, "VBRI", 4);
  const uint8_t fixed[22] = {
      0, 1, 2, 0x40, 0, 80, 0, 0, 0x30, 0x39, 0,
      0, 0, 9, 0,    4, 0,  2, 0, 2,    0,    2};  // bytes 12345, frames 9, 4 of 2 bytes x2
  memcpy(v + 4, fixed, sizeof fixed);
  const uint8_t table[8] = {0, 200, 0, 201, 0, 202, 0, 203};
  memcpy(v + 26, table, sizeof table);
  const mpafs_vbr_tag t = tag_of(cat({first, frames(kL3, 9)}));
  EXPECT_EQ(t.kind, MPAFS_TAG_VBRI);
  EXPECT_EQ(t.quality, 80u);
  EXPECT_EQ(t.bytes, 12345u);
  EXPECT_EQ(t.frames, 9u);
  EXPECT_EQ(t.has_toc, 1u);
  EXPECT_EQ(t.vbri_toc_entries, 4u);
  EXPECT_EQ(t.has_lame, 0u);
}

// Where the VBRI stands decides what its frame is: 32 bytes behind the
// header, where encoders write it and decoders look for it, the frame holds
// no audio; behind the side information of a mode whose side information is
// not 32 bytes long, where only the core looks, decoders play the frame as
// audio, and so it is counted: index 0, its samples in the totals.
TEST(VbrTagEvent, AVbriTagBehindTheSideInformationIsAudio) {
  struct Case {
    const char *what;
    Header header;
    size_t at;
    uint32_t audio;
  };
  const Case cases[] = {
      {"MPEG-1 stereo, 36 bytes in (both places at once)", kL3, 36, 0},
      {"MPEG-1 mono, 36 bytes in", make_header(0, 3, 9, 0, 0, 3), 36, 0},
      {"MPEG-1 mono, behind its 17 bytes of side information", make_header(0, 3, 9, 0, 0, 3), 21,
       1},
      {"MPEG-2 stereo, behind its 17 bytes", make_header(1, 3, 9, 0), 21, 1},
      {"MPEG-2 mono, behind its 9 bytes", make_header(1, 3, 9, 0, 0, 3), 13, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> first = frame(c.header);
    Tag tag;
    tag.id = "VBRI";
    tag.frames = 8;
    write_tag(&first[c.at], tag);
    const ReaderRun run = run_reader(cat({first, frames(c.header, 8)}));
    const std::vector<mpafs_event> tags = of_type(run, MPAFS_EVENT_VBR_TAG);
    ASSERT_EQ(tags.size(), 1u);
    EXPECT_EQ(tags[0].u.vbr_tag.kind, MPAFS_TAG_VBRI);
    EXPECT_EQ(tags[0].u.vbr_tag.frames, 8u);
    EXPECT_EQ(tags[0].u.vbr_tag.audio_frame, c.audio);
    const mpafs_end &end = run.events.back().u.end;
    const uint64_t spf = c.header.version_index() == 0 ? 1152 : 576;
    EXPECT_EQ(end.frames, 9u);
    EXPECT_EQ(end.totals.audio_frames, 8u + c.audio);
    EXPECT_EQ(end.totals.samples, (8u + c.audio) * spf);
    EXPECT_EQ(of_type(run, MPAFS_EVENT_FRAME)[0].u.frame.index, c.audio);
    EXPECT_EQ(of_type(run, MPAFS_EVENT_FRAME)[0].u.frame.first_sample, c.audio * spf);
  }
}

// The extension as lame and ffmpeg write it: encoder string, delay and
// padding, music length, and the tag's CRC-16 over the frame up to it.
TEST(VbrTagEvent, LameExtensionOfRealEncoders) {
  struct Case {
    std::string path;
    const char *encoder;
    uint32_t delay, padding;
  };
  const Case cases[] = {
      {fixtures_dir() + "/l3-vbr-xing-44100.mp3", "LAME3.100", 576, 1080},
      {fixtures_dir() + "/l3-vbr-xing-8000.mp3", "LAME3.100", 576, 704},
      {fixtures_dir() + "/l3-cbr-32000-mono.mp3", "LAME3.100", 576, 1088},
      {std::string(MPAFRAME_SOURCE_DIR) + "/tests/reader/lavc-info-44100.mp3", "Lavc59.37", 576,
       1170},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes = read_file(c.path);
    ASSERT_FALSE(bytes.empty()) << c.path;
    const mpafs_vbr_tag t = tag_of(bytes);
    EXPECT_EQ(t.has_lame, 1u) << c.path;
    EXPECT_STREQ(t.encoder, c.encoder) << c.path;
    EXPECT_EQ(t.encoder_delay, c.delay) << c.path;
    EXPECT_EQ(t.encoder_padding, c.padding) << c.path;
    EXPECT_EQ(t.music_length, t.bytes) << c.path;
    EXPECT_EQ(t.lame_crc, MPAFS_CRC_OK) << c.path;
    // Any byte of the frame before the CRC field changes it.
    bytes[40] ^= 1;
    EXPECT_EQ(tag_of(bytes).lame_crc, MPAFS_CRC_MISMATCH) << c.path;
  }
}

// Protected frames: every frame of streams written by twolame -e and lame
// -p matches; one bit flipped in the protected part of one frame makes
// exactly that frame a mismatch (ffmpeg's -err_detect crccheck reports the
// same frames). twolame -p --freeformat at 112 kbit/s: free format has the
// allocation table B at 44100 Hz, where 56 kbit/s a channel would choose A.
TEST(FrameCrc, EncodersFramesMatchAndAFlippedBitDoesNot) {
  struct Case {
    const char *name;
    size_t flip;  // byte of the frame: in the allocation or side information
  };
  const Case cases[] = {{"l2-twolame-24000-crc.mp2", 8},
                        {"l3-crc-32000.mp3", 8},
                        {"l3-crc-vbr-24000.mp3", 10},
                        {"l2-free-crc-44100.mp2", 8}};
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes = read_file(fixtures_dir() + "/" + c.name);
    const std::vector<mpafs_event> clean = of_type(run_reader(bytes), MPAFS_EVENT_FRAME);
    ASSERT_GT(clean.size(), 20u) << c.name;
    for (const mpafs_event &e : clean) {
      EXPECT_EQ(e.u.frame.protected_crc, 1u) << c.name;
      EXPECT_EQ(e.u.frame.crc, MPAFS_CRC_OK) << c.name << " @" << e.offset;
    }
    bytes[clean[7].offset + c.flip] ^= 0x10;
    const ReaderRun run = run_reader(bytes);
    const std::vector<mpafs_event> damaged = of_type(run, MPAFS_EVENT_FRAME);
    ASSERT_EQ(damaged.size(), clean.size()) << c.name;
    for (size_t i = 0; i < damaged.size(); ++i) {
      EXPECT_EQ(damaged[i].u.frame.crc, i == 7 ? MPAFS_CRC_MISMATCH : MPAFS_CRC_OK) << c.name << i;
    }
    EXPECT_EQ(run.events.back().u.end.totals.crc_mismatches, 1u) << c.name;
  }
}

// The compliance streams with CRC (Layer I with joint-stereo bounds, Layer
// II with each allocation table, Layer III) all match. The multichannel
// streams ILL2_wrongcrc and ILL4_wrongcrc carry their wrong CRC in the
// multichannel extension, which the reader does not read: the base frame's
// CRC matches, as ffmpeg finds too. Each is one frame, repeated here so
// that it is confirmed.
TEST(FrameCrc, ComplianceStreamsMatch) {
  if (!have_vectors()) GTEST_SKIP() << "no test streams at " << vectors_dir();
  const char *const names[] = {"l1-fl1.bit",        "l1-fl3.bit",        "l1-fl7.bit",
                               "l2-fl10.bit",       "l2-fl14.bit",       "l2-fl16.bit",
                               "ILL2_wrongcrc.bit", "ILL4_wrongcrc.bit", "ILL2_mono.bit",
                               "ILL2_dual.bit",     "MIPSTest.mp3"};
  for (const char *name : names) {
    const std::vector<uint8_t> one = read_file(vectors_dir() + "/" + name);
    const bool single = one.size() <= 1152;
    const std::vector<uint8_t> bytes = single ? cat({one, one, one}) : one;
    const std::vector<mpafs_event> found = of_type(run_reader(bytes), MPAFS_EVENT_FRAME);
    ASSERT_GE(found.size(), 3u) << name;
    for (const mpafs_event &e : found) {
      EXPECT_EQ(e.u.frame.protected_crc, 1u) << name;
      EXPECT_EQ(e.u.frame.crc, MPAFS_CRC_OK) << name << " @" << e.offset;
    }
  }
}

// Layer III main_data_begin: 9 bits after the header (and CRC) in MPEG-1,
// 8 in MPEG-2 and 2.5.
TEST(FrameEvent, MainDataBegin) {
  struct Case {
    int version, protection;
    uint8_t b0, b1;
    int32_t expected;
  };
  const Case cases[] = {{0, 1, 0xAB, 0x80, 0x157},
                        {0, 0, 0x01, 0x7F, 2},
                        {1, 1, 0xAB, 0x80, 0xAB},
                        {2, 0, 0x12, 0xFF, 0x12}};
  for (const Case &c : cases) {
    Header h = make_header(c.version, 3, 8, 0);
    h.protection_bit = c.protection;
    std::vector<uint8_t> bytes = frames(h, 4);
    const size_t at = frame_bytes(h) + 4 + (c.protection ? 0 : 2);
    bytes[at] = c.b0;
    bytes[at + 1] = c.b1;
    const std::vector<mpafs_event> found = of_type(run_reader(bytes), MPAFS_EVENT_FRAME);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[1].u.frame.main_data_begin, c.expected) << c.version;
  }
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
