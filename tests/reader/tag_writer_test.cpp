// The tag writer: tag frames written for every kind of Layer III stream and
// read back by the reader, every field; the LAME extension of a real
// encoder's tag kept field for field; the table of contents against the
// frames' real places; what it refuses; and the written tags as mutagen,
// ffprobe, ffmpeg and mpg123 read them.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "mpaframe_stream.h"
#include "reader_files.h"
#include "reader_run.h"
#include "support/commands.h"
#include "support/mpeg_bytes.h"

namespace mpaframe {
namespace test {
namespace {

using Bytes = std::vector<uint8_t>;

// A stream's audio frames and where each begins, from the first one's first
// byte.
struct Audio {
  Bytes bytes;
  std::vector<uint64_t> offsets;
  Header first;
};

// frames frames of one stream whose bit rates run through the indexes 1 to
// 14 in a fixed order: a variable bit rate.
Audio vbr_audio(int version, int rate_index, int mode, int count) {
  Audio audio;
  for (int i = 0; i < count; ++i) {
    const Header h = make_header(version, 3, 1 + (i * 5) % 14, rate_index, 0, mode);
    if (i == 0) audio.first = h;
    audio.offsets.push_back(audio.bytes.size());
    append(&audio.bytes, frame(h));
  }
  return audio;
}

mpafs_tag_params params_for(const Audio &audio) {
  mpafs_tag_params p;
  memset(&p, 0, sizeof p);
  Header h = audio.first;
  h.bit_rate_index = 0;  // the lowest that holds the tag
  const std::array<uint8_t, 4> b = header_bytes(h);
  memcpy(p.header, b.data(), 4);
  p.kind = MPAFS_TAG_XING;
  p.frames = audio.offsets.size();
  p.audio_bytes = audio.bytes.size();
  p.offset_stride = 1;
  p.quality = 57;
  p.encoder_delay = 576;
  p.encoder_padding = 1000;
  p.music_crc = mpafs_tag_music_crc(0, audio.bytes.data(), audio.bytes.size());
  return p;
}

Bytes write_tag_frame(const mpafs_tag_params &p, const std::vector<uint64_t> &offsets) {
  Bytes out(MPAFS_TAG_FRAME_MAX);
  size_t written = 0;
  const int32_t result =
      mpafs_tag_write(&p, offsets.data(), offsets.size(), out.data(), out.size(), &written);
  EXPECT_EQ(result, 0);
  out.resize(result == 0 ? written : 0);
  return out;
}

const mpafs_event *find_event(const ReaderRun &run, int32_t type) {
  for (const mpafs_event &e : run.events) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

// The lowest bit rate of the stream whose frame holds the tag and the LAME
// extension: header, side information, 120 bytes of Xing fields, 36 of LAME.
int expected_tag_length(Header h) {
  const int need = 4 + side_info_bytes(h) + 120 + 36;
  for (h.bit_rate_index = 1; h.bit_rate_index <= 14; ++h.bit_rate_index) {
    if (frame_bytes(h) >= need) return frame_bytes(h);
  }
  return 0;
}

// Each entry is the place of the frame at i per cent of the frames, in
// 256ths of the tag's bytes from the tag frame's first byte, rounded down.
void expect_toc_of(const uint8_t *toc, const Audio &audio, uint64_t tag_length, uint64_t total) {
  const uint64_t frames = audio.offsets.size();
  for (int i = 0; i < 100; ++i) {
    const uint64_t place = tag_length + audio.offsets[frames * uint64_t(i) / 100];
    const uint64_t expected = std::min<uint64_t>(255, place * 256 / total);
    EXPECT_EQ(toc[i], expected) << "entry " << i;
  }
}

std::string describe(int version, int rate, int mode) {
  return "version " + std::to_string(version) + " rate " + std::to_string(rate) + " mode " +
         std::to_string(mode);
}

// Every version, sampling rate and channel count: the frame is the lowest
// bit rate that holds it, and the reader reads back every field written.
TEST(TagWriter, EveryStreamReadsBack) {
  for (int version = 0; version <= 2; ++version) {
    for (int rate = 0; rate <= 2; ++rate) {
      for (int mode : {1, 3}) {
        SCOPED_TRACE(describe(version, rate, mode));
        const Audio audio = vbr_audio(version, rate, mode, 300);
        const mpafs_tag_params p = params_for(audio);
        const Bytes tag = write_tag_frame(p, audio.offsets);
        ASSERT_EQ(int(tag.size()), expected_tag_length(audio.first));
        const Header written = parse_header(tag.data());
        EXPECT_EQ(written.version_code, audio.first.version_code);
        EXPECT_EQ(written.sample_rate_index, rate);
        EXPECT_EQ(written.channel_mode, mode);
        EXPECT_EQ(written.protection_bit, 1);
        EXPECT_EQ(written.padding, 0);

        const ReaderRun run = run_reader(cat({tag, audio.bytes}));
        ASSERT_EQ(run.error, 0);
        const mpafs_event *event = find_event(run, MPAFS_EVENT_VBR_TAG);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->offset, 0u);
        EXPECT_EQ(event->length, tag.size());
        const mpafs_vbr_tag &t = event->u.vbr_tag;
        const uint64_t total = tag.size() + audio.bytes.size();
        EXPECT_EQ(t.kind, uint32_t(MPAFS_TAG_XING));
        EXPECT_TRUE(t.has_frames && t.has_bytes && t.has_toc);
        EXPECT_EQ(t.frames, 300u);
        EXPECT_EQ(t.bytes, total);
        EXPECT_EQ(t.quality, 57u);
        EXPECT_EQ(t.has_lame, 1u);
        EXPECT_STREQ(t.encoder, "Lavf");
        EXPECT_EQ(t.encoder_delay, 576u);
        EXPECT_EQ(t.encoder_padding, 1000u);
        EXPECT_EQ(t.lame_crc, uint32_t(MPAFS_CRC_OK));
        EXPECT_EQ(t.music_length, total);
        expect_toc_of(t.toc, audio, tag.size(), total);
        const mpafs_event *end = find_event(run, MPAFS_EVENT_END);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(end->u.end.totals.audio_frames, 300u);
        EXPECT_EQ(end->u.end.totals.samples,
                  300u * uint64_t(samples_per_frame(audio.first)) - 576 - 1000);
        EXPECT_EQ(end->u.end.gapless, 1u);

        // And the same frame through the read call, as a host would edit it.
        mpafs_tag_params back;
        ASSERT_EQ(mpafs_tag_read(tag.data(), tag.size(), &back), MPAFS_TAG_XING);
        EXPECT_EQ(memcmp(back.header, tag.data(), 4), 0);
        EXPECT_EQ(back.frames, p.frames);
        EXPECT_EQ(back.audio_bytes, p.audio_bytes);
        EXPECT_EQ(back.quality, p.quality);
        EXPECT_EQ(back.encoder_delay, p.encoder_delay);
        EXPECT_EQ(back.encoder_padding, p.encoder_padding);
        EXPECT_EQ(back.music_crc, p.music_crc);
        EXPECT_EQ(back.has_lame, 1u);
        EXPECT_EQ(memcmp(back.lame, "Lavf\0\0\0\0\0", 9), 0);
      }
    }
  }
}

// The audio frames of a real file, by the reader's FRAME events.
Audio audio_of(const Bytes &file, uint64_t *tag_offset, uint64_t *tag_length) {
  Audio audio;
  const ReaderRun run = run_reader(file);
  uint64_t first = 0;
  for (const mpafs_event &e : run.events) {
    if (e.type == MPAFS_EVENT_VBR_TAG) {
      *tag_offset = e.offset;
      *tag_length = e.length;
    }
    if (e.type != MPAFS_EVENT_FRAME) continue;
    if (audio.offsets.empty()) {
      first = e.offset;
      audio.first = parse_header(file.data() + e.offset);
    }
    audio.offsets.push_back(e.offset - first);
    audio.bytes.insert(audio.bytes.end(), file.begin() + long(e.offset),
                       file.begin() + long(e.offset + e.length));
  }
  return audio;
}

// A LAME tag read from lame's own output and written again for fewer frames
// keeps its header and every byte of its extension but the delay and
// padding, the music length and the two CRCs, which are made true.
TEST(TagWriter, KeepsALameExtensionFieldForField) {
  const Bytes file = read_file(fixtures_dir() + "/l3-vbr-xing-44100.mp3");
  ASSERT_FALSE(file.empty());
  uint64_t tag_at = 0, tag_length = 0;
  const Audio audio = audio_of(file, &tag_at, &tag_length);
  ASSERT_GT(tag_length, 0u);
  const uint8_t *old = file.data() + tag_at;
  mpafs_tag_params p;
  ASSERT_EQ(mpafs_tag_read(old, tag_length, &p), MPAFS_TAG_XING);
  EXPECT_EQ(p.frames, audio.offsets.size());
  EXPECT_EQ(p.audio_bytes, audio.bytes.size());
  EXPECT_EQ(p.has_lame, 1u);
  EXPECT_EQ(memcmp(p.lame, "LAME3.100", 9), 0);
  EXPECT_EQ(p.encoder_delay, 576u);
  // lame's music CRC is that of the audio frames, as mpafs_tag_music_crc
  // counts it.
  EXPECT_EQ(p.music_crc, mpafs_tag_music_crc(0, audio.bytes.data(), audio.bytes.size()));

  // The first 50 frames, cut short: no padding left.
  Audio half = audio;
  half.offsets.resize(50);
  half.bytes.resize(audio.offsets[50]);
  p.frames = 50;
  p.audio_bytes = half.bytes.size();
  p.offset_stride = 1;
  p.encoder_padding = 0;
  p.music_crc = mpafs_tag_music_crc(0, half.bytes.data(), half.bytes.size());
  const Bytes tag = write_tag_frame(p, half.offsets);
  ASSERT_EQ(tag.size(), tag_length) << "the old frame's bit rate and length";
  EXPECT_EQ(memcmp(tag.data(), old, 4), 0);
  const size_t lame_at = 4 + 32 + 120;
  const uint8_t *ext = tag.data() + lame_at;
  const uint8_t *old_ext = old + lame_at;
  EXPECT_EQ(memcmp(ext, old_ext, 21), 0) << "encoder string to bit rate";
  EXPECT_EQ(memcmp(ext + 24, old_ext + 24, 4), 0) << "misc, gain, preset";
  EXPECT_EQ(ext[21], 576 >> 4);
  EXPECT_EQ(ext[22], (576 & 15) << 4);
  EXPECT_EQ(ext[23], 0);

  const ReaderRun run = run_reader(cat({tag, half.bytes}));
  const mpafs_event *event = find_event(run, MPAFS_EVENT_VBR_TAG);
  ASSERT_NE(event, nullptr);
  const mpafs_vbr_tag &t = event->u.vbr_tag;
  EXPECT_STREQ(t.encoder, "LAME3.100");
  EXPECT_EQ(t.frames, 50u);
  EXPECT_EQ(t.bytes, tag.size() + half.bytes.size());
  EXPECT_EQ(t.music_length, t.bytes);
  EXPECT_EQ(t.lame_crc, uint32_t(MPAFS_CRC_OK));
  EXPECT_EQ(t.encoder_padding, 0u);
  mpafs_tag_params back;
  ASSERT_EQ(mpafs_tag_read(tag.data(), tag.size(), &back), MPAFS_TAG_XING);
  EXPECT_EQ(back.music_crc, p.music_crc);
}

// Offsets of every eighth frame serve as well as all of them: each entry
// lands within the bytes of the frames between two offsets given.
TEST(TagWriter, OffsetsOfEveryNthFrame) {
  const Audio audio = vbr_audio(0, 0, 1, 1000);
  mpafs_tag_params p = params_for(audio);
  const Bytes exact = write_tag_frame(p, audio.offsets);
  for (uint64_t stride : {2u, 8u, 64u}) {
    std::vector<uint64_t> sparse;
    for (size_t i = 0; i < audio.offsets.size(); i += stride) sparse.push_back(audio.offsets[i]);
    p.offset_stride = stride;
    const Bytes tag = write_tag_frame(p, sparse);
    ASSERT_EQ(tag.size(), exact.size());
    // The frame used is within stride / 2 frames of the one wanted, none of
    // them longer than 1045 bytes (320 kbit/s with padding).
    const uint64_t total = tag.size() + audio.bytes.size();
    const uint64_t tolerance = 1 + (stride / 2 + 1) * 1045 * 256 / total;
    for (int i = 0; i < 100; ++i) {
      const size_t at = 4 + 32 + 16 + size_t(i);
      const int apart = std::abs(int(tag[at]) - int(exact[at]));
      EXPECT_LE(uint64_t(apart), tolerance) << "stride " << stride << " entry " << i;
    }
  }
}

// What it cannot write is refused, and the buffer is left alone.
TEST(TagWriter, RefusesWhatItCannotWrite) {
  const Audio audio = vbr_audio(0, 0, 1, 20);
  struct Case {
    const char *what;
    void (*change)(mpafs_tag_params *p, std::vector<uint64_t> *offsets);
  };
  const Case cases[] = {
      {"kind VBRI", [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->kind = MPAFS_TAG_VBRI; }},
      {"no frames", [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->frames = 0; }},
      {"2^32 frames", [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->frames = 1ull << 32; }},
      {"4 GiB in all",
       [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->audio_bytes = 0xFFFFFFF0u; }},
      {"stride 0", [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->offset_stride = 0; }},
      {"too few offsets", [](mpafs_tag_params *, std::vector<uint64_t> *o) { o->pop_back(); }},
      {"offsets going back",
       [](mpafs_tag_params *, std::vector<uint64_t> *o) { std::swap((*o)[1], (*o)[12]); }},
      {"an offset past the audio",
       [](mpafs_tag_params *p, std::vector<uint64_t> *o) { o->back() = p->audio_bytes; }},
      {"delay of 13 bits",
       [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->encoder_delay = 4096; }},
      {"padding of 13 bits",
       [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->encoder_padding = 4096; }},
      {"music CRC of 17 bits",
       [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->music_crc = 0x10000; }},
      {"has_lame 2", [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->has_lame = 2; }},
      {"reserved0", [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->reserved0 = 1; }},
      {"reserved[8]", [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->reserved[8] = 1; }},
      {"a Layer II header",
       [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->header[1] = 0xFD; }},
      {"no sync", [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->header[0] = 0x7F; }},
      {"a bit rate too low for the tag",
       [](mpafs_tag_params *p, std::vector<uint64_t> *) { p->header[2] |= 0x10; }},
  };
  for (const Case &c : cases) {
    mpafs_tag_params p = params_for(audio);
    std::vector<uint64_t> offsets = audio.offsets;
    c.change(&p, &offsets);
    Bytes out(MPAFS_TAG_FRAME_MAX, 0xA5);
    size_t written = 7;
    EXPECT_EQ(mpafs_tag_write(&p, offsets.data(), offsets.size(), out.data(), out.size(), &written),
              MPAFS_E_ARGUMENT)
        << c.what;
    EXPECT_EQ(written, 7u) << c.what;
    EXPECT_EQ(out, Bytes(MPAFS_TAG_FRAME_MAX, 0xA5)) << c.what;
  }
  mpafs_tag_params p = params_for(audio);
  Bytes out(207);
  size_t written = 0;
  EXPECT_EQ(mpafs_tag_write(&p, audio.offsets.data(), audio.offsets.size(), out.data(), out.size(),
                            &written),
            MPAFS_E_ARGUMENT)
      << "a buffer a byte shorter than the frame";
  out.resize(208);
  EXPECT_EQ(mpafs_tag_write(&p, audio.offsets.data(), audio.offsets.size(), out.data(), out.size(),
                            &written),
            0);
  EXPECT_EQ(mpafs_tag_write(nullptr, audio.offsets.data(), 1, out.data(), 208, &written),
            MPAFS_E_ARGUMENT);
  EXPECT_EQ(mpafs_tag_write(&p, nullptr, 20, out.data(), 208, &written), MPAFS_E_ARGUMENT);
  EXPECT_EQ(mpafs_tag_write(&p, audio.offsets.data(), 20, out.data(), 208, nullptr),
            MPAFS_E_ARGUMENT);
}

// The read call: tags of every kind, and frames or bytes that are no tag.
TEST(TagWriter, ReadsTagsAndNothingElse) {
  mpafs_tag_params p;
  const Bytes vbri = read_file(fixtures_dir() + "/l3-vbri-44100.mp3");
  ASSERT_FALSE(vbri.empty());
  EXPECT_EQ(mpafs_tag_read(vbri.data(), vbri.size(), &p), MPAFS_TAG_VBRI);
  EXPECT_EQ(p.has_lame, 0u);
  const Bytes info = read_file(fixtures_dir() + "/l3-cbr-44100-stereo.mp3");
  EXPECT_EQ(mpafs_tag_read(info.data(), info.size(), &p), MPAFS_TAG_INFO);
  EXPECT_EQ(p.has_lame, 1u);
  const Bytes plain = frame(make_header(0, 3, 9, 0));
  EXPECT_EQ(mpafs_tag_read(plain.data(), plain.size(), &p), 0);
  EXPECT_EQ(mpafs_tag_read(info.data(), 3, &p), 0) << "less than a header";
  EXPECT_EQ(mpafs_tag_read(info.data(), 40, &p), 0) << "the tag cut off";
  EXPECT_EQ(mpafs_tag_read(nullptr, 10, &p), MPAFS_E_ARGUMENT);
  EXPECT_EQ(mpafs_tag_read(info.data(), info.size(), nullptr), MPAFS_E_ARGUMENT);
}

// The music CRC is LAME's CRC-16 (reflected 0xA001, from 0) however the
// bytes are cut into pieces.
TEST(TagWriter, MusicCrcInPieces) {
  std::mt19937 random(18);
  Bytes bytes(10000);
  for (uint8_t &b : bytes) b = uint8_t(random());
  uint16_t reference = 0;
  for (uint8_t b : bytes) {
    reference ^= b;
    for (int bit = 0; bit < 8; ++bit)
      reference = (reference & 1) ? (reference >> 1) ^ 0xA001 : reference >> 1;
  }
  EXPECT_EQ(mpafs_tag_music_crc(0, bytes.data(), bytes.size()), reference);
  for (int round = 0; round < 50; ++round) {
    uint16_t crc = 0;
    size_t at = 0;
    while (at < bytes.size()) {
      const size_t n = std::min<size_t>(bytes.size() - at, random() % 40);
      crc = mpafs_tag_music_crc(crc, bytes.data() + at, n);
      at += n;
    }
    EXPECT_EQ(crc, reference);
  }
  EXPECT_EQ(mpafs_tag_music_crc(0x1234, nullptr, 0), 0x1234);
}

// ---- the written tags as other programs read them ----------------------------

class TempFile {
 public:
  explicit TempFile(const Bytes &bytes) {
    char name[] = "/tmp/mpaframe-tag-XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
      close(fd);
    }
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Samples per channel a decoder outputs, as 32-bit floats or 16-bit integers.
uint64_t decoded_samples(const std::string &command, int bytes_per_sample, int channels) {
  return run_command(command).out.size() / uint64_t(bytes_per_sample * channels);
}

// The fixture's VBR stream with its tag frame taken off, and a tag written
// in front: a fresh one, and lame's own kept; mutagen reads the fields
// back, ffprobe the duration, ffmpeg and mpg123 the gapless length.
TEST(TagWriterPeers, MutagenFfprobeAndDecoders) {
  if (!have_program("ffprobe") || !have_program("ffmpeg") || !have_program("mpg123") ||
      run_command("/usr/bin/python3 -c 'import mutagen'").status != 0) {
    GTEST_SKIP() << "needs ffprobe, ffmpeg, mpg123 and python3-mutagen";
  }
  const Bytes file = read_file(fixtures_dir() + "/l3-vbr-xing-44100.mp3");
  uint64_t tag_at = 0, tag_length = 0;
  const Audio audio = audio_of(file, &tag_at, &tag_length);
  mpafs_tag_params kept;
  ASSERT_EQ(mpafs_tag_read(file.data() + tag_at, tag_length, &kept), MPAFS_TAG_XING);
  EXPECT_EQ(kept.offset_stride, 0u) << "the read call knows no offsets";
  kept.offset_stride = 1;
  mpafs_tag_params fresh = params_for(audio);
  fresh.encoder_delay = 0;
  fresh.encoder_padding = 0;
  for (const mpafs_tag_params *p : {&fresh, &kept}) {
    const bool lame = p == &kept;
    SCOPED_TRACE(lame ? "lame's extension kept" : "a fresh extension");
    const Bytes tag = write_tag_frame(*p, audio.offsets);
    const TempFile mp3(cat({tag, audio.bytes}));
    const std::string path = shell_quoted(mp3.path());
    const uint64_t total = tag.size() + audio.bytes.size();
    std::string script =
        "import sys\n"
        "from mutagen.mp3._util import XingHeader\n"
        "f = open(sys.argv[1], 'rb'); f.seek(36); x = XingHeader(f)\n"
        "print(x.frames, x.bytes, x.vbr_scale, ' '.join(map(str, x.toc)))\n"
        "h = x.lame_header\n"
        "print('none' if h is None else '%d %d %d %d %d' % (h.encoder_delay_start,"
        " h.encoder_padding_end, h.music_length, h.music_crc, h.header_crc))\n";
    const std::string out =
        run_command("/usr/bin/python3 -c " + shell_quoted(script) + " " + path).out;
    std::string toc;
    for (int i = 0; i < 100; ++i) toc += (i ? " " : "") + std::to_string(tag[52 + size_t(i)]);
    const std::string fields = std::to_string(audio.offsets.size()) + " " + std::to_string(total) +
                               " " + std::to_string(p->quality) + " " + toc + "\n";
    ASSERT_EQ(out.substr(0, fields.size()), fields) << out;
    if (!lame) {
      EXPECT_EQ(out.substr(fields.size()), "none\n") << "mutagen reads LAME's extension only";
    } else {
      const uint32_t crc = uint32_t(tag[190] << 8 | tag[191]);
      EXPECT_EQ(out.substr(fields.size()),
                std::to_string(p->encoder_delay) + " " + std::to_string(p->encoder_padding) + " " +
                    std::to_string(total) + " " + std::to_string(p->music_crc) + " " +
                    std::to_string(crc) + "\n");
    }
    // ffprobe's duration: the tag's frames over the rate.
    const std::string duration =
        run_command("ffprobe -v error -show_entries stream=duration -of csv=p=0 " + path).out;
    EXPECT_NEAR(atof(duration.c_str()), audio.offsets.size() * 1152 / 44100.0, 1e-6) << duration;
    // The decoders' gapless lengths: the frames' samples less the delay and
    // padding the tag gives and the decoder's own delay of 529.
    const uint64_t raw = audio.offsets.size() * 1152;
    const uint64_t end_trim = std::max<uint64_t>(p->encoder_padding, 529);
    const uint64_t expected = raw - p->encoder_delay - end_trim;
    EXPECT_EQ(
        decoded_samples("ffmpeg -nostdin -v error -c:a mp3float -i " + path + " -f f32le -", 4, 2),
        expected);
    EXPECT_EQ(decoded_samples("mpg123 -q -s " + path, 2, 2), expected);
  }
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
