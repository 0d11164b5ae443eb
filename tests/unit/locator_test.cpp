// The frame locator, mp3_parser_parse_frame_header: a table of crafted
// buffers, each run through a guard page, with every field of the record
// checked for its state. Expected offsets and lengths are worked out by hand:
//   A  MPEG-1 Layer II, 32 kbit/s, 48000 Hz:  144 * 32000 / 48000 = 96 bytes
//   L1 MPEG-1 Layer I, 32 kbit/s, 44100 Hz:   (384000 / 44100) * 4 = 32 bytes
//   M2 MPEG-2 Layer III, 8 kbit/s, 24000 Hz:  72 * 8000 / 24000 = 24 bytes
//   S  MPEG-1 Layer III, 128 kbit/s, 44100 Hz: 417 bytes
#include <gtest/gtest.h>

#include <functional>

#include "mpaframe.h"
#include "support/guarded_buffer.h"
#include "support/mpeg_bytes.h"
#include "support/records.h"

namespace {

using namespace mpaframe::test;
using Bytes = std::vector<uint8_t>;

const Header kA = make_header(0, 2, 1, 1);
const Header kL1 = make_header(0, 1, 1, 0);
const Header kM2 = make_header(1, 3, 1, 1);
const Header kS = make_header(0, 3, 9, 0);

// Two A frames and the next header: the smallest confirmed buffer.
Bytes pair_plus_4() { return cat({frames(kA, 2), header4(kA)}); }

enum class State { kAccepted, kMoreData, kNothing };

struct Reference {
  bool given;
  int version, layer, sample_rate;
};
const Reference kNoRef = {false, 0, 0, 0};
const Reference kRefA = {true, 0, 2, 48000};
const Reference kRefS = {true, 0, 3, 44100};
const Reference kRefM2 = {true, 1, 3, 24000};
const Reference kRefL1 = {true, 0, 1, 44100};

struct Expect {
  State state;
  int offset;  // accepted / more data; ignored for nothing found
  int length;
  int version, layer, bit_rate, sample_rate, samples_per_frame;
};
Expect nothing() { return {State::kNothing, 0, 0, 0, 0, 0, 0, 0}; }
Expect a_at(State s, int offset) { return {s, offset, 96, 0, 2, 32, 48000, 1152}; }
Expect s_at(State s, int offset) { return {s, offset, 417, 0, 3, 128, 44100, 1152}; }
Expect m2_at(State s, int offset) { return {s, offset, 24, 1, 3, 8, 24000, 576}; }
Expect l1_at(State s, int offset) { return {s, offset, 32, 0, 1, 32, 44100, 384}; }

struct Case {
  const char *name;
  Bytes bytes;
  Reference reference;
  Expect expect;
  // Size passed to the call when not the buffer's own: the result must be
  // decided before the real bytes end, or the guard page faults.
  bool claim = false;
  int32_t claimed_size = 0;
};

void check(const Case &c, const Mp3FrameInfo &info, int32_t size) {
  SCOPED_TRACE(c.name);
  const Expect &e = c.expect;
  if (e.state == State::kNothing) {
    // Fields the format leaves open read zero too.
    mpaframe::test::expect_nothing_found(info, size);
    return;
  }
  EXPECT_EQ(info.reserved_a, 0);
  EXPECT_EQ(info.reserved_b, 0);
  EXPECT_EQ(info.total_frames, 0);
  EXPECT_EQ(info.total_bytes, 0);
  EXPECT_EQ(info.has_xing, 0);
  EXPECT_EQ(info.has_vbri, 0);
  EXPECT_TRUE(mpaframe::test::has_zero_toc(info));
  EXPECT_EQ(info.need_more_data, e.state == State::kMoreData ? 1 : 0);
  EXPECT_EQ(info.frame_offset, e.offset);
  expect_header_fields(
      info, {e.length, e.version, e.layer, e.bit_rate, e.sample_rate, e.samples_per_frame});
}

Mp3FrameInfo run(const Case &c, const GuardedBuffer &buffer, int32_t size) {
  Mp3FrameInfo reference;
  memset(&reference, 0x5A, sizeof reference);  // only three fields may be read
  reference.version = c.reference.version;
  reference.layer = c.reference.layer;
  reference.sample_rate = c.reference.sample_rate;
  const Mp3FrameInfo before = reference;
  const Mp3FrameInfo info =
      mp3_parser_parse_frame_header(buffer.data(), size, c.reference.given ? &reference : nullptr);
  EXPECT_EQ(memcmp(&before, &reference, sizeof reference), 0) << "reference written";
  return info;
}

std::vector<Case> cases() {
  const Bytes A = frame(kA);
  const Bytes AA4 = pair_plus_4();
  std::vector<Case> v;
  auto add = [&v](const char *name, Bytes bytes, Reference ref, Expect e) {
    v.push_back({name, std::move(bytes), ref, e});
  };
  auto add_claimed = [&v](const char *name, Bytes bytes, Reference ref, Expect e, int32_t size) {
    v.push_back({name, std::move(bytes), ref, e, true, size});
  };

  // Sizes 0 to 3 are not scanned: only the header's first bytes exist.
  for (size_t n = 0; n < 4; ++n) {
    static const char *names[] = {"size_0", "size_1", "size_2", "size_3"};
    add(names[n], head(AA4, n), kNoRef, nothing());
  }
  // Negative sizes: nothing may be read, the pointer is the guard page.
  add_claimed("size_minus_1", {}, kNoRef, nothing(), -1);
  add_claimed("size_minus_4", {}, kRefA, nothing(), -4);
  add_claimed("size_int32_min", {}, kNoRef, nothing(), INT32_MIN);
  for (int32_t n = 0; n < 4; ++n) {
    static const char *names[] = {"size_0_empty", "size_1_empty", "size_2_empty", "size_3_empty"};
    add_claimed(names[n], {}, kRefA, nothing(), n);
  }

  // Main paths without a reference.
  add("pair_plus_4", AA4, kNoRef, a_at(State::kAccepted, 0));
  add("exactly_two_frames", frames(kA, 2), kNoRef, a_at(State::kAccepted, 0));
  add("follower_3_bytes_short", head(AA4, 99), kNoRef, a_at(State::kMoreData, 0));
  add("follower_4_bytes_exact", head(AA4, 100), kNoRef, a_at(State::kAccepted, 0));
  add("one_frame_layer2", A, kNoRef, a_at(State::kMoreData, 0));
  add("one_frame_layer1", frame(kL1), kNoRef, l1_at(State::kMoreData, 0));
  add("layer1_pair", cat({frames(kL1, 2), header4(kL1)}), kNoRef, l1_at(State::kAccepted, 0));
  add("junk_byte_in_front", cat({junk(1), AA4}), kNoRef, a_at(State::kAccepted, 1));
  add("junk_20_in_front", cat({junk(20), AA4}), kNoRef, a_at(State::kAccepted, 20));
  add("only_junk", junk(500), kNoRef, nothing());
  add("candidate_at_last_position", cat({junk(7), header4(kA)}), kNoRef, a_at(State::kMoreData, 7));
  add("sync_in_last_3_bytes", cat({junk(7), head(header4(kA), 3)}), kNoRef, nothing());
  add("sync_in_last_3_bytes_ref", cat({junk(7), head(header4(kA), 3)}), kRefA, nothing());

  // A false candidate whose follower would lie beyond the buffer ends the
  // search, although a genuine pair follows inside the buffer.
  add("false_candidate_beyond_end", cat({header4(make_header(0, 2, 14, 1)), junk(40), AA4}), kNoRef,
      {State::kMoreData, 0, 1152, 0, 2, 384, 48000, 1152});

  // M2 frames of 24 bytes need 4 + 17 + 116 = 137 bytes for the tag area.
  add("m2_three_frames_72_bytes", frames(kM2, 3), kNoRef, m2_at(State::kMoreData, 0));
  add("m2_136_bytes", head(frames(kM2, 6), 136), kNoRef, m2_at(State::kMoreData, 0));
  add("m2_137_bytes", head(frames(kM2, 6), 137), kNoRef, m2_at(State::kAccepted, 0));
  add("s_pair", cat({frames(kS, 2), header4(kS)}), kNoRef, s_at(State::kAccepted, 0));
  add("s_mono_136_bytes", head(frame(make_header(0, 3, 9, 0, 0, 3)), 136), kNoRef,
      {State::kMoreData, 0, 417, 0, 3, 128, 44100, 1152});

  // Confirmation at n, else n - 1, else n + 1.
  add("follower_one_byte_early", cat({head(A, 95), AA4}), kNoRef, a_at(State::kAccepted, 0));
  add("follower_one_byte_late", cat({A, junk(1), AA4}), kNoRef, a_at(State::kAccepted, 0));
  // Two bytes off: refused; the rescan from offset 1 finds the next pair.
  add("follower_two_bytes_early", cat({head(A, 94), AA4}), kNoRef, a_at(State::kAccepted, 94));
  add("follower_two_bytes_late", cat({A, junk(2), AA4}), kNoRef, a_at(State::kAccepted, 98));
  // Refused at 0; bytes inside its frame are scanned again.
  add("rescan_inside_refused_frame", cat({header4(kA), junk(6), AA4}), kNoRef,
      a_at(State::kAccepted, 10));
  // Only the first of n, n - 1, n + 1 with a sync word is compared. At n:
  // FF FF (MPEG-1 Layer I) although a matching header starts at n + 1; the
  // scan then accepts that one at 97 (n + 1 + 96 + 4 = 197 bytes).
  add("sync_at_n_wins_over_n_plus_1", cat({A, {0xFF}, A, header4(kA)}), kNoRef,
      a_at(State::kAccepted, 97));
  // No sync at n; at n - 1: FF F3 (MPEG-2 Layer III) although n + 1 matches.
  add("sync_at_n_minus_1_wins_over_n_plus_1", cat({head(A, 95), {0xFF, 0xF3}, A, header4(kA)}),
      kNoRef, a_at(State::kAccepted, 97));
  // The follower's bit rate, padding and mode are not compared.
  add("follower_free_format", cat({A, {0xFF, 0xFD, 0x04, 0x00}}), kNoRef,
      a_at(State::kAccepted, 0));
  add("follower_bad_bit_rate", cat({A, {0xFF, 0xFD, 0xF6, 0xC0}}), kNoRef,
      a_at(State::kAccepted, 0));
  // Follower of another layer: refused; it is then a candidate itself
  // (Layer I at 48000 Hz: 12000 * 32 / 48000 = 8 slots, 32 bytes) and has no
  // follower in the buffer.
  add("follower_layer_1", cat({A, header4(make_header(0, 1, 1, 1))}), kNoRef,
      {State::kMoreData, 96, 32, 0, 1, 32, 48000, 384});
  // Follower at 44100 Hz: refused; the follower itself (104 bytes:
  // 144 * 32000 / 44100 = 104.5) is the next candidate and has no follower.
  add("follower_other_rate", cat({A, header4(make_header(0, 2, 1, 0))}), kNoRef,
      {State::kMoreData, 96, 104, 0, 2, 32, 44100, 1152});
  add("follower_mpeg2", cat({A, header4(make_header(1, 2, 1, 1))}), kNoRef,
      {State::kMoreData, 96, 48, 1, 2, 8, 24000, 1152});

  // With a reference: Layer I/II accepted on the header alone.
  add("ref_header_only", header4(kA), kRefA, a_at(State::kAccepted, 0));
  add("ref_last_4_bytes", cat({junk(9), header4(kA)}), kRefA, a_at(State::kAccepted, 9));
  add("ref_layer1_last_4", cat({junk(3), header4(kL1)}), kRefL1, l1_at(State::kAccepted, 3));
  add("ref_layer1_sync_last_3", cat({junk(3), head(header4(kL1), 3)}), kRefL1, nothing());
  // Layer III needs 4 + side info + 116 bytes from the header start.
  add("ref_s_151_bytes", head(frame(kS), 151), kRefS, s_at(State::kMoreData, 0));
  add("ref_s_152_bytes", head(frame(kS), 152), kRefS, s_at(State::kAccepted, 0));
  add("ref_m2_whole_frames_72", frames(kM2, 3), kRefM2, m2_at(State::kMoreData, 0));
  add("ref_m2_137", head(frames(kM2, 6), 137), kRefM2, m2_at(State::kAccepted, 0));
  add("ref_m2_mono_128", head(frames(make_header(1, 3, 1, 1, 0, 3), 6), 128), kRefM2,
      m2_at(State::kMoreData, 0));
  add("ref_m2_mono_129", head(frames(make_header(1, 3, 1, 1, 0, 3), 6), 129), kRefM2,
      m2_at(State::kAccepted, 0));
  // Disagreeing candidates are skipped; the bit rate is not compared.
  add("ref_other_rate_skipped",
      cat({header4(make_header(0, 3, 9, 1)), junk(10), head(frame(kS), 152)}), kRefS,
      s_at(State::kAccepted, 14));
  add("ref_other_layer_skipped", cat({header4(kA), head(frame(kS), 152)}), kRefS,
      s_at(State::kAccepted, 4));
  add("ref_other_version_skipped", cat({header4(kM2), head(frame(kS), 152)}), kRefS,
      s_at(State::kAccepted, 4));
  add("ref_other_bit_rate_ok", cat({header4(make_header(0, 2, 14, 1)), junk(4)}), kRefA,
      {State::kAccepted, 0, 1152, 0, 2, 384, 48000, 1152});
  add("ref_mismatch_only", cat({header4(make_header(0, 3, 9, 1)), junk(200)}), kRefS, nothing());
  // A refused candidate is not followed by a short one: the other-rate header
  // is skipped before the tag-area test.
  add("ref_other_rate_near_end", cat({junk(5), header4(make_header(0, 3, 9, 1)), junk(10)}), kRefS,
      nothing());

  // Free format is never accepted.
  {
    Header free = kA;
    free.bit_rate_index = 0;
    add("free_format_stream", cat({frame(free, {}, 96), frame(free, {}, 96), header4(free)}),
        kNoRef, nothing());
    add("free_format_stream_ref", cat({frame(free, {}, 96), header4(free)}), kRefA, nothing());
  }
  // Layer code 0 and sampling-rate index 3 are never candidates.
  {
    Bytes b = AA4;
    b[1] = 0xF9;  // layer code 0
    b[97] = 0xF9;
    add("layer_code_0", b, kNoRef, a_at(State::kMoreData, 192));
    Bytes c = AA4;
    c[2] = 0x1C;  // sampling-rate index 3
    add("reserved_rate_first", c, kNoRef, a_at(State::kAccepted, 96));
  }
  // The reserved version code is a candidate like MPEG-2, and an MPEG-2
  // follower confirms it (both decode to version index 1).
  {
    Header reserved = make_header(1, 2, 1, 1);
    reserved.version_code = mpaframe::test::kCodeReserved;
    add("reserved_version_pair", cat({frames(reserved, 2), header4(reserved)}), kNoRef,
        {State::kAccepted, 0, 48, 1, 2, 8, 24000, 1152});
    add("reserved_confirmed_by_mpeg2", cat({frame(reserved), header4(make_header(1, 2, 1, 1))}),
        kNoRef, {State::kAccepted, 0, 48, 1, 2, 8, 24000, 1152});
    add("reserved_with_mpeg2_ref", header4(reserved), {true, 1, 2, 24000},
        {State::kAccepted, 0, 48, 1, 2, 8, 24000, 1152});
  }
  // MPEG-2.5 Layer I: column 3, 384 samples, 12000 * 32 / 11025 = 34 slots.
  {
    const Header h = make_header(2, 1, 1, 0);
    add("mpeg25_layer1_pair", cat({frames(h, 2), header4(h)}), kNoRef,
        {State::kAccepted, 0, 136, 2, 1, 32, 11025, 384});
  }

  // Large claimed sizes over a small real buffer: decided before its end.
  add_claimed("int32_max_pair", AA4, kNoRef, a_at(State::kAccepted, 0), INT32_MAX);
  add_claimed("int32_max_ref_header", header4(kA), kRefA, a_at(State::kAccepted, 0), INT32_MAX);
  add_claimed("int32_max_ref_s", head(frame(kS), 152), kRefS, s_at(State::kAccepted, 0), INT32_MAX);
  add_claimed("int32_max_minus_1_pair", cat({junk(3), AA4}), kNoRef, a_at(State::kAccepted, 3),
              INT32_MAX - 1);
  add_claimed("large_pair", AA4, kNoRef, a_at(State::kAccepted, 0), 1 << 30);
  return v;
}

TEST(Locator, Cases) {
  for (const Case &c : cases()) {
    for (GuardedBuffer::Guard guard :
         {GuardedBuffer::Guard::kAfter, GuardedBuffer::Guard::kBefore}) {
      const GuardedBuffer buffer(c.bytes, guard);
      const int32_t size = c.claim ? c.claimed_size : buffer.size();
      check(c, run(c, buffer, size), size);
    }
  }
}

// The follower agrees in version when its code decodes to the candidate's
// version index: the same code, or the reserved code and MPEG-2's, which
// both read as MPEG-2. Codes 0 and 3 differ in both bits as 1 and 2 do, but
// are MPEG-2.5 and MPEG-1. A refused candidate leaves its follower as the
// next candidate, which has no follower of its own in the buffer.
TEST(Locator, FollowerVersionCodes) {
  // Rows: the candidate's code, columns: the follower's (0 MPEG-2.5,
  // 1 reserved, 2 MPEG-2, 3 MPEG-1).
  static const bool kAgrees[4][4] = {{true, false, false, false},
                                     {false, true, true, false},
                                     {false, true, true, false},
                                     {false, false, false, true}};
  for (int candidate = 0; candidate < 4; ++candidate) {
    for (int follower = 0; follower < 4; ++follower) {
      SCOPED_TRACE(testing::Message() << "candidate " << candidate << " follower " << follower);
      const Header first = header_of_code(candidate, 2, 1, 1);
      const Header next = header_of_code(follower, 2, 1, 1);
      const GuardedBuffer buffer(cat({frame(first), header4(next)}));
      const Mp3FrameInfo info =
          mp3_parser_parse_frame_header(buffer.data(), buffer.size(), nullptr);
      const bool agrees = kAgrees[candidate][follower];
      EXPECT_EQ(info.need_more_data, agrees ? 0 : 1);
      EXPECT_EQ(info.frame_offset, agrees ? 0 : frame_bytes(first));
      EXPECT_EQ(info.version, agrees ? first.version_index() : next.version_index());
    }
  }
}

// A tag frame is accepted without a follower, wherever it starts.
TEST(Locator, TagFrameNeedsNoFollower) {
  mpaframe::test::Tag tag;
  tag.id = "Info";
  tag.flags = 1;
  tag.frames = 3;
  const Bytes bytes = cat({junk(33), frame(kS, tag)});
  const GuardedBuffer buffer(bytes);
  const Mp3FrameInfo info = mp3_parser_parse_frame_header(buffer.data(), buffer.size(), nullptr);
  EXPECT_EQ(info.need_more_data, 0);
  EXPECT_EQ(info.frame_offset, 33);
  EXPECT_EQ(info.frame_length, 417);
  EXPECT_EQ(info.has_xing, 1);
  EXPECT_EQ(info.total_frames, 3);
  // Cut inside the tag area: more data, and none of the tag is reported.
  const GuardedBuffer cut(head(bytes, 33 + 151));
  const Mp3FrameInfo more = mp3_parser_parse_frame_header(cut.data(), cut.size(), nullptr);
  EXPECT_EQ(more.need_more_data, 1);
  EXPECT_EQ(more.frame_offset, 33);
  EXPECT_EQ(more.has_xing, 0);
  EXPECT_EQ(more.total_frames, 0);
}

}  // namespace
