// The frame locator: find, check and describe the first acceptable frame in a
// buffer, trusting nothing (a candidate is confirmed by the header one frame
// further on, or by a VBR tag) or following a stream (a candidate must agree
// with the reference in version, layer and sampling rate).
//
// Every bound is checked as a difference against size, never as a sum, so no
// offset arithmetic can overflow for any size up to 2^31 - 1; no byte at or
// beyond buffer + size is read.
//
// The search is one pass over the sync words (for_each_sync), each candidate
// decided by a flat sequence of tests that are cheap when they refuse it:
// the memo of the last acceptable header or the table entry, the tag id (its
// four bytes in one word, for every layer: others point at their own
// header), the follower; near the end of the buffer, the bounds of the tag
// area and of the frame first. What is rare (a tag id, a candidate near the
// end, an outcome) is out of line, so that the values the loop keeps from
// one candidate to the next stay in registers. A refused candidate's next
// scan starts at its offset + 1, which is the next sync lane of the same
// block. Where one header repeats, whole groups of its candidates are
// refused from their lanes together, by the same two tests (below, "Dense
// candidates refused in bulk").
#include <string.h>

#include "header_decoding.h"
#include "sync_search.h"

namespace mpaframe {
namespace {

inline void describe(const HeaderEntry &entry, int32_t length, int32_t offset, Mp3FrameInfo *info) {
  info->frame_length = length;
  info->frame_offset = offset;
  info->bit_rate = entry.bit_rate;
  info->sample_rate = key_sample_rate(entry.key);
  info->samples_per_frame = entry.samples_per_frame;
  info->layer = key_layer(entry.key);
  info->version = key_version(entry.key);
}

// Whether the header at next (its sync word found) agrees with the acceptable
// candidate whose header word is given in version index, layer and sampling
// rate, the test of next_header_disagrees made on the bits themselves, with
// no lookup: the layers agree when the layer codes (b1 bits 2-1) do; with
// the version index agreeing, the sampling rates agree when the indices (b2
// bits 3-2) do, as each column of the rate table holds distinct rates; and
// the version indices agree when the codes (b1 bits 4-3) do, or when they
// are 1 and 2, the reserved code that reads as MPEG-2 and MPEG-2's own:
// codes that differ in both bits are 1 and 2 exactly when the candidate's
// code plus 1 has bit 1 set.
inline bool agrees(const uint8_t *next, uint32_t word) {
  const uint32_t b1_differs = next[1] ^ ((word >> 8) & 0xFF);
  const uint32_t b2_differs = next[2] ^ ((word >> 16) & 0xFF);
  if (((b1_differs & 0x06) | (b2_differs & 0x0C)) != 0) return false;
  const uint32_t versions_differ = b1_differs & 0x18;
  return versions_differ == 0 || (versions_differ == 0x18 && (((word >> 11) + 1) & 2) != 0);
}

// The header one frame on confirms the candidate whose header word is given.
// It may sit one byte early or late; only the first of n, n - 1, n + 1 with a
// sync word is compared. The caller has checked that n + 4 bytes are in the
// buffer (and n - 1 is inside the candidate).
inline bool confirmed(const uint8_t *next, uint32_t word) {
  if (!has_sync(next)) {
    if (has_sync(next - 1)) {
      --next;
    } else if (has_sync(next + 1)) {
      ++next;
    } else {
      return false;
    }
  }
  return agrees(next, word);
}

// Whether any of n - 1, n, n + 1 holds 0xFF, as a follower's sync word needs:
// the three bytes in one load (n - 1 to n + 2, inside the buffer where
// confirmed may read), tested together as candidate_lanes tests its lanes
// (1 added to a byte's low 7 bits carries into bit 7 only when they are all
// set), so that the usual refusal is one branch, not three.
inline bool may_have_follower(const uint8_t *next) {
  const uint32_t around = header_word(next - 1) & 0x00FFFFFFu;
  return (((around & 0x007F7F7Fu) + 0x00010101u) & around & 0x00808080u) != 0;
}

// The last acceptable header word seen and what it decides, held by value in
// the search so that it stays in registers from one candidate to the next:
// where headers repeat (a buffer dense with one header) a candidate costs one
// comparison before its tag and follower tests, and neither the table nor
// its key is read. Only acceptable words are kept, so a hit needs no key
// test; b0 of a kept word is 0xFF, so the initial word 0 is never hit.
// The two offsets are pointer-wide, as they are only ever added to the
// candidate's address, and the word sits between them: side by side, GCC
// packs them into one vector register where the visitor is copied, and then
// takes them apart again for every candidate.
struct Memo {
  intptr_t length = 0;  // frame length, padding included
  uint32_t word = 0;
  intptr_t tag_offset = 0;  // from the first header byte; 0 for Layers I and II
};

// Looks the word up and keeps it when its header is acceptable; false when it
// is not (the memo is then left as it was).
inline bool remember(uint32_t word, Memo *memo) {
  const HeaderEntry &entry = word_entry(word);
  if (entry.key == kNotAcceptable) return false;
  memo->word = word;
  memo->length = entry_frame_length(entry, word);
  memo->tag_offset = entry.tag_offset[word_is_mono(word)];
  return true;
}

// The tag reader's verdict on a candidate whose tag id test passed.
inline bool read_tag(const uint8_t *buffer, int32_t size, int32_t p, Mp3FrameInfo *info) {
  const uint8_t b1 = buffer[p + 1];
  return read_vbr_tag(buffer, size, p, header_version(b1), header_channels(buffer[p + 3]), info) !=
         VbrTag::kNone;
}

// Fills info for the candidate at p (accepted, or more data needed); true.
// Out of line: once per search.
__attribute__((noinline)) bool report(const uint8_t *buffer, int32_t p, int32_t need_more_data,
                                      Mp3FrameInfo *info) {
  const uint32_t word = header_word(buffer + p);
  describe(word_entry(word), entry_frame_length(word_entry(word), word), p, info);
  info->need_more_data = need_more_data;
  return true;
}

// The two decisions the far search takes out of line, each complete: the
// candidate at header is accepted, and info filled, or it is refused and
// nothing is left to do for it. The loop then needs none of its values
// after the call, and keeps only its own across it.
__attribute__((noinline)) bool accepted_by_tag(const uint8_t *buffer, int32_t size,
                                               const uint8_t *header, Mp3FrameInfo *info) {
  const int32_t p = static_cast<int32_t>(header - buffer);
  return read_tag(buffer, size, p, info) && report(buffer, p, 0, info);
}
__attribute__((noinline)) bool accepted_by_follower(const uint8_t *buffer, const uint8_t *header,
                                                    const uint8_t *next, uint32_t word,
                                                    Mp3FrameInfo *info) {
  return confirmed(next, word) && report(buffer, static_cast<int32_t>(header - buffer), 0, info);
}

// Whether the four bytes at the candidate's tag place begin a tag that the
// reader reads (then info holds it). A Layer I or II header has tag place 0,
// its own first byte 0xFF, which begins no id: one test for every layer.
inline bool has_tag(const uint8_t *buffer, int32_t size, int32_t p, const Memo &memo,
                    Mp3FrameInfo *info) {
  return has_vbr_tag_id(buffer + p + memo.tag_offset) && read_tag(buffer, size, p, info);
}

// A candidate that begins before far_end (kFarFromEnd bytes before the end)
// has its tag area and its follower inside the buffer, so the search leaves
// out the two bound tests for it.
constexpr int32_t kFarFromEnd = kMaxFrameLength + kHeaderSize;
static_assert(kFarFromEnd >= kMaxLayer3TagNeed, "the tag area fits too");
inline const uint8_t *far_end(const uint8_t *buffer, int32_t size) {
  return size >= kFarFromEnd ? buffer + (size - kFarFromEnd + 1) : buffer;
}

// Without a reference, near the buffer's end: the tests of Unconfirmed with
// the bounds of the end, where a candidate whose tag area or follower lies
// beyond it needs more data. Out of line, and given the memo by value, so
// that the search's own memo never has its address taken.
__attribute__((noinline)) bool decide_near(const uint8_t *buffer, int32_t size, int32_t p,
                                           Memo memo, Mp3FrameInfo *info) {
  const uint32_t word = memo.word;
  if (size - p < word_entry(word).tag_need[word_is_mono(word)]) return report(buffer, p, 1, info);
  if (has_tag(buffer, size, p, memo, info)) return report(buffer, p, 0, info);
  if (memo.length > size - kHeaderSize - p) return report(buffer, p, 1, info);
  if (!confirmed(buffer + p + memo.length, word)) return false;
  return report(buffer, p, 0, info);
}

// ---- Dense candidates refused in bulk --------------------------------------
//
// Where one header repeats, a group's candidates after its first carry the
// first one's word, and the one-by-one visit of such a far candidate at p
// (memo hit: frame length L and tag offset t of the memo) refuses it unless
//   (a) has_vbr_tag_id(p + t): the four bytes at p + t are "Xing", "Info" or
//       "VBRI", whose first bytes 0x58, 0x49, 0x56 all have bits 7-6 01;
//   (b) may_have_follower(p + L): one of p + L - 1, p + L, p + L + 1 is 0xFF.
// Nothing else of the candidate is read before those two tests refuse it.
// So a sync word whose byte at p + t has bits 7-6 other than 01 and none of
// whose three follower bytes is 0xFF is refused, as the visit would refuse
// it, when its header decides the same L and t as the memo and is
// acceptable: b1 and b2 as the memo's (b1 bits 4-1, the version and layer
// codes, and b2 bits 7-1, the bit-rate and sampling-rate indices and the
// padding bit, pick the table entry and its length; the other bits of b1 and
// b2 are compared too, which only leaves more to the visit) and b3 bits 7-6
// as the memo's (the single-channel test, which picks the tag place). Every
// other sync word is left to the visit, which decides it as before; a
// refused candidate's memo update is only skipped, which changes no result.

// Bit 7 of each lane set where the lane of x is not zero; bits 0-6 are not
// meaningful. (x & 0x7F) + 0x7F stays within the lane, and carries into bit 7
// exactly when a low bit is set.
inline Word lanes_not_zero(Word x) {
  const Word low7 = kEveryLane * 0x7F;
  return ((x & low7) + low7) | x;
}

// Bit 7 of each lane set where the lane of x is 0xFF; bits 0-6 are not
// meaningful: 1 added to the low 7 bits carries into bit 7 only when they are
// all set.
inline Word ff_lanes(Word x) { return ((x & (kEveryLane * 0x7F)) + kEveryLane) & x; }

// What a group's lanes are compared with, from the memo.
struct DenseFields {
  Word b1;  // b1 in each lane
  Word b2;  // b2 in each lane
  Word b3;  // b3 bits 7-6 in each lane
  intptr_t length;
  intptr_t tag_offset;
};

// 0x80 in each lane of the block at p that begins a sync word (b0 0xFF, b1
// bits 7-5 set) which the visit must still look at: its fields differ from
// the memo's, or its tag place may begin an id, or a follower byte is 0xFF.
// Reads p[0, kLanes + 2], p[t, t + kLanes - 1] and p[L - 1, L + kLanes].
inline Word lanes_to_visit(const uint8_t *p, const DenseFields &memo) {
  const Word b0 = load_lanes(p);
  const Word b1 = load_lanes(p + 1);
  const Word ones = b0 & (b1 | (kEveryLane * 0x1F));
  const Word sync = ((ones & (kEveryLane * 0x7F)) + kEveryLane) & ones;
  const Word fields = (b1 ^ memo.b1) | (load_lanes(p + 2) ^ memo.b2) |
                      ((load_lanes(p + 3) & (kEveryLane * 0xC0)) ^ memo.b3);
  // Bit 7 set where the byte at the tag place has bits 7-6 01.
  const Word tag = load_lanes(p + memo.tag_offset);
  const Word may_be_id = (tag << 1) & ~tag;
  const uint8_t *next = p + memo.length;
  const Word follower_ff =
      ff_lanes(load_lanes(next - 1)) | ff_lanes(load_lanes(next)) | ff_lanes(load_lanes(next + 1));
  return sync & (lanes_not_zero(fields) | may_be_id | follower_ff) & (kEveryLane * 0x80);
}

// The group's position bits of lanes_to_visit. Their lanes are first only
// gathered by OR, as in a dense run of refused candidates none is left.
inline Word dense_group_bits(const uint8_t *group, const DenseFields &memo) {
  Word any = 0;
  for (ptrdiff_t block = 0; block < kGroupBlocks; ++block)
    any |= lanes_to_visit(group + block * kLanes, memo);
  if (any == 0) return 0;
  Word bits = 0;
  for (ptrdiff_t block = 0; block < kGroupBlocks; ++block)
    bits |= lane_bits(lanes_to_visit(group + block * kLanes, memo)) << (block * kLanes);
  return bits;
}

// The groups from *group on, each refused in bulk while none of its
// candidates is left and the next one ends at most at end_limit: the bits
// left in the last group looked at, *group, after its position after_first
// (the first group's first candidate has been visited). Out of line, as
// group_bits.
__attribute__((noinline)) Word dense_run(const uint8_t **group, DenseFields memo,
                                         const uint8_t *end_limit, uintptr_t after_first) {
  const uint8_t *at = *group;
  const uint8_t *last_start = end_limit - kGroup;  // at or after *group
  Word bits = dense_group_bits(at, memo) & ~((Word{2} << after_first) - 1);
  while (bits == 0 && at + kGroup <= last_start) {
    at += kGroup;
    bits = dense_group_bits(at, memo);
  }
  *group = at;
  return bits;
}

// One past the last byte of the 4 KiB page of the byte at address p.
inline uintptr_t page_end(uintptr_t p) { return (p | (kSafePage - 1)) + 1; }

// Whether the group at group, whose first candidate first was refused by a
// memo hit, may be refused in bulk, and is worth it (its second candidate,
// second, repeats the first's word): then the furthest end (group + kGroup)
// that the groups from it on may have, else null. Every position P must
// have its tag area and its follower header in the buffer (P + tag need and
// P + L + 4 at most size): then decide_near, near the end, takes the same
// two tests as the far search, the tag id and then the follower, which is
// refused where none of its three bytes is 0xFF; and the bulk reads (up to
// P + L + 1 and P + t + 3) stay inside. And each range of the groups' reads
// must lie in one page with what the first candidate's visit has read (its
// header, its tag place, its follower bytes), as a block's loads stay in the
// page of its first byte. Each range runs on from group to group, so it
// holds the first group's.
inline const uint8_t *dense_end_limit(const uint8_t *buffer, int32_t size, const uint8_t *group,
                                      const uint8_t *first, const uint8_t *second,
                                      const Memo &memo) {
  const uint32_t word = memo.word;
  if (header_word(first) != word || header_word(second) != word) return nullptr;
  const int32_t tag_need = word_entry(word).tag_need[word_is_mono(word)];
  const int32_t frame_need = static_cast<int32_t>(memo.length) + kHeaderSize;
  const int32_t need = tag_need > frame_need ? tag_need : frame_need;
  if (size < need) return nullptr;
  // The last reads, end + 2, end - 1 + t and end + L, each below its page's
  // end, and the last position, end - 1, at most size - need.
  const uintptr_t at = reinterpret_cast<uintptr_t>(group);
  const uintptr_t tag_offset = static_cast<uintptr_t>(memo.tag_offset);
  const uintptr_t length = static_cast<uintptr_t>(memo.length);
  const uintptr_t header_limit = page_end(at) - 3;
  const uintptr_t tag_limit = page_end(at + tag_offset) - tag_offset;
  const uintptr_t follower_limit = page_end(at + length - 1) - 1 - length;
  uintptr_t limit = reinterpret_cast<uintptr_t>(buffer + (size - need + 1));
  limit = header_limit < limit ? header_limit : limit;
  limit = tag_limit < limit ? tag_limit : limit;
  limit = follower_limit < limit ? follower_limit : limit;
  if (limit < at || limit - at < static_cast<uintptr_t>(kGroup)) return nullptr;
  return group + (limit - at);
}

// Without a reference: an acceptable candidate needs a tag or a follower.
// The tests in the order that refuses the common candidate soonest: the
// memo (a repeated word is known acceptable), then the tag id, then the
// follower's first byte, which is 0xFF only for a real follower. Every load
// is at the candidate's address plus an offset the memo holds pointer-wide,
// so that none needs its offset widened first.
struct Unconfirmed {
  const uint8_t *buffer;
  int32_t size;
  const uint8_t *far;  // far_end(buffer, size)
  Mp3FrameInfo *info;
  Memo memo;

  bool operator()(const uint8_t *header) {
    const uint32_t word = header_word(header);
    if (word != memo.word && !remember(word, &memo)) return false;
    if (__builtin_expect(header >= far, 0))
      return decide_near(buffer, size, static_cast<int32_t>(header - buffer), memo, info);
    if (__builtin_expect(has_vbr_tag_id(header + memo.tag_offset), 0) &&
        accepted_by_tag(buffer, size, header, info))
      return true;
    const uint8_t *next = header + memo.length;
    return may_have_follower(next) && accepted_by_follower(buffer, header, next, word, info);
  }
};

// The positions of the group after first, its first candidate (refused),
// less the candidates refused in bulk where they repeat its header, and of
// the groups after it while every candidate of them is refused so.
inline Word bits_after(Unconfirmed &visit, const uint8_t **group, const uint8_t *first,
                       Word first_lanes) {
  const Memo &memo = visit.memo;
  const Word rest = first_lanes & (first_lanes - 1);
  const uint8_t *second = *group + (first_bit(rest) >> 3);
  const uint8_t *end_limit = dense_end_limit(visit.buffer, visit.size, *group, first, second, memo);
  if (end_limit == nullptr) return plain_bits_after(*group, first_lanes);
  const uint32_t word = memo.word;
  const DenseFields fields{kEveryLane * ((word >> 8) & 0xFF), kEveryLane * ((word >> 16) & 0xFF),
                           kEveryLane * ((word >> 24) & 0xC0), memo.length, memo.tag_offset};
  return dense_run(group, fields, end_limit, static_cast<uintptr_t>(first - *group));
}

// With a reference: a candidate that agrees is accepted once its tag area is
// in the buffer.
struct Following {
  const uint8_t *buffer;
  int32_t size;
  uint32_t wanted;
  Mp3FrameInfo *info;
  Memo memo;

  bool operator()(const uint8_t *header) {
    const uint32_t word = header_word(header);
    if (word != memo.word && !remember(word, &memo)) return false;
    const HeaderEntry &entry = word_entry(word);
    if (entry.key != wanted) return false;
    const int32_t p = static_cast<int32_t>(header - buffer);
    if (size - p < entry.tag_need[word_is_mono(word)]) return report(buffer, p, 1, info);
    // A tag, where there is one, fills the record's tag fields; the
    // candidate is accepted either way.
    has_tag(buffer, size, p, memo, info);
    return report(buffer, p, 0, info);
  }
};

}  // namespace
}  // namespace mpaframe

Mp3FrameInfo mp3_parser_parse_frame_header(const uint8_t *buffer, int32_t size,
                                           const Mp3FrameInfo *reference) {
  using namespace mpaframe;
  Mp3FrameInfo info;
  memset(&info, 0, sizeof info);
  info.frame_offset = size;
  if (size < kHeaderSize) return info;
  const int32_t last = size - kHeaderSize;  // last offset a header may start at
  if (reference == nullptr) {
    for_each_sync(buffer, last, Unconfirmed{buffer, size, far_end(buffer, size), &info, Memo{}});
  } else {
    // A candidate must carry the reference's key.
    for_each_sync(buffer, last, Following{buffer, size, reference_key(*reference), &info, Memo{}});
  }
  return info;
}
