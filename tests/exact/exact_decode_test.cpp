// Exact seeks checked by decoding: streams made at test time by real
// encoders (make_streams.sh), the stream reader's answer for a sample of
// targets (in a full pass, and from its saved index), the stream fed to a
// decoder from the answer's offset with nothing trimmed, the answer's
// discard dropped, and what follows compared sample for sample with the
// whole file's gapless decode from the target on.
//
// ffmpeg is the decoder for every layer: with +skip_manual it trims nothing
// and keeps Layer III's state as the format describes. Its floating-point
// decoders are the ones used: the fixed-point ones (mp1, mp2, mp3) carry the
// rounding remainder of the synthesis filter from frame to frame, so after
// any seek they differ from a whole decode by one in the last bit, however
// early they start. mpg123 checks Layers I and II too (after a frame it could
// not decode it drops the reservoir, so it is no yardstick for Layer III).
// Its synthesis filter sums in an order that alternates from frame to frame,
// so its last bit depends on whether an even or odd number of frames came
// before: fed from an answer it starts an even number of frames into the
// stream (the answer's frame or the one before), and then agrees exactly.
//
// Free-format streams (bit-rate index 0), which ffmpeg does not play, are
// answered on their own bytes and decoded by ffmpeg from a copy whose
// headers carry the bit rate of the tables of the same frame length: the
// same frames at the same offsets. mpg123 is no yardstick there: it
// decodes free-format Layer II with an allocation table other than the
// format's (it reports missing bits in every frame of twolame's stream and
// of the compliance stream made free format, none in their copies).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "reader_seek.h"
#include "seek_index.h"
#include "support/commands.h"

namespace mpaframe {
namespace test {
namespace {

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

const std::string kStreams = MPAFRAME_EXACT_STREAMS;
const std::string kFixtures = std::string(MPAFRAME_SOURCE_DIR) + "/tests/fixtures";

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const uint8_t *data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
}

// The 16-bit samples a command writes to its output (a last odd byte is no
// sample).
Pcm run_decoder(const std::string &command) {
  const std::string out = run_command(command).out;
  Pcm pcm(out.size() / sizeof(int16_t));
  if (!pcm.empty()) memcpy(pcm.data(), out.data(), pcm.size() * sizeof(int16_t));
  return pcm;
}

enum class Decoder { kFfmpeg, kMpg123 };

const char *name_of(Decoder d) { return d == Decoder::kFfmpeg ? "ffmpeg" : "mpg123"; }

std::string ffmpeg(int layer) {
  return "ffmpeg -nostdin -v error -c:a mp" + std::to_string(layer) + "float ";
}

// The whole file, gapless where a tag says so.
Pcm decode_whole(Decoder decoder, int layer, const std::string &path) {
  if (decoder == Decoder::kFfmpeg)
    return run_decoder(ffmpeg(layer) + "-i " + shell_quoted(path) + " -f s16le -");
  return run_decoder("mpg123 -q -s " + shell_quoted(path));
}

// A stream's bytes from offset on, every sample the decoder outputs.
Pcm decode_from(Decoder decoder, int layer, const Bytes &bytes, uint64_t offset,
                const std::string &scratch) {
  write_file(scratch, bytes.data() + offset, bytes.size() - offset);
  if (decoder == Decoder::kFfmpeg) {
    return run_decoder(ffmpeg(layer) + "-flags2 +skip_manual -f mp3 -i " + shell_quoted(scratch) +
                       " -f s16le -");
  }
  return run_decoder("mpg123 -q -s " + shell_quoted(scratch));
}

// The first sample (per channel) at which the decoder's output from a seek,
// less discard samples, differs from the reference from target on, over
// count samples; count when none does.
uint64_t first_difference(const Pcm &from_seek, uint64_t discard, const Pcm &reference,
                          uint64_t target, uint64_t count, int channels) {
  const uint64_t c = uint64_t(channels);
  for (uint64_t i = 0; i < count; ++i) {
    for (uint64_t ch = 0; ch < c; ++ch) {
      const uint64_t at_seek = (discard + i) * c + ch;
      const uint64_t at_reference = (target + i) * c + ch;
      if (at_seek >= from_seek.size() || at_reference >= reference.size()) return i;
      if (from_seek[at_seek] != reference[at_reference]) return i;
    }
  }
  return count;
}

struct Kind {
  const char *file;
  std::vector<Decoder> decoders;
  // Cut at the start of this audio frame, as a splitter cuts: the tag then
  // counts more frames than there are. 0: whole.
  size_t cut_at = 0;
  bool fixture = false;  // a committed fixture, not a stream of make_streams.sh
  int table_index = 0;   // free format: the bit-rate index of its frames' length in the tables
};

std::ostream &operator<<(std::ostream &out, const Kind &kind) { return out << kind.file; }

class ExactDecode : public testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    const Kind &kind = GetParam();
    path_ = (kind.fixture ? kFixtures : kStreams) + "/" + kind.file;
    bytes_ = read_file(path_);
    if (bytes_.empty()) GTEST_SKIP() << "no " << path_ << " (make_streams.sh skipped it)";
    pass_ = full_pass(bytes_);
    ASSERT_EQ(pass_.result, 0);
    if (kind.cut_at > 0) {
      ASSERT_GT(pass_.frame_offsets.size(), kind.cut_at);
      bytes_.resize(pass_.frame_offsets[kind.cut_at]);
      path_ = kStreams + "/" + kind.file + ".cut.mp3";
      write_file(path_, bytes_.data(), bytes_.size());
      pass_ = full_pass(bytes_);
      ASSERT_EQ(pass_.result, 0);
    }
    // What ffmpeg decodes: the bytes, or for free format their copy.
    // The copy is the test's own: the tests of one stream run at once.
    decoded_ =
        GetParam().table_index == 0 ? bytes_ : with_table_rate(bytes_, GetParam().table_index);
    decoded_path_ = path_;
    if (GetParam().table_index != 0) {
      std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
      for (char &c : test) c = c == '/' ? '_' : c;  // a parameterized test's name holds '/'
      decoded_path_ += "." + test + ".decoded";
      write_file(decoded_path_, decoded_.data(), decoded_.size());
    }
    ASSERT_FALSE(pass_.frame_offsets.empty());
    ASSERT_EQ(pass_.end.segments, pass_.segments.size());
    // Saved and loaded, as a host keeps it.
    std::vector<uint8_t> saved(mpafs_index_saved_size(pass_.entries.size()));
    ASSERT_EQ(mpafs_index_save(&pass_.info, pass_.entries.data(), pass_.entries.size(),
                               saved.data(), saved.size()),
              0);
    ASSERT_EQ(mpafs_index_load(saved.data(), saved.size(), &pass_.info, pass_.entries.data(),
                               pass_.entries.size()),
              0);
    total_ = pass_.info.samples;
    layer_ = pass_.info.layer;
    channels_ = pass_.channels;
  }

  std::string scratch(uint64_t target, const char *what) const {
    return path_ + "." + std::to_string(target) + "." + what + ".tail";
  }

  // The segment that holds a target, and the gapless samples before it.
  size_t segment_of(uint64_t target, uint64_t *before) const {
    *before = 0;
    for (size_t k = 0; k + 1 < pass_.segments.size(); ++k) {
      if (target < *before + pass_.segments[k].samples) return k;
      *before += pass_.segments[k].samples;
    }
    return pass_.segments.size() - 1;
  }

  // The targets, in every segment: its first samples, the edges of its first
  // frames, spread over it, random ones, and its last.
  std::vector<uint64_t> targets() const {
    std::vector<uint64_t> t;
    uint64_t before = 0;
    for (const PassSegment &segment : pass_.segments) {
      const uint64_t n = segment.samples;
      const uint64_t spf = uint64_t(segment.samples_per_frame);
      for (const uint64_t at : {uint64_t{0}, uint64_t{1}, spf - 1, spf, 2 * spf + 17, n / 3,
                                n / 2 + 101, 2 * n / 3, n > 3000 ? n - 3000 : n / 4, n - 1}) {
        if (at < n) t.push_back(before + at);
      }
      std::mt19937 random{uint32_t(n)};
      for (int i = 0; i < 4; ++i) t.push_back(before + random() % n);
      before += n;
    }
    return t;
  }

  void TearDown() override {
    if (decoded_path_ != path_) remove(decoded_path_.c_str());
  }

  // The file and bytes a decoder is given: ffmpeg's copy of a free-format
  // stream, else the stream.
  const std::string &path_for(Decoder d) const {
    return d == Decoder::kFfmpeg ? decoded_path_ : path_;
  }
  const Bytes &bytes_for(Decoder d) const { return d == Decoder::kFfmpeg ? decoded_ : bytes_; }

  std::string path_;
  std::string decoded_path_;
  Bytes bytes_;
  Bytes decoded_;
  FullPass pass_;
  uint64_t total_ = 0;
  int layer_ = 0;
  int channels_ = 0;
};

// A few thousand samples after each target, to the end after one of them.
constexpr uint64_t kCompared = 4000;
// The samples of a granule: where ffmpeg's trace of the stream before a
// change of stream ends (70 samples measured, after a change of layer).
constexpr uint64_t kCarriedSamples = 576;

TEST_P(ExactDecode, DecodingFromTheAnswerGivesTheWholeDecodeFromTheTarget) {
  const uint64_t total = total_;
  for (const Decoder decoder : GetParam().decoders) {
    SCOPED_TRACE(name_of(decoder));
    const Pcm reference = decode_whole(decoder, layer_, path_for(decoder));
    ASSERT_FALSE(reference.empty());
    // The reader's gapless total is what the decoder gives for the whole file.
    EXPECT_EQ(reference.size(), pass_.end.totals.samples * uint64_t(channels_));
    for (const uint64_t target : targets()) {
      SCOPED_TRACE("target " + std::to_string(target));
      const mpafs_seek seek = seek_in_pass(bytes_, target);
      ASSERT_EQ(seek.result, 0);
      const SeekFromIndex from_index = seek_from_index(bytes_, pass_, target);
      ASSERT_EQ(from_index.result, 0);
      ASSERT_EQ(from_index.seek.result, 0);
      ASSERT_EQ(from_index.seek.offset, seek.offset);
      ASSERT_EQ(from_index.seek.discard_samples, seek.discard_samples);
      EXPECT_LE(from_index.bytes_read, stream::kSeekReadLimit);

      uint64_t before = 0;
      const PassSegment &segment = pass_.segments[segment_of(target, &before)];
      const uint64_t spf = uint64_t(segment.samples_per_frame);
      uint64_t offset = seek.offset;
      uint64_t discard = seek.discard_samples;
      const uint64_t start = seek.frame - seek.preroll_frames;
      ASSERT_GE(start, segment.first_frame) << "no answer starts in another segment";
      ASSERT_EQ(pass_.frame_offsets[start], seek.offset);
      // mpg123's parity counts from the start of its stream: the segment.
      if (decoder == Decoder::kMpg123 && (start - segment.first_frame) % 2 == 1) {
        offset = pass_.frame_offsets[start - 1];
        discard += spf;
      }
      const Pcm tail = decode_from(decoder, layer_, bytes_for(decoder), offset,
                                   scratch(target, name_of(decoder)));
      uint64_t count = target == before + segment.samples / 2 + 101
                           ? total - target
                           : std::min(kCompared, total - target);
      // ffmpeg carries its synthesis filter's state over a change of stream
      // (mpg123 starts afresh): the first samples of a later segment in its
      // whole decode hold a trace of the stream before, which no decode
      // that starts in the segment has. Compared from a granule on.
      const uint64_t into = target - before;
      const uint64_t carried = decoder == Decoder::kFfmpeg && before > 0 && into < kCarriedSamples
                                   ? std::min(kCarriedSamples - into, count)
                                   : 0;
      count -= carried;
      EXPECT_EQ(
          first_difference(tail, discard + carried, reference, target + carried, count, channels_),
          count)
          << "from offset " << offset << ", " << seek.preroll_frames << " frames before";
      remove(scratch(target, name_of(decoder)).c_str());
    }
  }
}

// One frame later than the answer is too late for some target: the pre-roll
// is no longer than it must be (by ffmpeg, which starts afresh at any frame).
TEST_P(ExactDecode, StartingOneFrameLaterIsTooLate) {
  const uint64_t total = total_;
  const uint64_t first = pass_.segments[0].samples;
  const uint64_t spf = uint64_t(pass_.segments[0].samples_per_frame);
  if (std::find(GetParam().decoders.begin(), GetParam().decoders.end(), Decoder::kFfmpeg) ==
      GetParam().decoders.end()) {
    GTEST_SKIP() << "ffmpeg does not decode this stream as a whole";
  }
  {
    const Decoder decoder = Decoder::kFfmpeg;
    const Pcm reference = decode_whole(decoder, layer_, path_for(decoder));
    int too_late = 0;
    int tried = 0;
    // In the first segment.
    for (const uint64_t target : {first / 3, first / 2 + 101, 2 * first / 3, first - 3000}) {
      const mpafs_seek seek = seek_in_pass(bytes_, target);
      ASSERT_EQ(seek.result, 0);
      if (seek.preroll_frames == 0) continue;
      const uint64_t start = seek.frame - seek.preroll_frames;
      ASSERT_EQ(pass_.frame_offsets[start], seek.offset);
      const Pcm tail = decode_from(decoder, layer_, bytes_for(decoder),
                                   pass_.frame_offsets[start + 1], scratch(target, "later"));
      remove(scratch(target, "later").c_str());
      ++tried;
      const uint64_t count = std::min(kCompared, total - target);
      if (first_difference(tail, seek.discard_samples - spf, reference, target, count, channels_) <
          count) {
        ++too_late;
      }
    }
    ASSERT_GT(tried, 0);
    EXPECT_GT(too_late, 0) << "every target decoded exactly from a frame later";
  }
}

const std::vector<Decoder> kLayer3 = {Decoder::kFfmpeg};
const std::vector<Decoder> kBoth = {Decoder::kFfmpeg, Decoder::kMpg123};
const std::vector<Decoder> kFfmpegOnly = {Decoder::kFfmpeg};

const std::vector<Decoder> kMpg123 = {Decoder::kMpg123};

INSTANTIATE_TEST_SUITE_P(
    Streams, ExactDecode,
    testing::Values(Kind{"vbr-44100.mp3", kLayer3}, Kind{"cbr-info-48000.mp3", kLayer3},
                    Kind{"cbr32-reservoir-32000.mp3", kLayer3}, Kind{"mpeg2-22050.mp3", kLayer3},
                    Kind{"mpeg2-16000-mono.mp3", kLayer3}, Kind{"mpeg25-8000.mp3", kLayer3},
                    Kind{"mpeg25-11025-mono.mp3", kLayer3}, Kind{"crc-44100.mp3", kLayer3},
                    Kind{"notag-44100.mp3", kLayer3}, Kind{"id3v2-large-44100.mp3", kLayer3},
                    Kind{"short-padding-44100.mp3", kLayer3}, Kind{"l2-44100.mp2", kBoth},
                    Kind{"l2-32000-mono.mp2", kBoth}, Kind{"l1-48000.mp1", kBoth},
                    Kind{"l1-48000-mono.mp1", kBoth}, Kind{"l1-448k-32000.mp1", kBoth},
                    Kind{"l2-384k-32000.mp2", kBoth},
                    // Free format, and for ffmpeg a copy at the tables' rate.
                    Kind{"free-320-44100.mp3", kLayer3, 0, false, 14},
                    Kind{"free-l2-192-44100.mp2", kFfmpegOnly, 0, false, 10},
                    // A tag of delay 0 (stream copy, libshine) is a tag.
                    Kind{"copy-44100.mp3", kLayer3}, Kind{"shine-44100.mp3", kLayer3},
                    // Cut by a splitter: the tag counts more frames than there are.
                    Kind{"vbr-44100.mp3", kLayer3, 300}, Kind{"cbr-info-48000.mp3", kLayer3, 250},
                    // A VBRI tag where no decoder looks for one: audio.
                    Kind{"l3-vbri-side-info-44100-mono.mp3", kLayer3, 0, true},
                    // Segments: a change of sampling rate, which ffmpeg resamples
                    // to the first rate; a change of layer.
                    Kind{"joined-l2-44100-32000.mp2", kMpg123},
                    Kind{"joined-l2-l3-44100.mp3", kLayer3}),
    [](const testing::TestParamInfo<Kind> &info) {
      std::string name = info.param.file;
      if (info.param.cut_at > 0) name += "_cut";
      for (char &c : name) {
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace test
}  // namespace mpaframe
