// The walk's loop: set-up, the queue of events waiting for the host, and the
// steps of each phase (a leading tag, a search, a followed stream, the end)
// taken until one of them has an event or needs input.
#include <stddef.h>
#include <string.h>

#include "reader.h"

namespace mpaframe {
namespace stream {

void Reader::init(uint32_t flags) {
  // The state before the buffers, and the counts of the buffers, zero; a
  // block cleared whole would cost more than a short seek's walk.
  const size_t state_bytes = static_cast<size_t>(reinterpret_cast<const char *>(queue_) -
                                                 reinterpret_cast<const char *>(this));
  memset(static_cast<void *>(this), 0, state_bytes);
  memset(&vbri_toc_, 0, offsetof(VbriToc, sizes_over_scale));
  tracker_.reset();
  tail_.total = 0;
  magic_ = kMagic;
  flags_ = flags;
  phase_ = kLeadingTag;
  awaiting_input_ = true;
  fast_off();
  junk_.reset(0);
}

// An event waiting, or the steps of the walk until one is.
int32_t Reader::next_steps(mpafs_event *event) {
  if (queue_size_ > 0) return take_queued(event);
  return walk_steps(event);
}

int32_t Reader::take_queued(mpafs_event *event) {
  *event = queue_[queue_head_];
  queue_head_ = (queue_head_ + 1) % kQueueCapacity;
  --queue_size_;
  // With events still queued the fast path stays off, as push left it.
  if (queue_size_ == 0) refresh_fast();
  return MPAFS_EVENT;
}

int32_t Reader::walk_steps(mpafs_event *event) {
  // The fast path moves the pending frame on but not keep_: following a
  // stream, the bytes from the pending frame's header on are undecided.
  if (phase_ == kFollow && has_pending_) keep_ = pending_keep();
  for (;;) {
    if (queue_size_ > 0) return take_queued(event);
    if (phase_ == kDone || (seek_only_ && seek_answered_)) return MPAFS_DONE;
    if (awaiting_input_) return MPAFS_NEED_INPUT;
    if (!tells_frames() && count_plain_frames()) continue;
    if (step() == kNeedInput) {
      keep_undecided_bytes();
      // The last bytes, for the trailing tags at the end, are kept as the
      // chunk is given back: a walk that stops inside it (a seek answered)
      // copies none of it.
      const uint64_t unseen = input_end_ - tail_.total;
      tail_.add(chunk_ + (chunk_size_ - unseen), unseen);
      awaiting_input_ = true;
      fast_off();  // the caller may free its chunk now
      return MPAFS_NEED_INPUT;
    }
  }
}

Reader::Progress Reader::step() {
  switch (phase_) {
    case kLeadingTag:
      return step_leading_tag();
    case kSkipTag:
      return step_skip_tag();
    case kSeekStart:
      return step_seek_start();
    case kSearch:
      return step_search();
    case kFollow:
      return step_follow();
    case kFinish:
      finish();
      return kContinue;
    case kDone:
      break;
  }
  return kContinue;
}

}  // namespace stream
}  // namespace mpaframe
