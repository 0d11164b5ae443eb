// The stream reader over any bytes, fed twice: whole, and in chunks whose
// sizes the input chooses, each chunk an exact-size heap copy that is freed
// as soon as the reader asks for more (so a pointer kept into it is caught).
// Checks: the two runs give the same events; the tag, frame, junk, truncated
// and trailing events cover the input exactly once, in order; END's totals
// are the sums of the events; every segment ends; an exact seek asked for is
// answered once, from a frame of the target's segment the target depends on;
// the approximate seek, asked after every event, answers or says it cannot;
// the tag read call, on an exact-size copy of every frame, finds the tag the
// VBR_TAG event gives and no other, and what it reads the tag writer writes
// again and it reads back the same.
//
// Input: a control block of 3 bytes, then the stream.
//   byte 0: bit 0: build the seek index (MPAFS_FLAG_INDEX);
//           bit 1: ask an exact seek to sample seed x 97 before the input;
//           bit 2: ask the approximate seek to that sample after each event;
//   bytes 1-2: seed of the chunk sizes (1 to 4096 bytes, many small).
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "compare.h"
#include "mpaframe_stream.h"
#include "target_support.h"

namespace mpaframe::fuzz {
namespace {

constexpr size_t kControlBytes = 3;

struct Run {
  std::vector<mpafs_event> events;
};

// A small generator of chunk sizes: mostly short chunks, at times long ones.
class ChunkSizes {
 public:
  explicit ChunkSizes(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  size_t next() {
    state_ = state_ * 1103515245u + 12345u;
    const uint32_t r = state_ >> 16;
    return (r & 3) == 0 ? 1 + r % 4096 : 1 + r % 24;
  }

 private:
  uint32_t state_;
};

struct Asks {
  uint32_t flags;
  bool exact_seek;
  bool approximate_seek;
  uint64_t target;
};

void check_approximate_seek(const mpafs_reader *reader, uint64_t target) {
  uint64_t offset = 0;
  uint32_t method = 0;
  const int32_t got = mpafs_reader_approximate_seek(reader, target, &offset, &method);
  if (got == MPAFS_OK && (method < MPAFS_SEEK_XING_TOC || method > MPAFS_SEEK_AVERAGE)) {
    model::fail("reader", "approximate seek without a method");
  }
  if (got != 0 && got != MPAFS_E_STATE) model::fail("reader", "approximate seek failed");
}

Run run(const uint8_t *data, size_t size, const Asks &asks, bool chunked, uint32_t seed) {
  Run out;
  std::vector<uint64_t> block((mpafs_reader_size() + 7) / 8);
  mpafs_reader *reader = nullptr;
  mpafs_reader_init(block.data(), block.size() * 8, asks.flags, &reader);
  if (reader == nullptr) model::fail("reader", "init refused its block");
  if (asks.exact_seek && mpafs_reader_seek_to(reader, asks.target) != 0) {
    model::fail("reader", "seek_to refused before any input");
  }
  ChunkSizes sizes(seed);
  size_t position = 0;
  HeapBytes *chunk = nullptr;
  mpafs_event event;
  for (;;) {
    const int32_t got = mpafs_reader_next(reader, &event);
    if (got == MPAFS_EVENT) {
      out.events.push_back(event);
      if (asks.approximate_seek) check_approximate_seek(reader, asks.target);
      continue;
    }
    if (got == MPAFS_DONE) break;
    if (got != MPAFS_NEED_INPUT) model::fail("reader", mpafs_result_text(got));
    delete chunk;
    chunk = nullptr;
    if (position == size) {
      if (mpafs_reader_end_input(reader) != 0) model::fail("reader", "end_input refused");
      continue;
    }
    size_t take = chunked ? sizes.next() : size;
    if (take > size - position) take = size - position;
    chunk = new HeapBytes(data + position, take);
    position += take;
    if (mpafs_reader_input(reader, chunk->data(), chunk->size()) != 0)
      model::fail("reader", "input");
  }
  delete chunk;
  return out;
}

bool same_event(const mpafs_event &a, const mpafs_event &b) {
  if (a.type != b.type || a.segment != b.segment || a.offset != b.offset || a.length != b.length) {
    return false;
  }
  const size_t member = a.type == MPAFS_EVENT_FRAME ? sizeof a.u.frame : sizeof a.u;
  return memcmp(&a.u, &b.u, member) == 0;
}

bool covers_bytes(int32_t type) {
  return type == MPAFS_EVENT_ID3V2 || type == MPAFS_EVENT_VBR_TAG || type == MPAFS_EVENT_FRAME ||
         type == MPAFS_EVENT_JUNK || type == MPAFS_EVENT_TRUNCATED ||
         type == MPAFS_EVENT_TRAILING_TAG;
}

void check_cover(const Run &r, size_t size) {
  uint64_t at = 0;
  for (const mpafs_event &e : r.events) {
    if (!covers_bytes(e.type)) continue;
    if (e.offset != at || e.length == 0) model::fail("reader", "events do not cover the input");
    at += e.length;
  }
  if (at != size) model::fail("reader", "events end before the input does");
}

// The END event's totals, summed again from the events before it.
void check_totals(const Run &r, size_t size) {
  if (r.events.empty() || r.events.back().type != MPAFS_EVENT_END) {
    model::fail("reader", "no END event last");
  }
  const mpafs_end &end = r.events.back().u.end;
  uint64_t audio = 0, audio_bytes = 0, raw = 0, junk = 0, ranges = 0, resyncs = 0, crc = 0;
  uint64_t frames = 0, id3v2 = 0, trailing = 0, segments = 0, segment_ends = 0;
  uint64_t segment_spf = 0;
  for (const mpafs_event &e : r.events) {
    if (e.type == MPAFS_EVENT_SEGMENT) {
      segment_spf = static_cast<uint64_t>(e.u.segment.samples_per_frame);
    }
    // A tag frame that decoders play is an audio frame of its segment.
    if (e.type == MPAFS_EVENT_VBR_TAG && e.u.vbr_tag.audio_frame) {
      audio += 1;
      audio_bytes += e.length;
      raw += segment_spf;
    }
    if (e.type == MPAFS_EVENT_FRAME) {
      audio += 1;
      frames += 1;
      audio_bytes += e.length;
      raw += static_cast<uint64_t>(e.u.frame.samples_per_frame);
      resyncs += e.u.frame.resync;
      crc += e.u.frame.crc == MPAFS_CRC_MISMATCH;
    }
    if (e.type == MPAFS_EVENT_VBR_TAG) frames += 1;
    if (e.type == MPAFS_EVENT_JUNK) {
      junk += e.length;
      ranges += 1;
      if (e.u.junk.trailing && e.u.junk.after_audio) trailing += e.length;
    }
    if (e.type == MPAFS_EVENT_TRAILING_TAG) trailing += e.length;
    if (e.type == MPAFS_EVENT_ID3V2) id3v2 += e.length;
    segments += e.type == MPAFS_EVENT_SEGMENT;
    segment_ends += e.type == MPAFS_EVENT_SEGMENT_END;
  }
  const mpafs_totals &t = end.totals;
  const bool sums = t.audio_frames == audio && t.audio_bytes == audio_bytes &&
                    t.raw_samples == raw && t.junk_bytes == junk && t.junk_ranges == ranges &&
                    t.resyncs == resyncs && t.crc_mismatches == crc && end.frames == frames &&
                    end.id3v2_bytes == id3v2 && end.trailing_bytes == trailing &&
                    end.segments == segments && segment_ends == segments &&
                    end.input_bytes == size && t.samples <= t.raw_samples;
  if (!sums) model::fail("reader", "END totals are not the sums of the events");
}

// The audio frame of index frame, as a FRAME event or as a VBR tag frame
// that decoders play (frame 0); null when none has it.
const mpafs_event *audio_frame(const Run &r, uint64_t frame) {
  for (const mpafs_event &e : r.events) {
    if (e.type == MPAFS_EVENT_FRAME && e.u.frame.index == frame) return &e;
    if (e.type == MPAFS_EVENT_VBR_TAG && e.u.vbr_tag.audio_frame && frame == 0) return &e;
  }
  return nullptr;
}

// One SEEK event; an answer starts at a frame of the target's segment at
// most preroll_frames before the target's, dropping less than a frame beyond
// the pre-roll's samples.
void check_exact_seek(const Run &r) {
  const mpafs_event *seek = nullptr;
  for (const mpafs_event &e : r.events) {
    if (e.type != MPAFS_EVENT_SEEK) continue;
    if (seek != nullptr) model::fail("reader", "two answers to one seek");
    seek = &e;
  }
  if (seek == nullptr) model::fail("reader", "a seek without an answer");
  const mpafs_seek &answer = seek->u.seek;
  if (answer.result != 0) {
    if (answer.result != MPAFS_E_PAST_END) model::fail("reader", "seek failed in a full pass");
    return;
  }
  if (answer.preroll_frames > answer.frame) model::fail("reader", "pre-roll before the stream");
  const mpafs_event *start = audio_frame(r, answer.frame - answer.preroll_frames);
  const mpafs_event *target = audio_frame(r, answer.frame);
  if (start == nullptr || target == nullptr) model::fail("reader", "seek names no frame");
  if (start->segment != target->segment) model::fail("reader", "seek starts in another segment");
  int32_t spf_of_segment = 0;
  for (const mpafs_event &e : r.events) {
    if (e.type == MPAFS_EVENT_SEGMENT && e.segment == start->segment) {
      spf_of_segment = e.u.segment.samples_per_frame;
    }
  }
  const uint64_t spf = static_cast<uint64_t>(spf_of_segment);
  const uint64_t preroll = uint64_t{answer.preroll_frames} * spf;
  if (start->offset != answer.offset || answer.discard_samples < preroll ||
      answer.discard_samples >= preroll + spf) {
    model::fail("reader", "seek answer does not fit its start frame");
  }
}

// mpafs_tag_read on each frame alone, and the frame it reads written again.
// The VBR tag frame is read as the reader read it, up to its length by its
// header: a frame found inside it shortens its event, not its tag.
void check_tag_calls(const Run &r, const uint8_t *stream, size_t size) {
  for (const mpafs_event &e : r.events) {
    if (e.type != MPAFS_EVENT_VBR_TAG && e.type != MPAFS_EVENT_FRAME) continue;
    size_t length = static_cast<size_t>(e.length);
    if (e.type == MPAFS_EVENT_VBR_TAG) {
      length = std::min<size_t>(size - static_cast<size_t>(e.offset), MPAFS_TAG_FRAME_MAX);
    }
    const HeapBytes frame(stream + e.offset, length);
    mpafs_tag_params params;
    const int32_t kind = mpafs_tag_read(frame.data(), frame.size(), &params);
    frame.expect_unchanged(stream + e.offset, "tag read");
    if (kind < 0 || kind > MPAFS_TAG_VBRI) model::fail("reader", "tag read: no kind");
    if (e.type == MPAFS_EVENT_VBR_TAG &&
        (kind != static_cast<int32_t>(e.u.vbr_tag.kind) || params.frames != e.u.vbr_tag.frames)) {
      model::fail("reader", "tag read differs from the VBR_TAG event");
    }
    if (kind != MPAFS_TAG_XING && kind != MPAFS_TAG_INFO) continue;
    // One offset for all its frames: the table's entries all at the first.
    const uint64_t offsets[1] = {0};
    params.offset_stride = params.frames > 0 ? params.frames : 1;
    uint8_t out[MPAFS_TAG_FRAME_MAX];
    size_t written = 0;
    if (mpafs_tag_write(&params, offsets, 1, out, sizeof out, &written) != 0) continue;
    mpafs_tag_params back;
    const HeapBytes again(out, written);
    if (mpafs_tag_read(again.data(), again.size(), &back) != kind || back.frames != params.frames ||
        back.audio_bytes != params.audio_bytes || back.encoder_delay != params.encoder_delay ||
        back.encoder_padding != params.encoder_padding || back.has_lame != 1 ||
        back.music_crc != params.music_crc) {
      model::fail("reader", "a tag written does not read back");
    }
  }
}

int one_input(const uint8_t *data, size_t size) {
  if (size < kControlBytes) return 0;
  const uint32_t seed = static_cast<uint32_t>(data[1] | data[2] << 8);
  const Asks asks = {(data[0] & 1u) ? MPAFS_FLAG_INDEX : 0u, (data[0] & 2u) != 0,
                     (data[0] & 4u) != 0, uint64_t{seed} * 97};
  const uint8_t *stream = data + kControlBytes;
  const size_t stream_size = size - kControlBytes;
  const Run whole = run(stream, stream_size, asks, false, seed);
  const Run chunked = run(stream, stream_size, asks, true, seed);
  if (whole.events.size() != chunked.events.size()) {
    model::fail("reader", "another number of events in chunks");
  }
  for (size_t i = 0; i < whole.events.size(); ++i) {
    if (!same_event(whole.events[i], chunked.events[i])) {
      model::fail("reader", "another event in chunks");
    }
  }
  check_cover(whole, stream_size);
  check_totals(whole, stream_size);
  check_tag_calls(whole, stream, stream_size);
  if (asks.exact_seek) check_exact_seek(whole);
  return 0;
}

}  // namespace
}  // namespace mpaframe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return mpaframe::fuzz::one_input(data, size);
}
