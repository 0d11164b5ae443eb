// The stream parser: Mp3ParserFileHeader and Mp3ParserFrame over crafted
// buffers behind guard pages. Frames as in the locator tests:
//   A  MPEG-1 Layer II, 32 kbit/s, 48000 Hz, 96 bytes
//   S  MPEG-1 Layer III, 128 kbit/s, 44100 Hz, 417 bytes (418 padded)
//   T  MPEG-1 Layer III, 160 kbit/s, 44100 Hz: 144 * 160000 / 44100 = 522
#include <gtest/gtest.h>

#include "mpaframe.h"
#include "support/guarded_buffer.h"
#include "support/mpeg_bytes.h"

namespace {

using namespace mpaframe::test;
using Bytes = std::vector<uint8_t>;

const Header kA = make_header(0, 2, 1, 1);
const Header kS = make_header(0, 3, 9, 0);
const Header kT = make_header(0, 3, 10, 0);
const Header kM2 = make_header(1, 3, 1, 1);

class Stream : public testing::Test {
 protected:
  void SetUp() override {
    memset(&state_, 0x5A, sizeof state_);  // garbage the set-up must not rely on
    Mp3ParserFileHeader(&state_, nullptr, 0);
  }
  // One call on a guarded copy of bytes.
  void call(const Bytes &bytes) {
    const GuardedBuffer buffer(bytes);
    EXPECT_EQ(Mp3ParserFrame(&state_, buffer.data(), buffer.size()), 0);
  }
  void call_sized(const Bytes &bytes, int32_t size) {
    const GuardedBuffer buffer(bytes);
    EXPECT_EQ(Mp3ParserFrame(&state_, buffer.data(), size), 0);
  }
  void expect_frame(int count, int payload_offset, int payload_length, int bit_rate, int samples,
                    int rate) {
    EXPECT_EQ(state_.frame_found, 1);
    EXPECT_EQ(state_.frame_count, count);
    EXPECT_EQ(state_.payload_offset, payload_offset);
    EXPECT_EQ(state_.payload_length, payload_length);
    EXPECT_EQ(state_.bit_rate, bit_rate);
    EXPECT_EQ(state_.samples_per_frame, samples);
    EXPECT_EQ(state_.sample_rate, rate);
  }
  void expect_no_frame(int payload_offset) {
    EXPECT_EQ(state_.frame_found, 0);
    EXPECT_EQ(state_.payload_offset, payload_offset);
    EXPECT_EQ(state_.payload_length, 0);
    EXPECT_EQ(state_.bit_rate, 0);
    EXPECT_EQ(state_.samples_per_frame, 0);
  }
  Mp3ParserState state_;
};

TEST_F(Stream, SetUpWritesFourFieldsOnly) {
  Mp3ParserState state;
  memset(&state, 0x5A, sizeof state);
  const GuardedBuffer nothing(Bytes{});  // the pointer faults if read
  EXPECT_EQ(Mp3ParserFileHeader(&state, nothing.data(), 1000), 0);
  EXPECT_EQ(state.frame_found, 0);
  EXPECT_EQ(state.constant_bit_rate, 1);
  EXPECT_EQ(state.frame_count, 0);
  EXPECT_EQ(state.payload_offset, 4);
  Mp3ParserState untouched;
  memset(&untouched, 0x5A, sizeof untouched);
  const size_t rest = offsetof(Mp3ParserState, payload_length);
  EXPECT_EQ(memcmp(reinterpret_cast<const uint8_t *>(&state) + rest,
                   reinterpret_cast<const uint8_t *>(&untouched) + rest, sizeof state - rest),
            0);
}

TEST_F(Stream, FirstFrameBehindJunk) {
  call(cat({junk(20), frames(kA, 2), header4(kA)}));
  expect_frame(1, 24, 92, 32, 1152, 48000);
  EXPECT_EQ(state_.constant_bit_rate, 1);
  EXPECT_EQ(state_.first_frame.frame_offset, 20);
  EXPECT_EQ(state_.first_frame.frame_length, 96);
  EXPECT_EQ(state_.first_frame.need_more_data, 0);
  EXPECT_EQ(state_.first_frame.version, 0);
  EXPECT_EQ(state_.first_frame.layer, 2);
  EXPECT_EQ(state_.first_frame.sample_rate, 48000);
  EXPECT_EQ(state_.first_frame.bit_rate, 32);
  EXPECT_EQ(state_.first_frame.has_xing, 0);
}

// Until a frame is reported, first_frame is whatever the last call found.
TEST_F(Stream, FirstFrameOverwrittenUntilReported) {
  call(junk(300));
  expect_no_frame(300);
  EXPECT_EQ(state_.frame_count, 0);
  EXPECT_EQ(state_.first_frame.frame_offset, 300);
  EXPECT_EQ(state_.first_frame.need_more_data, 0);

  call(cat({junk(5), frame(kA)}));  // ends inside the confirmation
  expect_no_frame(0);
  EXPECT_EQ(state_.frame_count, 0);
  EXPECT_EQ(state_.first_frame.need_more_data, 1);
  EXPECT_EQ(state_.first_frame.frame_offset, 5);
  EXPECT_EQ(state_.first_frame.frame_length, 96);

  call(cat({frames(kS, 2), header4(kS)}));
  expect_frame(1, 4, 413, 128, 1152, 44100);
  EXPECT_EQ(state_.first_frame.layer, 3);
  EXPECT_EQ(state_.first_frame.frame_offset, 0);

  // Following now: a call finding nothing leaves first_frame alone.
  call(junk(200));
  expect_no_frame(200);
  EXPECT_EQ(state_.frame_count, 1);
  EXPECT_EQ(state_.first_frame.frame_offset, 0);
  EXPECT_EQ(state_.first_frame.frame_length, 417);
}

TEST_F(Stream, XingFrameIsFrameOne) {
  mpaframe::test::Tag tag;
  tag.id = "Xing";
  tag.flags = 7;
  tag.frames = 1000;
  tag.bytes = 417000;
  for (int i = 0; i < 100; ++i) tag.toc[i] = static_cast<uint8_t>(i);
  call(frame(kS, tag));
  expect_frame(1, 4, 413, 128, 1152, 44100);
  EXPECT_EQ(state_.first_frame.has_xing, 1);
  EXPECT_EQ(state_.first_frame.total_frames, 1000);
  EXPECT_EQ(state_.first_frame.total_bytes, 417000);
  EXPECT_EQ(state_.first_frame.toc[99], 99);
  call(frame(kS));
  expect_frame(2, 4, 413, 128, 1152, 44100);
  EXPECT_EQ(state_.first_frame.has_xing, 1);
  EXPECT_EQ(state_.first_frame.total_frames, 1000);
}

TEST_F(Stream, VbriFrameIsFrameOne) {
  Bytes f = frame(kS);
  const uint8_t vbri[] = {'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 50, 0, 1, 0, 0, 0, 0, 0, 77};
  memcpy(&f[36], vbri, sizeof vbri);
  call(f);
  expect_frame(1, 4, 413, 128, 1152, 44100);
  EXPECT_EQ(state_.first_frame.has_vbri, 1);
  EXPECT_EQ(state_.first_frame.total_bytes, 65536);
  EXPECT_EQ(state_.first_frame.total_frames, 77);
}

// A walk: each call gets the bytes from the caller's position, which moves to
// payload_offset + payload_length. A bit-rate change clears
// constant_bit_rate for good.
TEST_F(Stream, WalkAndConstantBitRate) {
  Header padded = kS;
  padded.padding = 1;
  const std::vector<Header> headers = {kS, padded, kS, kT, kS, kS};
  const int lengths[] = {417, 418, 417, 522, 417, 417};
  const int cbr_after[] = {1, 1, 1, 0, 0, 0};
  Bytes stream = junk(3);
  for (const Header &h : headers) append(&stream, frame(h));
  append(&stream, junk(160));
  size_t pos = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    call(Bytes(stream.begin() + static_cast<long>(pos), stream.end()));
    const int skip = i == 0 ? 3 : 0;
    expect_frame(static_cast<int>(i) + 1, skip + 4, lengths[i] - 4,
                 headers[i].bit_rate_index == 10 ? 160 : 128, 1152, 44100);
    EXPECT_EQ(state_.constant_bit_rate, cbr_after[i]) << i;
    pos += static_cast<size_t>(state_.payload_offset + state_.payload_length);
  }
  call(Bytes(stream.begin() + static_cast<long>(pos), stream.end()));
  expect_no_frame(160);
  EXPECT_EQ(state_.frame_count, 6);
  EXPECT_EQ(state_.sample_rate, 44100);  // kept from the last frame
  EXPECT_EQ(state_.constant_bit_rate, 0);

  // Set-up starts over.
  Mp3ParserFileHeader(&state_, nullptr, 0);
  EXPECT_EQ(state_.constant_bit_rate, 1);
  EXPECT_EQ(state_.frame_count, 0);
  EXPECT_EQ(state_.payload_offset, 4);
  call(cat({frames(kA, 2), header4(kA)}));
  expect_frame(1, 4, 92, 32, 1152, 48000);
  EXPECT_EQ(state_.first_frame.layer, 2);
}

TEST_F(Stream, LaterFrameMustAgree) {
  call(cat({frames(kS, 2), header4(kS)}));
  ASSERT_EQ(state_.frame_found, 1);
  // A 48000 Hz Layer III header (384 bytes) and a Layer II header in front
  // of a matching frame: both skipped.
  const Bytes other_rate = frame(make_header(0, 3, 9, 1));
  call(cat({other_rate, header4(kA), frame(kS)}));
  expect_frame(2, static_cast<int>(other_rate.size()) + 4 + 4, 413, 128, 1152, 44100);
  EXPECT_EQ(other_rate.size(), 384u);
  EXPECT_EQ(state_.constant_bit_rate, 1);
  // Nothing agrees: nothing found, still following.
  call(cat({other_rate, junk(100)}));
  expect_no_frame(484);
  EXPECT_EQ(state_.frame_count, 2);
  EXPECT_EQ(state_.sample_rate, 44100);
}

// Later Layer III frames need 4 + side info + 116 bytes from their start,
// even when the whole frame is in the buffer.
TEST_F(Stream, LaterLayer3NeedsTheTagArea) {
  call(frames(kM2, 6));
  expect_frame(1, 4, 20, 8, 576, 24000);
  call(frames(kM2, 3));  // 72 bytes, 137 needed
  expect_no_frame(0);
  EXPECT_EQ(state_.frame_count, 1);
  EXPECT_EQ(state_.sample_rate, 24000);
  const Bytes six = frames(kM2, 6);
  call(Bytes(six.begin(), six.begin() + 137));
  expect_frame(2, 4, 20, 8, 576, 24000);
}

// A later Layer I/II frame is reported on its header alone.
TEST_F(Stream, LaterHeaderOnly) {
  call(cat({frames(kA, 2), header4(kA)}));
  call(header4(kA));
  expect_frame(2, 4, 92, 32, 1152, 48000);
  call(cat({junk(10), header4(kA)}));
  expect_frame(3, 14, 92, 32, 1152, 48000);
  // In the last three bytes: not reported.
  call(cat({junk(10), Bytes{0xFF, 0xFD, 0x14}}));
  expect_no_frame(13);
  EXPECT_EQ(state_.frame_count, 3);
  EXPECT_EQ(state_.sample_rate, 48000);
}

TEST_F(Stream, SmallAndNegativeSizes) {
  const Bytes aa4 = cat({frames(kA, 2), header4(kA)});
  for (int following = 0; following < 2; ++following) {
    for (int32_t size = 0; size < 4; ++size) {
      call(Bytes(aa4.begin(), aa4.begin() + size));
      expect_no_frame(size);
      EXPECT_EQ(state_.frame_count, following);
    }
    for (int32_t size : {-1, -100, INT32_MIN}) {
      call_sized({}, size);
      expect_no_frame(size);
      EXPECT_EQ(state_.frame_count, following);
    }
    call(aa4);
    ASSERT_EQ(state_.frame_found, 1);
  }
}

// frame_count past INT32_MAX wraps (two's complement) without undefined
// behaviour, and the state keeps following the stream.
TEST_F(Stream, FrameCountWraps) {
  const Bytes aa4 = cat({frames(kA, 2), header4(kA)});
  call(aa4);
  ASSERT_EQ(state_.frame_count, 1);
  state_.frame_count = INT32_MAX;
  call(aa4);
  EXPECT_EQ(state_.frame_found, 1);
  EXPECT_EQ(state_.frame_count, INT32_MIN);
  call(frame(kS));  // other layer: skipped with the reference
  EXPECT_EQ(state_.frame_found, 0);
  EXPECT_EQ(state_.frame_count, INT32_MIN);
  call(header4(kA));
  EXPECT_EQ(state_.frame_count, INT32_MIN + 1);
  EXPECT_EQ(state_.first_frame.layer, 2);
}

}  // namespace
