// The input window: the caller's chunk, read in place, and the carry, which
// keeps the undecided bytes from one chunk to the next, so that every
// decision sees its bytes contiguous whatever the chunking.
#include <string.h>

#include "prefetch.h"
#include "reader.h"

namespace mpaframe {
namespace stream {
namespace {

// Bytes of a chunk prefetched at once for a walk from an index: the frames
// from the entry on to the target are all read.
constexpr size_t kSeekPrefetchBytes = 16384;

}  // namespace

int32_t Reader::input(const uint8_t *data, size_t size) {
  // No bytes would leave the reader asking for input for ever: a host that
  // passes on the 0 of an end-of-file read is told so.
  if (size == 0) return MPAFS_E_EMPTY_INPUT;
  if (data == nullptr) return MPAFS_E_ARGUMENT;
  if (!awaiting_input_ || ended_) return MPAFS_E_STATE;
  chunk_ = data;
  chunk_base_ = input_end_;
  chunk_size_ = size;
  chunk_taken_ = 0;
  input_end_ += size;
  awaiting_input_ = false;
  // A header at at has prefetch::kPrefetchLeft bytes behind it in the chunk
  // when at < prefetch_end_.
  const uint64_t left = prefetch::kPrefetchLeft;
  prefetch_end_ = input_end_ >= left ? input_end_ - left + 1 : 0;
  if (seek_only_) {
    const size_t span = size < kSeekPrefetchBytes ? size : kSeekPrefetchBytes;
    for (size_t at = 0; at < span; at += prefetch::kLineSize) __builtin_prefetch(data + at);
  }
  refresh_fast();
  return 0;
}

int32_t Reader::end_input() {
  if (!awaiting_input_ || ended_) return MPAFS_E_STATE;
  ended_ = true;
  awaiting_input_ = false;
  TrailingTag tags[kMaxTrailingTags];
  end_tags_start_ = find_trailing_tags(tail_, 0, tags) > 0 ? tags[0].offset : input_end_;
  return 0;
}

// Bytes from input offset at, contiguous, at least want of them when the
// input has them. False when they are still to come; at the end of the
// input true with what there is.
bool Reader::view(uint64_t at, uint64_t want, View *v) {
  const uint64_t carry_end = carry_base_ + carry_size_;
  if (carry_size_ > 0 && at >= carry_base_ && at < carry_end) {
    if (carry_end - at < want && chunk_taken_ < chunk_size_) top_up(at + want);
    v->bytes = carry_ + (at - carry_base_);
    v->size = carry_base_ + carry_size_ - at;
  } else if (at >= chunk_base_ + chunk_taken_ && at < input_end_) {
    v->bytes = chunk_ + (at - chunk_base_);
    v->size = input_end_ - at;
  } else {
    v->bytes = carry_;
    v->size = 0;
  }
  return v->size >= want || ended_;
}

// Drops the carried bytes no decision will read again.
void Reader::compact() {
  if (keep_ <= carry_base_) return;
  const uint64_t drop = min_u64(keep_ - carry_base_, carry_size_);
  memmove(carry_, carry_ + drop, static_cast<size_t>(carry_size_ - drop));
  carry_size_ -= static_cast<uint32_t>(drop);
  carry_base_ += drop;
}

// Moves bytes of the chunk behind the carried ones until need_end.
void Reader::top_up(uint64_t need_end) {
  compact();
  const uint64_t carry_end = carry_base_ + carry_size_;
  uint64_t add = need_end > carry_end ? need_end - carry_end : 0;
  add = min_u64(add, chunk_size_ - chunk_taken_);
  add = min_u64(add, kCarryBytes - carry_size_);
  memcpy(carry_ + carry_size_, chunk_ + chunk_taken_, static_cast<size_t>(add));
  carry_size_ += static_cast<uint32_t>(add);
  chunk_taken_ += add;
}

// Before asking for input: the bytes from keep_ on go to the carry, for the
// caller may reuse its chunk.
void Reader::keep_undecided_bytes() {
  const uint64_t carry_end = carry_base_ + carry_size_;
  if (keep_ >= input_end_) {
    carry_size_ = 0;
    carry_base_ = input_end_;
  } else if (carry_size_ > 0 && keep_ < carry_end) {
    compact();
    top_up(input_end_);
  } else {
    const uint64_t from = keep_ - chunk_base_;
    const uint64_t size = min_u64(chunk_size_ - from, kCarryBytes);
    memcpy(carry_, chunk_ + chunk_size_ - size, static_cast<size_t>(size));
    carry_base_ = input_end_ - size;
    carry_size_ = static_cast<uint32_t>(size);
  }
  chunk_taken_ = chunk_size_;
}

}  // namespace stream
}  // namespace mpaframe
