// Leading ID3v2 tags: each passed whole, its frames walked inside its stated
// length so that a wrong size neither hides the audio behind it nor ends it
// early.
#include <string.h>

#include "id3v2.h"
#include "reader.h"

namespace mpaframe {
namespace stream {

// "ID3", version, revision, flags, four size bytes of 7 bits each; the core
// gives the length (header and footer included), read with the top bit of
// each size byte masked off.
Reader::Progress Reader::step_leading_tag() {
  View v;
  if (!view(scan_, kId3v2HeaderBytes, &v)) return kNeedInput;
  if (v.size < 3 || memcmp(v.bytes, "ID3", 3) != 0) {
    junk_.reset(scan_);
    phase_ = kSearch;
    return kContinue;
  }
  memset(tag_header_, 0, sizeof tag_header_);
  memcpy(tag_header_, v.bytes, static_cast<size_t>(min_u64(v.size, kId3v2HeaderBytes)));
  tag_offset_ = scan_;
  tag_bad_size_ = false;
  const bool whole_header = v.size >= kId3v2HeaderBytes;
  // A header the input cuts short is a tag of at least its ten bytes.
  tag_length_ = whole_header ? id3v2_stated_length(v.bytes, &tag_bad_size_) : kId3v2HeaderBytes;
  tag_stated_length_ = tag_length_;
  tag_layout_ = id3v2_layout(tag_header_);
  tag_walk_ = tag_offset_ + kId3v2HeaderBytes;
  tag_walk_state_ = !whole_header || !tag_layout_.walkable ? kWalkDone
                    : tag_layout_.extended_header          ? kWalkExtended
                                                           : kWalkFrames;
  keep_ = tag_walk_;
  phase_ = kSkipTag;
  return kContinue;
}

Reader::Progress Reader::step_skip_tag() {
  if (walk_tag() == kNeedInput) return kNeedInput;
  const uint64_t end = tag_offset_ + tag_length_;
  if (input_end_ < end && !ended_) return kNeedInput;
  const uint64_t length = min_u64(end, input_end_) - tag_offset_;
  mpafs_event *e = push(MPAFS_EVENT_ID3V2, tag_offset_, length);
  e->u.id3v2.version = tag_header_[3];
  e->u.id3v2.flags = tag_header_[5];
  e->u.id3v2.footer = (tag_header_[5] & 0x10) != 0;
  e->u.id3v2.truncated = length < tag_length_;
  e->u.id3v2.bad_size = tag_bad_size_;
  e->u.id3v2.stated_length = static_cast<uint32_t>(tag_stated_length_);
  id3v2_bytes_ += length;
  scan_ = tag_offset_ + length;
  keep_ = scan_;
  phase_ = kLeadingTag;
  return kContinue;
}

// Walks the tag's frames from their headers while they stand inside its
// stated length. Nothing but zero padding follows a tag's frames, so where
// the frames and padding end before the stated length and a stream begins
// there (a header and the two behind it), the size was wrong and the tag
// ends there: an ID3v2 size past the end of the input (or short of it) does
// not hide the audio behind the tag.
Reader::Progress Reader::walk_tag() {
  const uint64_t stated_end = tag_offset_ + tag_stated_length_;
  while (tag_walk_state_ != kWalkDone) {
    if (tag_walk_ >= stated_end) {
      tag_walk_state_ = kWalkDone;
      break;
    }
    if (walk_tag_step(stated_end) == kNeedInput) return kNeedInput;
    keep_ = tag_walk_;
  }
  keep_ = tag_offset_ + tag_length_;
  return kContinue;
}

// One step of the walk at tag_walk_, which stands before stated_end.
Reader::Progress Reader::walk_tag_step(uint64_t stated_end) {
  View v;
  switch (tag_walk_state_) {
    case kWalkExtended:
      if (!view(tag_walk_, kId3v2ExtendedSizeBytes, &v)) return kNeedInput;
      tag_walk_state_ = v.size < kId3v2ExtendedSizeBytes ? kWalkDone : kWalkFrames;
      if (tag_walk_state_ == kWalkFrames) {
        tag_walk_ += id3v2_extended_header_bytes(tag_layout_, v.bytes);
      }
      return kContinue;
    case kWalkFrames:
      return walk_tag_frame(stated_end);
    case kWalkPadding:
      return walk_tag_padding(stated_end);
    case kWalkAudio: {
      const Verdict verdict = stream_begins_at(tag_walk_);
      if (verdict == kUndecided) return kNeedInput;
      if (verdict == kAccepted) tag_length_ = tag_walk_ - tag_offset_;
      tag_walk_state_ = kWalkDone;
      return kContinue;
    }
    case kWalkDone:
      break;
  }
  return kContinue;
}

// A frame inside the stated length is passed whole; a zero byte begins the
// padding; anything else is where audio may begin.
Reader::Progress Reader::walk_tag_frame(uint64_t stated_end) {
  View v;
  if (!view(tag_walk_, tag_layout_.frame_header_bytes, &v)) return kNeedInput;
  if (v.size < tag_layout_.frame_header_bytes) {
    tag_walk_state_ = kWalkDone;
    return kContinue;
  }
  uint64_t length = 0;
  const Id3v2Item item = id3v2_item(tag_layout_, v.bytes, &length);
  if (item == Id3v2Item::kFrame && length <= stated_end - tag_walk_) {
    tag_walk_ += length;
  } else {
    tag_walk_state_ = item == Id3v2Item::kPadding ? kWalkPadding : kWalkAudio;
  }
  return kContinue;
}

// Zero bytes up to the stated length, in what is in view; the first other
// byte is where audio may begin.
Reader::Progress Reader::walk_tag_padding(uint64_t stated_end) {
  View v;
  if (!view(tag_walk_, 1, &v)) return kNeedInput;
  const uint64_t limit = min_u64(v.size, stated_end - tag_walk_);
  uint64_t zeros = 0;
  while (zeros < limit && v.bytes[zeros] == 0) ++zeros;
  tag_walk_ += zeros;
  if (v.size == 0) tag_walk_state_ = kWalkDone;
  if (zeros < limit) tag_walk_state_ = kWalkAudio;
  return kContinue;
}

// Whether a stream begins at at: a header there and the two behind it, each
// exactly one frame on from the last, as a frame found again after a loss.
Reader::Verdict Reader::stream_begins_at(uint64_t at) {
  View v;
  if (!view(at, kHeaderBytes, &v)) return kUndecided;
  FrameHeader h;
  if (v.size < kHeaderBytes || !read_header(v.bytes, &h)) return kRejected;
  scan_ = at;
  return chain(h, at + h.length, kConfirmAfterLoss);
}

}  // namespace stream
}  // namespace mpaframe
