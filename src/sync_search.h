// The search for sync words, a machine word at a time: the frame locator's
// one pass over the candidates of a buffer (for_each_sync), with the lane
// tests it is made of, which the locator's bulk refusal of dense candidates
// reuses.
#ifndef MPAFRAME_SYNC_SEARCH_H
#define MPAFRAME_SYNC_SEARCH_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "header_decoding.h"

namespace mpaframe {

// A block holds the candidate positions q to q + kLanes - 1; lane i is
// position q + i. Bytes enter lanes in stream order on any host (the load
// swaps them on a big-endian one), so the lowest flagged lane is the first
// position.
using Word = uintptr_t;
constexpr int32_t kLanes = static_cast<int32_t>(sizeof(Word));
constexpr Word kEveryLane = ~Word{0} / 0xFF;  // 0x01 in each lane

inline Word load_lanes(const uint8_t *p) {
  Word word;
  memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = sizeof(Word) == 8 ? static_cast<Word>(__builtin_bswap64(word))
                           : static_cast<Word>(__builtin_bswap32(static_cast<uint32_t>(word)));
#endif
  return word;
}

// 0x80 in each lane of x that is zero, 0 in the others. The test adds within
// lanes only (at most 0x7F + 0x7F), so no carry crosses into a neighbour and
// every lane is exact, not only the first.
inline Word zero_lanes(Word x) {
  const Word low7 = kEveryLane * 0x7F;
  return ~(((x & low7) + low7) | x | low7);
}

// 0x80 in each lane whose position begins a sync word (b0 0xFF, b1 bits 7-5
// set) and whose bit-rate index (b2 bits 7-4) is not 15, which no header
// passes (bit rate 999 in every column): a run of 0xFF is sync words
// throughout, and so it costs no visits. Reads p[0, kLanes + 1].
//
// No sum exceeds 0xFF within its lane, so no carry crosses into a neighbour
// and every lane is exact, not only the first:
//   sync:  ones = b0 & (b1 | 0x1F) is 0xFF exactly where the 11 sync bits
//          are set; 1 added to its low 7 bits carries into bit 7 only when
//          they are all set, and the & with ones keeps that carry only where
//          bit 7 is set as well.
//   rate:  bit 7 of ((~b2 & 0x70) + 0x70) | ~b2 is set when any of b2 bits
//          7-4 is clear: bit 7 directly, bits 6-4 by the carry.
// Eleven operations on three loads; two zero-lane tests take fourteen.
inline Word candidate_lanes(const uint8_t *p) {
  const Word ones = load_lanes(p) & (load_lanes(p + 1) | (kEveryLane * 0x1F));
  const Word sync = ((ones & (kEveryLane * 0x7F)) + kEveryLane) & ones;
  const Word rate_clear = ~load_lanes(p + 2);
  const Word good_rate = ((rate_clear & (kEveryLane * 0x70)) + (kEveryLane * 0x70)) | rate_clear;
  return sync & good_rate & (kEveryLane * 0x80);
}

// Whether the block at p holds a 0xFF after its first byte (where the skip
// to the next 0xFF has just landed).
inline bool has_ff_after_first(const uint8_t *p) {
  return (zero_lanes(~load_lanes(p)) & ~Word{0x80}) != 0;
}

// A group of blocks, kGroupBlocks of them back to back, has one bit a
// position in a Word (64 positions on a 64-bit host, 32 on a 32-bit one):
// position q + i is bit i. Where candidates are dense, the search makes the
// bits of a whole group, a straight run of loads and word operations, and
// then visits them in one loop, instead of entering and leaving a loop over
// the lanes of each block.
constexpr int32_t kGroupBlocks = 8;
constexpr int32_t kGroup = kGroupBlocks * kLanes;
static_assert(kGroup == 8 * static_cast<int32_t>(sizeof(Word)), "a bit a position");

// Multiplying the lane flags, moved to bit 0 of each lane (bits 8i), by the
// sum of 2^(7j + 7) puts lane i's flag at bit 8i + 7j + 7 for every j; with
// i + j = kLanes - 1 that is bit 7 kLanes + i, so the top kLanes bits of the
// product are the flags in lane order. No two (i, j) give the same bit (8
// (i - i') = 7 (j' - j) has no other solution for lanes below 8), so no
// carry disturbs them.
constexpr Word gather_multiplier() {
  Word multiplier = 0;
  for (int32_t j = 0; j < kLanes; ++j) multiplier |= Word{1} << (7 * j + 7);
  return multiplier;
}

// The flags of candidate_lanes as kLanes bits, lane i in bit i.
inline Word lane_bits(Word lanes) { return ((lanes >> 7) * gather_multiplier()) >> (7 * kLanes); }

inline uintptr_t first_bit(Word bits) { return static_cast<uintptr_t>(__builtin_ctzl(bits)); }

// Offset of the first byte at or after p, up to last, that could begin a
// header (0xFF), or -1. Junk is skipped by memchr, which reads many bytes at
// a step.
inline int32_t next_ff(const uint8_t *buffer, int32_t p, int32_t last) {
  if (p > last) return -1;
  const void *ff = memchr(buffer + p, 0xFF, static_cast<size_t>(last - p) + 1);
  return ff ? static_cast<int32_t>(static_cast<const uint8_t *>(ff) - buffer) : -1;
}

// A block's loads stay inside the 4 KiB page of its first byte, which the
// search reads in any case: reading ahead of a decision then touches no page
// that the byte-by-byte search would not (a host may pass a size larger than
// what it has mapped beyond the frame it expects). 4 KiB is the smallest page
// of every target; larger pages are whole multiples of it.
constexpr uintptr_t kSafePage = 4096;

// The first 0xFF at or after p that is followed by b1 bits 7-5 set, by
// memchr: in junk, a 0xFF without them is passed over at once, not looked at
// again as a block.
inline int32_t skip_to_sync(const uint8_t *buffer, int32_t p, int32_t last) {
  for (;;) {
    p = next_ff(buffer, p, last);
    if (p < 0 || (buffer[p + 1] & 0xE0) == 0xE0) return p;
    ++p;
  }
}

// Where sync words lie apart, memchr finds each and it is visited alone; a
// sync word within a block's width of the last position looked at ends the
// sparse stretch: its offset is returned for the blocks to go on from (it is
// not visited yet). kNone when none is left; -2 - p when p was decided.
//
// Out of line, as is visit_bytewise, so that the block loop keeps its
// registers to itself, and each works on its own copy of the visitor, so
// that the search's visitor never has its address taken and whatever it
// keeps from one candidate to the next (a memo of the last header) stays in
// registers on both sides; what a copy learns is dropped when it returns,
// which costs a lookup later and changes no result.
constexpr int32_t kNone = -1;
template <typename Visit>
__attribute__((noinline)) int32_t visit_sparse(const uint8_t *buffer, int32_t from, int32_t last,
                                               Visit visit) {
  for (;;) {
    const int32_t p = skip_to_sync(buffer, from, last);
    if (p < 0) return kNone;
    if (p - from < kLanes) return p;
    if (visit(buffer + p)) return -2 - p;
    from = p + 1;
  }
}

// Visits the sync words of [q, end) byte by byte, reading b1 only behind a
// 0xFF: the decided offset, or -1.
template <typename Visit>
__attribute__((noinline)) int32_t visit_bytewise(const uint8_t *buffer, int32_t q, int32_t end,
                                                 Visit visit) {
  for (; q < end; ++q)
    if (has_sync(buffer + q) && visit(buffer + q)) return q;
  return -1;
}

// Visits the positions whose bits are set, group + i for bit i, first to
// last: the header decided, or null. A refused candidate's next position,
// offset + 1, is the next bit: no block is read again.
template <typename Visit>
inline const uint8_t *visit_bits(const uint8_t *group, Word bits, Visit &visit) {
  do {
    const uint8_t *header = group + first_bit(bits);
    if (visit(header)) return header;
    bits &= bits - 1;
  } while (bits != 0);
  return nullptr;
}

// The position bits of the kGroupBlocks blocks at group, whose first block
// has the lanes given. Out of line: its constants then take no registers
// from the visits, which keep the search's values in them from one group to
// the next.
__attribute__((noinline)) inline Word group_bits(const uint8_t *group, Word first_lanes) {
  Word bits = lane_bits(first_lanes);
  for (ptrdiff_t block = 1; block < kGroupBlocks; ++block)
    bits |= lane_bits(candidate_lanes(group + block * kLanes)) << (block * kLanes);
  return bits;
}

// The position bits of the group at *group after its first candidate, first,
// which has been visited and refused: the plain bits, for a visitor that has
// no quicker way to refuse a group's candidates. A visitor that has one
// declares its own bits_after beside its type, which the call in
// visit_group then finds and prefers; it may refuse every candidate of the
// group and of groups after it, and then moves *group on to the last group
// it looked at, whose bits it returns.
inline Word plain_bits_after(const uint8_t *group, Word first_lanes) {
  const Word bits = group_bits(group, first_lanes);
  return bits & (bits - 1);
}
template <typename Visit>
inline Word bits_after(Visit & /*visit*/, const uint8_t **group, const uint8_t * /*first*/,
                       Word first_lanes) {
  return plain_bits_after(*group, first_lanes);
}

// A group's first candidate, then the positions after it that the visitor
// leaves to be visited (bits_after: the group's sync words, less those it
// refuses without a visit): the header decided, or null, with *group the
// last group looked at. The first candidate alone decides whether a visitor
// can refuse the others in bulk, and the search reads it in any case.
template <typename Visit>
inline const uint8_t *visit_group(const uint8_t **group, Word first_lanes, Visit &visit) {
  const uint8_t *first = *group + (first_bit(first_lanes) >> 3);
  if (visit(first)) return first;
  const Word bits = bits_after(visit, group, first, first_lanes);
  return bits != 0 ? visit_bits(*group, bits, visit) : nullptr;
}

// Offset of the last block from q on that stays inside the page of its own
// first byte, or below q when the block at q crosses.
inline int32_t last_block_in_page(const uint8_t *buffer, int32_t q) {
  const int32_t in_page =
      static_cast<int32_t>(reinterpret_cast<uintptr_t>(buffer + q) & (kSafePage - 1));
  return q + static_cast<int32_t>(kSafePage) - kLanes - 2 - in_page;
}

// The blocks from *q up to stop, all inside one page. The decided offset, or
// -1 with *q where the search goes on: past stop, or at the sync word that
// ended a sparse stretch; kNone - 1 (-2) when nothing is left.
template <typename Visit>
inline int32_t visit_blocks(const uint8_t *buffer, int32_t *q, int32_t stop, int32_t last,
                            Visit &visit) {
  int32_t at = *q;
  while (at <= stop) {
    const Word lanes = candidate_lanes(buffer + at);
    if (lanes != 0) {
      // A whole group where the block holds more than one candidate and one
      // fits before stop; else this block alone, as a lone candidate (the
      // first frame of a stream) is decided before the group's other blocks
      // would be used.
      const bool whole = (lanes & (lanes - 1)) != 0 && stop - at >= kGroup - kLanes;
      if (whole) {
        const uint8_t *group = buffer + at;
        const uint8_t *found = visit_group(&group, lanes, visit);
        if (found != nullptr) return static_cast<int32_t>(found - buffer);
        at = static_cast<int32_t>(group - buffer) + kGroup;
        continue;
      }
      const uint8_t *found = visit_bits(buffer + at, lane_bits(lanes), visit);
      if (found != nullptr) return static_cast<int32_t>(found - buffer);
      at += kLanes;
      continue;
    }
    if (!has_ff_after_first(buffer + at)) {
      const int32_t next = visit_sparse(buffer, at + kLanes, last, visit);
      if (next == kNone) return kNone - 1;
      if (next < 0) return -next - 2;
      *q = next;
      return -1;
    }
    at += kLanes;
  }
  *q = at;
  return -1;
}

// Calls visit(buffer + p) for each offset p in [0, last] where a sync word
// begins, in increasing order, until visit returns true; returns that p, or
// -1 when none did (visit may skip the positions that candidate_lanes drops,
// which it refuses in any case). Whole blocks while their lanes are at most
// last (their loads then end at last + 2, inside the buffer of last + 4
// bytes), a page's worth at a time; a block that would cross a page, and the
// positions after the last block, byte by byte. After a block without a
// candidate and without a 0xFF past its first byte, the sync words far
// apart are visited one by one.
template <typename Visit>
inline int32_t for_each_sync(const uint8_t *buffer, int32_t last, Visit visit) {
  const int32_t block_last = last + 1 - kLanes;
  int32_t q = 0;
  while (q <= block_last) {
    const int32_t page_stop = last_block_in_page(buffer, q);
    if (page_stop < q) {
      const int32_t found = visit_bytewise(buffer, q, q + kLanes, visit);
      if (found >= 0) return found;
      q += kLanes;
      continue;
    }
    const int32_t found =
        visit_blocks(buffer, &q, page_stop < block_last ? page_stop : block_last, last, visit);
    if (found >= 0) return found;
    if (found == kNone - 1) return -1;
  }
  return visit_bytewise(buffer, q, last + 1, visit);
}

}  // namespace mpaframe

#endif  // MPAFRAME_SYNC_SEARCH_H
