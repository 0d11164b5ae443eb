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
// the table entry, the tag area (its bounds and its four id bytes in one
// word, for every layer: others point at their own header), the frame
// length, the follower. A refused candidate's next scan starts at its offset
// + 1, which is the next sync lane of the same block.
#include <string.h>

#include "internal.h"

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

// The header one frame on confirms the candidate whose key is given. It may
// sit one byte early or late; only the first of n, n - 1, n + 1 with a sync
// word is compared. The caller has checked that n + 4 bytes are in the buffer
// (and n - 1 is inside the candidate).
inline bool confirmed(const uint8_t *next, uint32_t key) {
  if (!has_sync(next)) {
    if (has_sync(next - 1)) {
      --next;
    } else if (has_sync(next + 1)) {
      ++next;
    } else {
      return false;
    }
  }
  return next_header_disagrees(next, key_version(key), key_layer(key), key_sample_rate(key)) == 0;
}

// What a header word decides about any candidate that carries it, kept from
// one candidate to the next: where headers repeat (a buffer dense with one
// header, a run of the same bytes) the table is not read again.
struct Decoded {
  uint32_t word = 0;                                    // b0 0: no candidate carries it
  const HeaderEntry *entry = &kHeaderTable.entries[0];  // so never null (and refused)
  int32_t length = 0;
  int32_t tag_offset = 0;
  int32_t tag_need = 0;
};

inline const Decoded &decode(uint32_t word, Decoded *memo) {
  if (word != memo->word) {
    const HeaderEntry &entry = word_entry(word);
    const int32_t mono = word_is_mono(word);
    memo->word = word;
    memo->entry = &entry;
    memo->length = entry_frame_length(entry, word);
    memo->tag_offset = entry.tag_offset[mono];
    memo->tag_need = entry.tag_need[mono];
  }
  return *memo;
}

// The tests every candidate passes through in both searches, once its entry
// is acceptable (and, with a reference, agrees): the tag area, then the tag.
// True when info holds the outcome (more data needed, or a tag read);
// otherwise the candidate goes on to the caller's last test.
//
// kFar: the candidate lies at least kFarFromEnd bytes before the end, where
// neither its tag area nor its follower can reach past the buffer, so the
// two bound tests are left out.
constexpr int32_t kFarFromEnd = kMaxFrameLength + kHeaderSize;
static_assert(kFarFromEnd >= kMaxLayer3TagNeed, "the tag area fits too");

template <bool kFar>
inline bool decided_by_tag(const uint8_t *buffer, int32_t size, int32_t p, const Decoded &d,
                           Mp3FrameInfo *info) {
  if (!kFar && size - p < d.tag_need) {
    describe(*d.entry, d.length, p, info);
    info->need_more_data = 1;
    return true;
  }
  if (!has_vbr_tag_id(buffer + p + d.tag_offset)) return false;
  // A tag id is there: the reader fills the record's tag fields.
  const uint8_t b1 = buffer[p + 1];
  if (read_vbr_tag(buffer, size, p, header_version(b1), header_channels(buffer[p + 3]), info) ==
      VbrTag::kNone)
    return false;
  describe(*d.entry, d.length, p, info);
  return true;
}

// Without a reference: an acceptable candidate needs a tag or a follower.
template <bool kFar>
inline bool decide_unconfirmed(const uint8_t *buffer, int32_t size, int32_t p, Decoded *memo,
                               Mp3FrameInfo *info) {
  const Decoded &d = decode(header_word(buffer + p), memo);
  if (d.entry->key == kNotAcceptable) return false;
  if (decided_by_tag<kFar>(buffer, size, p, d, info)) return true;
  if (!kFar && d.length > size - kHeaderSize - p) {
    describe(*d.entry, d.length, p, info);
    info->need_more_data = 1;
    return true;
  }
  if (!confirmed(buffer + p + d.length, d.entry->key)) return false;
  describe(*d.entry, d.length, p, info);
  return true;
}

// With a reference: a candidate that agrees is accepted once its tag area is
// in the buffer.
inline bool decide_following(const uint8_t *buffer, int32_t size, int32_t p, uint32_t wanted,
                             Decoded *memo, Mp3FrameInfo *info) {
  const Decoded &d = decode(header_word(buffer + p), memo);
  if (d.entry->key != wanted) return false;
  if (decided_by_tag<false>(buffer, size, p, d, info)) return true;
  describe(*d.entry, d.length, p, info);
  return true;
}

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
  Decoded memo;
  if (reference == nullptr) {
    const int32_t far_last = size - kFarFromEnd;  // may be negative: then none is far
    for_each_sync(buffer, last, [&](int32_t p) {
      return p <= far_last ? decide_unconfirmed<true>(buffer, size, p, &memo, &info)
                           : decide_unconfirmed<false>(buffer, size, p, &memo, &info);
    });
  } else {
    // A candidate must carry the reference's key.
    const uint32_t wanted = reference_key(*reference);
    for_each_sync(buffer, last, [&](int32_t p) {
      return decide_following(buffer, size, p, wanted, &memo, &info);
    });
  }
  return info;
}
