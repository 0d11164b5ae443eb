#include "junk.h"

#include <string.h>

#include "free_format.h"

namespace mpaframe {
namespace stream {
namespace {

// Free-format frames seen one frame length apart before the run counts as
// free format: the one at its start and two more.
constexpr uint32_t kFreeFormatFrames = 3;

}  // namespace

void JunkRun::reset(uint64_t start) {
  start_ = start;
  first_nonzero_ = kNoOffset;
  head_size_ = 0;
  free_count_ = 0;
  free_steady_ = false;
}

void JunkRun::feed_bytes(const uint8_t *bytes, uint64_t at, uint64_t size) {
  if (at + size <= start_) return;
  if (at < start_) {
    bytes += start_ - at;
    size -= start_ - at;
    at = start_;
  }
  const uint64_t fed = at - start_;
  if (fed < kHeadBytes) {
    const uint64_t take = size < kHeadBytes - fed ? size : kHeadBytes - fed;
    memcpy(head_ + fed, bytes, static_cast<size_t>(take));
    head_size_ = static_cast<uint32_t>(fed + take);
  }
  if (first_nonzero_ != kNoOffset) return;
  for (uint64_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) {
      first_nonzero_ = at + i;
      return;
    }
  }
}

void JunkRun::note_free_format(uint64_t at, const FrameHeader &h) {
  if (at < start_) return;
  if (at == start_) {
    free_header_ = h;
    free_last_ = at;
    free_last_padding_ = padding_bytes(h);
    free_count_ = 1;
    free_length_ = 0;
    free_steady_ = true;
    return;
  }
  if (!free_steady_ || !same_stream(h, free_header_)) return;
  const uint64_t distance = at - free_last_;
  if (free_count_ == 1) {
    if (distance <= free_last_padding_ + kHeaderBytes) return;
    if (distance - free_last_padding_ > kMaxRatedFreeLength) {
      free_steady_ = false;  // no frame is that long
      return;
    }
    free_length_ = static_cast<uint32_t>(distance - free_last_padding_);
  } else if (distance < free_length_ + free_last_padding_) {
    return;  // a sync pattern inside the frame's data
  } else if (distance > free_length_ + free_last_padding_) {
    free_steady_ = false;
    return;
  }
  free_last_ = at;
  free_last_padding_ = padding_bytes(h);
  free_count_ += 1;
}

void JunkRun::describe(uint64_t end, mpafs_junk *junk) const {
  memset(junk, 0, sizeof *junk);
  if (free_steady_ && free_count_ >= kFreeFormatFrames) {
    junk->kind = MPAFS_JUNK_FREE_FORMAT;
    junk->free_frame_length = static_cast<int32_t>(free_length_);
    junk->free_bit_rate = free_bit_rate(free_header_, free_length_);
  } else if (head_size_ >= kHeadBytes && memcmp(head_, "RIFF", 4) == 0 &&
             memcmp(head_ + 8, "WAVE", 4) == 0) {
    junk->kind = MPAFS_JUNK_RIFF;
  } else if (head_size_ >= 2 && has_sync(head_)) {
    junk->kind = MPAFS_JUNK_DAMAGED_FRAME;
  } else if (first_nonzero_ >= end) {
    junk->kind = MPAFS_JUNK_ZEROS;
  } else {
    junk->kind = MPAFS_JUNK_UNKNOWN;
  }
}

}  // namespace stream
}  // namespace mpaframe
