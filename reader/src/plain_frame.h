// A plain frame, a follower without CRC of the followed stream, read and
// written from its header word (b0 in the top byte): the bits the fast path
// keys on, where its length and its runs of event fields lie in the
// segment's tables, and the writers of its event, inline in the fast path
// and the steps alike.
#ifndef MPAFRAME_READER_PLAIN_FRAME_H
#define MPAFRAME_READER_PLAIN_FRAME_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "bytes.h"
#include "reader.h"

namespace mpaframe {
namespace stream {

constexpr uint8_t kRateBits = 0x0C;  // b2 bits 3-2: sampling-rate index
constexpr uint8_t kNoCrcBit = 0x01;  // b1 bit 0 set: no CRC word
// Layer III main_data_begin is the first 9 bits (MPEG-1) or 8 bits (MPEG-2,
// 2.5) after the header and its CRC word: 2 bytes are read.
constexpr uint32_t kMainDataBeginBytes = 2;
// What the fast path reads of a frame: its header and b4 b5.
constexpr uint32_t kFastBytes = kHeaderBytes + kMainDataBeginBytes;
// The header as a big-endian word, b0 b1 b2 b3: the bits every frame of a
// segment shares in the fast path are the sync, version, layer and CRC bits
// (b0, b1) and the sampling-rate index (b2 bits 3-2).
constexpr uint32_t kFastMask = 0xFFFF0C00;
constexpr uint32_t kBitRateShift = 12, kBitRateMask = 0xF;  // b2 bits 7-4
constexpr uint32_t kPaddingShift = 9;                       // b2 bit 1
constexpr uint32_t kB2KeyMask = 0x7F;                // b2 bits 7-1 once shifted by kPaddingShift
constexpr uint32_t kModeShift = 6, kModeMask = 0x3;  // b3 bits 7-6

// Where a plain frame's runs of fields lie in mpafs_frame (FollowedSegment::by_rate,
// by_mode_padding): bit_rate to version, and layer to resync.
constexpr size_t kRateRunAt = offsetof(mpafs_frame, bit_rate);
constexpr size_t kModeRunAt = offsetof(mpafs_frame, layer);
static_assert(kRateRunAt == 16 && offsetof(mpafs_frame, version) == 28, "bit_rate to version");
static_assert(kModeRunAt == 32 && offsetof(mpafs_frame, resync) == 60, "layer to resync");
static_assert(offsetof(mpafs_event, segment) == 4 && offsetof(mpafs_event, offset) == 8,
              "type and segment lead the event");

// Byte offsets in the tables of the records a plain header word chooses: its
// bits shifted to the place of the record's size, 32 bytes: b2 bits 7-4, and
// b2 bits 1-0 with b3 bits 7-6.
static_assert(sizeof(FollowedSegment::RateRecord) == 32 && sizeof(FrameRuns) == 32, "record sizes");
inline uint32_t rate_record_at(uint32_t word) {
  return (word >> (kBitRateShift - 5)) & (kBitRateMask << 5);
}
inline uint32_t mode_padding_record_at(uint32_t word) {
  return (word >> (kModeShift - 5)) & (0xFu << 5);
}

// The record of by_rate at record: a frame with its bit-rate index has come.
inline void mark_seen(char *record) {
  const uint32_t seen = 1;
  memcpy(record + offsetof(FollowedSegment::RateRecord, seen), &seen, sizeof seen);
}

// The pending frame's event into e, counted into its segment's totals: what
// every frame's event but a plain one's takes.
inline void Reader::write_frame(mpafs_event *e, uint64_t length) {
  e->type = MPAFS_EVENT_FRAME;
  e->segment = segment_.index;
  e->offset = pending_.offset;
  e->length = length;
  e->u.frame = pending_.frame;
  count_frame(length);
  segment_.by_rate[(pending_.word >> kBitRateShift) & kBitRateMask].seen = 1;
}

// The plain pending frame's event into e, length long (its header's length
// unless the next frame was found inside it): the segment's runs of fields
// for the frame's header bits, and its place and lengths. The one writer of
// a plain frame's event, for the fast path and the steps alike; the caller
// feeds the seek side.
inline void Reader::write_plain_frame(mpafs_event *__restrict e, uint64_t length) {
  write_plain_event(e, pending_.offset, length, pending_.header_length, pending_.word,
                    pending_.main_data_begin);
}

// A plain frame's event from its values: header word and main_data_begin,
// and its offset, length and header length.
inline void Reader::write_plain_event(mpafs_event *__restrict e, uint64_t offset, uint64_t length,
                                      uint32_t header_length, uint32_t word,
                                      int32_t main_data_begin) {
  FollowedSegment &s = segment_;
  mpafs_frame &f = e->u.frame;
  char *const fields = reinterpret_cast<char *>(&f);
  // Each run's record found by its header bits shifted straight to its byte
  // offset in the table.
  char *const rate = reinterpret_cast<char *>(s.by_rate) + rate_record_at(word);
  memcpy(e, &s.event_head, sizeof s.event_head);
  e->offset = offset;
  e->length = length;
  uint64_t place[2];
  memcpy(place, s.next_place, sizeof place);
  memcpy(&f.index, place, sizeof place);
  memcpy(fields + kRateRunAt, rate, sizeof(FrameRun));
  memcpy(fields + kModeRunAt,
         reinterpret_cast<const char *>(s.by_mode_padding) + mode_padding_record_at(word),
         sizeof(FrameRuns));
  f.header_length = header_length;
  f.main_data_begin = main_data_begin;
  place[0] += s.place_step[0];
  place[1] += s.place_step[1];
  memcpy(s.next_place, place, sizeof place);
  s.totals.audio_frames += 1;
  s.totals.audio_bytes += length;
  mark_seen(rate);
}

// An audio frame of length bytes into its segment's totals and place.
inline void Reader::count_frame(uint64_t length) {
  FollowedSegment &s = segment_;
  s.totals.audio_frames += 1;
  s.totals.audio_bytes += length;
  s.next_place[0] += s.place_step[0];
  s.next_place[1] += s.place_step[1];
}

// The length of a plain frame with header word, or 0 for any other: a
// follower without CRC that has the segment's own header bits (b1, the
// sampling-rate index) and a bit-rate index of 1 to 14 (the table's 0 marks
// the free-format and bad indexes).
inline uint32_t Reader::plain_length(uint32_t word) const {
  if ((word & kFastMask) != segment_.fast_key) return 0;
  return segment_.lengths_by_b2[(word >> kPaddingShift) & kB2KeyMask];
}

// Layer III main_data_begin of a plain frame at b (b4 b5 in reach): 0 for
// Layers I and II, whose mask is 0.
inline int32_t Reader::plain_main_data_begin(const uint8_t *b) const {
  // b2 b3 b4 b5 as a big-endian word, b4 b5 in its low half: the field's
  // shift (7 or 8) and mask (at most 9 bits) keep b4 b5 alone.
  const uint32_t b2_to_b5 = load_be32(b + 2);
  return static_cast<int32_t>((b2_to_b5 >> segment_.main_data_shift) & segment_.main_data_mask);
}

// Layer III main data of a plain frame, whole and without CRC word: the
// frame less its header and side information, as feed_tracker reads it. No
// frame of the table's bit rates is shorter than those (the shortest,
// MPEG-2 at 8 kbit/s and 24000 Hz, has 24 bytes against at most 21), so
// the difference needs no clamp; Layers I and II have no main data, and
// plain_size_mask 0.
inline uint32_t Reader::plain_main_data_size(uint32_t length, int32_t channels) const {
  const uint32_t overhead = segment_.main_data_overhead[static_cast<size_t>(channels) - 1];
  return (length - overhead) & segment_.plain_size_mask;
}

// The length and bit rate of the segment's frames whose header is b, asked
// of the core the first time a frame has their b2 bits 7-1: the segment's
// first header with that bit-rate index and padding bit, as the core reads
// it. Length 0 marks the free-format and bad bit-rate indexes, which it
// refuses, and other sampling rates.
inline void Reader::know_lengths(const uint8_t *b) {
  const uint32_t key = (b[2] >> 1) & kB2KeyMask;
  if (!knows_lengths(key)) learn_lengths(key);
}

inline bool Reader::knows_lengths(uint32_t key) const {
  return (segment_.known_b2[key >> 5] >> (key & 31u) & 1u) != 0;
}

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_PLAIN_FRAME_H
