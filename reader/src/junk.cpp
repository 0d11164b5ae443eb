/*
 * Tells what a stretch of junk was from a few facts gathered as its bytes pass, so the bytes need
 * not be kept. After reset, feed_bytes fills a twelve-byte head and finds the first nonzero byte,
 * and a RIFF head starts a chunk walk that later calls resume. Free-format headers arrive
 * separately through note_free_format, and describe weighs all these facts at the end. Positions
 * are input offsets throughout.
 */
#include "junk.h"

#include <string.h>

#include "bytes.h"
#include "free_format.h"

namespace mpaframe {
namespace stream {
namespace {

// Free-format frames seen one frame length apart before the run counts as
// free format: the one at its start and two more.
constexpr uint32_t kFreeFormatFrames = 3;

// "RIFF", its size, "WAVE".
bool riff_head(const uint8_t *head) {
  return memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WAVE", 4) == 0;
}

}  // namespace

// The fields left unset here are written before they are read, guarded by the counts and flags
// cleared below.
void JunkRun::reset(uint64_t start) {
  start_ = start;
  first_nonzero_ = kNoOffset;
  head_size_ = 0;
  free_count_ = 0;
  free_steady_ = false;
  riff_walking_ = false;
  riff_found_data_ = false;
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
    // The head may arrive in pieces: with 5 bytes kept and 20 coming, 7 are taken.
    const uint64_t take = size < kHeadBytes - fed ? size : kHeadBytes - fed;
    memcpy(head_ + fed, bytes, static_cast<size_t>(take));
    head_size_ = static_cast<uint32_t>(fed + take);
    if (head_size_ == kHeadBytes && riff_head(head_)) start_riff();
  }
  // This must precede the return below: the "R" of a RIFF head already counts as the first nonzero
  // byte.
  if (riff_walking_) walk_riff(bytes, at, size);
  if (first_nonzero_ != kNoOffset) return;
  for (uint64_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) {
      first_nonzero_ = at + i;
      return;
    }
  }
}

// The chunks after "RIFF", its size, "WAVE": each an id, a little-endian
// size and that many bytes, and a pad byte after an odd size.
void JunkRun::start_riff() {
  riff_walking_ = true;
  riff_chunk_ = start_ + kHeadBytes;
  riff_chunk_size_ = 0;
  // The stated size leaves out the id and size themselves: 36 in a run starting at 0 ends at 44.
  riff_end_ = start_ + kChunkHeaderBytes + load_le32(head_ + 4);
}

void JunkRun::walk_riff(const uint8_t *bytes, uint64_t at, uint64_t size) {
  while (riff_walking_) {
    const uint64_t want = riff_chunk_ + riff_chunk_size_;
    if (want < at || want >= at + size) {
      riff_walking_ = want >= at;  // bytes skipped: the walk stops
      return;
    }
    const uint64_t left = at + size - want;
    const uint64_t take =
        left < kChunkHeaderBytes - riff_chunk_size_ ? left : kChunkHeaderBytes - riff_chunk_size_;
    memcpy(riff_chunk_header_ + riff_chunk_size_, bytes + (want - at), static_cast<size_t>(take));
    riff_chunk_size_ += static_cast<uint32_t>(take);
    // A chunk header split between two calls is completed by the next one.
    if (riff_chunk_size_ < kChunkHeaderBytes) return;
    const uint64_t body = load_le32(riff_chunk_header_ + 4);
    if (memcmp(riff_chunk_header_, "data", 4) == 0) {
      riff_data_end_ = riff_chunk_ + kChunkHeaderBytes + body;
      riff_found_data_ = true;
      riff_walking_ = false;
      return;
    }
    // A chunk at 12 with a 5-byte body puts the next header at 12 + 8 + 5 + 1 = 26.
    riff_chunk_ += kChunkHeaderBytes + body + (body & 1);
    riff_chunk_size_ = 0;
    riff_walking_ = riff_chunk_ < riff_end_;
  }
}

bool JunkRun::riff_data(uint64_t *data_end, uint64_t *riff_end) const {
  if (!riff_found_data_) return false;
  *data_end = riff_data_end_;
  *riff_end = riff_end_;
  return true;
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
  // The second header sets the length and later ones must match it: 418 bytes after a padded
  // header (1 byte) gives 417, so an unpadded second frame puts the third header 417 bytes on.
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
    // The header due earlier never came, so the run is no longer steady.
    free_steady_ = false;
    return;
  }
  free_last_ = at;
  free_last_padding_ = padding_bytes(h);
  free_count_ += 1;
}

void JunkRun::describe(uint64_t end, mpafs_junk *junk) const {
  memset(junk, 0, sizeof *junk);
  // Tested before the sync check, which a free-format header would also pass.
  if (free_steady_ && free_count_ >= kFreeFormatFrames) {
    junk->kind = MPAFS_JUNK_FREE_FORMAT;
    junk->free_frame_length = static_cast<int32_t>(free_length_);
    junk->free_bit_rate = free_bit_rate(free_header_, free_length_);
  } else if (head_size_ >= kHeadBytes && riff_head(head_)) {
    junk->kind = MPAFS_JUNK_RIFF;
  } else if (head_size_ >= 2 && has_sync(head_)) {
    junk->kind = MPAFS_JUNK_DAMAGED_FRAME;
  } else if (first_nonzero_ >= end) {
    // kNoOffset is the largest value, so a run with no nonzero byte lands here too.
    junk->kind = MPAFS_JUNK_ZEROS;
  } else {
    junk->kind = MPAFS_JUNK_UNKNOWN;
  }
}

}  // namespace stream
}  // namespace mpaframe
