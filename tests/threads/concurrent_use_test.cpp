// The locator and the stream parser called from many threads at once over
// the same read-only buffers (and the library's read-only tables), each thread
// with its own records and state. Every thread's results must equal those of
// a single-threaded run. Built under ThreadSanitizer by the tsan stage, where
// any shared write inside the library is reported as a race.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adversarial.h"
#include "at_once.h"
#include "mpaframe.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kThreads = 8;
constexpr int kRounds = 2;
constexpr size_t kWindow = 1500;
constexpr size_t kProbeStride = 997;  // offsets of the extra unanchored searches

Bytes read_fixture(const char *name) {
  std::ifstream in(std::string(MPAFRAME_SOURCE_DIR) + "/tests/fixtures/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Everything one pass over a buffer reports, in call order.
struct Trace {
  std::vector<Mp3FrameInfo> records;
  std::vector<Mp3ParserState> states;
  std::vector<int32_t> values;
};

bool same_bytes(const void *a, const void *b, size_t n) { return memcmp(a, b, n) == 0; }

bool operator==(const Trace &a, const Trace &b) {
  if (a.records.size() != b.records.size() || a.states.size() != b.states.size() ||
      a.values != b.values) {
    return false;
  }
  return same_bytes(a.records.data(), b.records.data(), a.records.size() * sizeof(Mp3FrameInfo)) &&
         same_bytes(a.states.data(), b.states.data(), a.states.size() * sizeof(Mp3ParserState));
}

// The frame locator as a host uses it: the first frame without a reference,
// then frame after frame with it; plus searches without a reference from
// scattered offsets, the header check and the ID3v2 size.
void walk_locator(const Bytes &buffer, Trace *trace) {
  const int32_t size = static_cast<int32_t>(buffer.size());
  const Mp3FrameInfo first = mp3_parser_parse_frame_header(buffer.data(), size, nullptr);
  trace->records.push_back(first);
  if (first.need_more_data == 0 && first.frame_offset < size) {
    int32_t position = first.frame_offset + first.frame_length;
    while (position < size) {
      const Mp3FrameInfo next =
          mp3_parser_parse_frame_header(buffer.data() + position, size - position, &first);
      trace->records.push_back(next);
      if (next.need_more_data != 0 || next.frame_offset >= size - position) break;
      position += next.frame_offset + next.frame_length;
      if (position + 3 < size) {
        trace->values.push_back(mp3_check_next_frame_header(buffer.data() + position, first.version,
                                                            first.layer, first.sample_rate));
      }
    }
  }
  for (size_t offset = 0; offset < buffer.size(); offset += kProbeStride) {
    trace->records.push_back(mp3_parser_parse_frame_header(
        buffer.data() + offset, static_cast<int32_t>(buffer.size() - offset), nullptr));
  }
  if (buffer.size() >= 10) trace->values.push_back(mp3_parser_get_id3_v2_size(buffer.data()));
}

// The stream parser over windows of kWindow bytes from the read position.
void walk_stream(const Bytes &buffer, Trace *trace) {
  Mp3ParserState state;
  memset(&state, 0, sizeof state);
  Mp3ParserFileHeader(&state, buffer.data(), 0);
  size_t position = 0;
  while (position < buffer.size()) {
    const size_t left = buffer.size() - position;
    const size_t window = left < kWindow ? left : kWindow;
    Mp3ParserFrame(&state, buffer.data() + position, static_cast<int32_t>(window));
    trace->states.push_back(state);
    if (state.frame_found) {
      position += size_t(state.payload_offset) + size_t(state.payload_length);
    } else if (state.payload_offset == static_cast<int32_t>(window) && window > 3) {
      position += window - 3;
    } else {
      break;  // more data needed at the end of the stream
    }
  }
}

Trace run(const Bytes &buffer) {
  Trace trace;
  walk_locator(buffer, &trace);
  walk_stream(buffer, &trace);
  return trace;
}

class ConcurrentUse : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : {"l3-cbr-48000-stereo.mp3", "l2-twolame-48000.mp2",
                             "l1-mpeg1-44100.mp1", "l3-cbr-8000-mono.mp3", "l3-vbr-xing-44100.mp3",
                             "l3-vbri-44100.mp3", "tag-id3v23.mp3", "junk-front-between.mp3"}) {
      buffers_.push_back(read_fixture(name));
      ASSERT_FALSE(buffers_.back().empty()) << "cannot read " << name;
    }
    for (const auto &pattern : mpaframe::test::patterns()) {
      buffers_.push_back(mpaframe::test::fill(pattern, 16384));
    }
    for (const Bytes &buffer : buffers_) expected_.push_back(run(buffer));
  }

  std::vector<Bytes> buffers_;
  std::vector<Trace> expected_;
};

TEST_F(ConcurrentUse, EveryThreadSeesTheSingleThreadedResults) {
  mpaframe::test::expect_same_at_once(kThreads, kRounds, expected_,
                                      [this](int, size_t buffer) { return run(buffers_[buffer]); });
}

// The single-threaded run itself must have found frames, or the comparison
// above would be between empty traces.
TEST_F(ConcurrentUse, TheReferenceRunFindsFrames) {
  for (size_t i = 0; i < 5; i++) {
    int32_t frames = 0;
    for (const Mp3ParserState &state : expected_[i].states) frames += state.frame_found;
    EXPECT_GT(frames, 10) << "buffer " << i;
  }
}

}  // namespace
