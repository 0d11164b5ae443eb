// The locator and the stream parser at the top of the size range: buffers of
// 2^31 - 1 bytes whose last byte sits right before an inaccessible page, with
// frames, a Xing tag and cut-off candidates in their last few hundred bytes.
// Offsets near 2^31 must not overflow, and nothing past the buffer may be read
// (that would fault on the guard page). Outcomes are checked twice: against
// offsets worked out by hand, and field for field against the plain model.
//
// The mapping costs address space only (zero pages, MAP_NORESERVE); each scan
// reads 2 GiB of zero pages, a fraction of a second. The tests skip where 2 GiB
// of address space cannot be reserved (32-bit hosts).
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "compare.h"
#include "model.h"
#include "mpaframe.h"
#include "support/guarded_buffer.h"
#include "support/mpeg_bytes.h"
#include "support/records.h"

namespace {

using namespace mpaframe::test;
namespace model = mpaframe::model;
using Bytes = std::vector<uint8_t>;

// MPEG-1 Layer II 32 kbit/s 48000 Hz: 96 bytes.
const Header kA = make_header(0, 2, 1, 1);
// MPEG-1 Layer III 128 kbit/s 44100 Hz, two channels: 417 bytes, tag at +36.
const Header kS = make_header(0, 3, 9, 0);

// Two A frames and the next header: the smallest confirmed buffer.
Bytes pair_plus_4() { return cat({frames(kA, 2), header4(kA)}); }

class HugeBuffer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (sizeof(void *) < 8) return;
    buffer_ =
        new GuardedBuffer(static_cast<size_t>(INT32_MAX), GuardedBuffer::Guard::kAfter, false);
    if (!buffer_->valid()) {
      delete buffer_;
      buffer_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete buffer_;
    buffer_ = nullptr;
  }
  void SetUp() override {
    if (buffer_ == nullptr) GTEST_SKIP() << "needs 2 GiB of address space (64-bit, overcommit)";
  }
  // Puts tail at the very end of the 2^31 - 1 bytes, clearing the previous
  // one, so that every byte in front of it is zero. The big buffer stays
  // writable so the tail can change; the guard page behind it still catches
  // any over-read.
  static void place_tail(const Bytes &tail) {
    uint8_t *end = buffer_->writable() + INT32_MAX;
    memset(end - last_tail_, 0, last_tail_);
    memcpy(end - tail.size(), tail.data(), tail.size());
    last_tail_ = tail.size();
  }
  // Places tail and scans all 2^31 - 1 bytes.
  static Mp3FrameInfo locate_with_tail(const Bytes &tail, const Mp3FrameInfo *ref) {
    place_tail(tail);
    return mp3_parser_parse_frame_header(buffer_->data(), INT32_MAX, ref);
  }
  static GuardedBuffer *buffer_;
  static size_t last_tail_;
};
GuardedBuffer *HugeBuffer::buffer_ = nullptr;
size_t HugeBuffer::last_tail_ = 0;

TEST_F(HugeBuffer, OffsetsNearTheTop) {
  const int32_t top = INT32_MAX;
  const Mp3FrameInfo ref_a = reference_record(0, 2, 48000);
  const Mp3FrameInfo ref_s = reference_record(0, 3, 44100);

  Mp3FrameInfo info = locate_with_tail(junk(64), nullptr);
  expect_nothing_found(info, top);

  // A lone frame 50 bytes from the end: p + 96 + 4 passes 2^31.
  info = locate_with_tail(head(frame(kA), 50), nullptr);
  EXPECT_EQ(info.need_more_data, 1);
  EXPECT_EQ(info.frame_offset, top - 50);
  EXPECT_EQ(info.frame_length, 96);

  info = locate_with_tail(pair_plus_4(), nullptr);
  EXPECT_EQ(info.need_more_data, 0);
  EXPECT_EQ(info.frame_offset, top - 196);

  info = locate_with_tail(header4(kA), &ref_a);
  EXPECT_EQ(info.need_more_data, 0);
  EXPECT_EQ(info.frame_offset, top - 4);

  info = locate_with_tail(head(frame(kS), 151), &ref_s);
  EXPECT_EQ(info.need_more_data, 1);
  EXPECT_EQ(info.frame_offset, top - 151);

  info = locate_with_tail(head(frame(kS), 152), &ref_s);
  EXPECT_EQ(info.need_more_data, 0);
  EXPECT_EQ(info.frame_offset, top - 152);

  // The sync word in the last three bytes is never examined.
  info = locate_with_tail(head(header4(kA), 3), &ref_a);
  EXPECT_EQ(info.need_more_data, 0);
  EXPECT_EQ(info.frame_offset, top);

  // The stream parser over the same bytes.
  Mp3ParserState state;
  memset(&state, 0, sizeof state);
  Mp3ParserFileHeader(&state, nullptr, 0);
  locate_with_tail(pair_plus_4(), nullptr);
  Mp3ParserFrame(&state, buffer_->data(), top);
  EXPECT_EQ(state.frame_found, 1);
  EXPECT_EQ(state.payload_offset, top - 196 + 4);
  EXPECT_EQ(state.payload_length, 92);
  locate_with_tail(junk(8), nullptr);
  Mp3ParserFrame(&state, buffer_->data(), top);
  EXPECT_EQ(state.frame_found, 0);
  EXPECT_EQ(state.payload_offset, top);
}

// A Layer III frame cut to 4 + side information + 116 bytes, with a Xing
// tag (frames, bytes and a table of contents) filling its tag area.
Bytes xing_frame_area() {
  Tag tag;
  tag.id = "Xing";
  tag.flags = 7;
  tag.frames = 42;
  tag.bytes = 16;
  for (size_t i = 0; i < tag.toc.size(); i++) tag.toc[i] = static_cast<uint8_t>(i);
  Bytes f = zeroed_frame(kS);
  write_tag(&f[4 + static_cast<size_t>(side_info_bytes(kS))], tag);
  return head(f, 36 + 116);
}

struct ModelCase {
  const char *name;
  Bytes tail;  // placed so that it ends at the buffer's last byte
};

// A run of zeros holds no candidate, so the model runs on the last kTail bytes
// alone and its offsets are moved by where they begin; the library scans the
// whole buffer. The comparison aborts, printing both records, on a difference.
TEST_F(HugeBuffer, AgreesWithTheModel) {
  constexpr int32_t kSize = INT32_MAX;
  constexpr int32_t kTail = 65536;
  const ModelCase cases[] = {
      {"layer II pair and a header at the end", cat({repeat(zeroed_frame(kA), 2), header4(kA)})},
      {"layer II frame, follower cut short", cat({zeroed_frame(kA), head(header4(kA), 3)})},
      {"layer III header as the last 4 bytes", header4(kS)},
      {"xing tag filling the last 152 bytes", xing_frame_area()},
      {"xing tag area one byte short", head(xing_frame_area(), 151)},
      {"sync in the last two bytes", head(header4(kS), 2)},
      {"0xFF as the last byte", head(header4(kS), 1)},
  };
  const uint8_t *buffer = buffer_->data();
  const uint8_t *tail = buffer + (kSize - kTail);
  for (const ModelCase &c : cases) {
    SCOPED_TRACE(c.name);
    place_tail(c.tail);
    const Mp3FrameInfo library = mp3_parser_parse_frame_header(buffer, kSize, nullptr);
    Mp3FrameInfo model = model::parse_frame_header(tail, kTail, nullptr);
    model.frame_offset += kSize - kTail;
    model::expect_same_record(library, model, kSize, c.name);

    Mp3ParserState library_state = {};
    Mp3ParserState model_state = {};
    Mp3ParserFileHeader(&library_state, nullptr, 0);
    model::parser_file_header(&model_state);
    Mp3ParserFrame(&library_state, buffer, kSize);
    model::parser_frame(&model_state, tail, kTail);
    if (model_state.frame_found) model_state.payload_offset += kSize - kTail;
    if (model_state.payload_offset == kTail) model_state.payload_offset = kSize;
    model_state.first_frame.frame_offset += kSize - kTail;
    model::expect_same_state(library_state, model_state, kSize, c.name);
  }
}

}  // namespace
