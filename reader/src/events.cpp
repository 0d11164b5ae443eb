// Events for the host: what each kind of reader tells, the queue they wait
// in, and the junk runs the walk closes.
#include <string.h>

#include "reader.h"

namespace mpaframe {
namespace stream {

// A reader set up for a seek from an index tells only the answer; one set up
// with MPAFS_FLAG_TOTALS_ONLY tells all but the frames.
bool Reader::tells(int32_t type) const {
  if (seek_only_) return type == MPAFS_EVENT_SEEK;
  return type != MPAFS_EVENT_FRAME || tells_frames();
}

mpafs_event *Reader::push(int32_t type, uint64_t offset, uint64_t length) {
  if (!tells(type)) return &scratch_;
  mpafs_event *e = &queue_[(queue_head_ + queue_size_) % kQueueCapacity];
  ++queue_size_;
  fast_off();
  e->type = type;
  e->segment = has_segment_ ? segment_.index : -1;
  e->offset = offset;
  e->length = length;
  // Its member is written next; the rest of the union, reserved fields
  // included, is zero whatever the slot held before.
  memset(&e->u, 0, sizeof e->u);
  return e;
}

void Reader::emit_junk(uint64_t end, bool trailing) {
  const uint64_t start = junk_.start();
  if (end <= start) return;
  mpafs_event *e = push(MPAFS_EVENT_JUNK, start, end - start);
  junk_.describe(end, &e->u.junk);
  if (!had_frame_ && e->u.junk.kind == MPAFS_JUNK_RIFF) {
    junk_.riff_data(&riff_data_end_, &riff_end_);
  }
  // What follows a RIFF wrapper's data chunk up to the wrapper's end (the
  // pad byte of an odd size, chunks after it) is the wrapper's.
  if (trailing && had_frame_ && start == riff_data_end_ && end <= riff_end_) {
    e->u.junk.kind = MPAFS_JUNK_RIFF;
  }
  e->u.junk.after_audio = had_frame_;
  e->u.junk.trailing = trailing;
  count_junk(end - start);
  // Junk with no frame before it or after it is the input's junk, not bytes
  // after its audio: each byte is counted once.
  if (trailing && had_frame_) trailing_bytes_ += end - start;
  junk_.reset(end);
}

}  // namespace stream
}  // namespace mpaframe
