// Streams of frame facts for the seek tracker's tests: frames described by
// their length, main data and reservoir pointer, without the bytes, and the
// passes that drive a tracker over them the way the reader's walk does.
#ifndef MPAFRAME_TESTS_EXACT_SYNTHETIC_STREAM_H
#define MPAFRAME_TESTS_EXACT_SYNTHETIC_STREAM_H

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "seek_index.h"
#include "seek_tracker.h"

namespace mpaframe {
namespace test {

using stream::SeekStream;
using stream::SeekTracker;

// What the walk feeds the tracker of a frame, with its place in the stream.
struct FrameFacts {
  uint64_t offset;
  uint64_t index;
  uint32_t length;
  uint32_t main_data_size;
  int32_t main_data_begin;
};

// A frame's check as the walk would give it: any value that two frames at
// different offsets do not share.
inline uint32_t check_of(const FrameFacts &f) { return uint32_t(f.offset * 2654435761u + 7); }

// A frame fed as the walk feeds it: a routine one only kept, any other
// checked first when the tracker wants it.
inline uint32_t feed(SeekTracker *tracker, const FrameFacts &f) {
  if (tracker->next_is_routine()) {
    tracker->keep_frame(f.offset, f.main_data_size, f.main_data_begin);
    return 0;
  }
  if (tracker->wants_check()) tracker->set_check(true, check_of(f));
  return tracker->on_frame(f.offset, f.main_data_size, f.main_data_begin);
}

struct Frame {
  uint32_t length;
  uint32_t main_data_size;
  int32_t main_data_begin;
};

// A stream of one segment or more: the first with stream (and the padding of
// its tag, when gapless), each later one from its first frame on with a
// stream of its own, untagged.
struct Synthetic {
  SeekStream stream;
  uint32_t encoder_padding = 0;
  uint64_t first_offset = 0;
  std::vector<FrameFacts> frames;
  struct Later {
    size_t first;  // index of its first frame in frames
    SeekStream stream;
  };
  std::vector<Later> later;

  size_t segment_count() const { return 1 + later.size(); }
  size_t segment_first(size_t k) const { return k == 0 ? 0 : later[k - 1].first; }
  size_t segment_end(size_t k) const {
    return k + 1 < segment_count() ? segment_first(k + 1) : frames.size();
  }
  const SeekStream &segment_stream(size_t k) const { return k == 0 ? stream : later[k - 1].stream; }
  // The gapless samples of segment k, as the reader counts them.
  uint64_t segment_samples(size_t k) const {
    const uint64_t raw =
        (segment_end(k) - segment_first(k)) * uint64_t(segment_stream(k).samples_per_frame);
    if (k > 0 || !stream.gapless) return raw;
    const uint64_t trim = uint64_t{stream.encoder_delay} + encoder_padding;
    return raw > trim ? raw - trim : 0;
  }
  uint64_t samples() const {
    uint64_t total = 0;
    for (size_t k = 0; k < segment_count(); ++k) total += segment_samples(k);
    return total;
  }
  uint64_t raw_samples() const { return frames.size() * uint64_t(stream.samples_per_frame); }
  uint64_t end_offset() const {
    return frames.empty() ? first_offset : frames.back().offset + frames.back().length;
  }
};

inline Synthetic make_synthetic(const SeekStream &stream, const std::vector<Frame> &frames,
                                uint64_t first_offset = 0) {
  Synthetic s;
  s.stream = stream;
  s.first_offset = first_offset;
  uint64_t offset = first_offset;
  for (size_t i = 0; i < frames.size(); ++i) {
    s.frames.push_back(FrameFacts{offset, i, frames[i].length, frames[i].main_data_size,
                                  frames[i].main_data_begin});
    offset += frames[i].length;
  }
  return s;
}

// Appends a segment of another stream to s.
inline void append_segment(Synthetic *s, const SeekStream &stream,
                           const std::vector<Frame> &frames) {
  s->later.push_back(Synthetic::Later{s->frames.size(), stream});
  uint64_t offset = s->end_offset();
  for (const Frame &f : frames) {
    s->frames.push_back(
        FrameFacts{offset, s->frames.size(), f.length, f.main_data_size, f.main_data_begin});
    offset += f.length;
  }
}

// Drives a tracker over s as the walk does: each segment begun, its frames
// fed, its end; on_ready is told of every SeekReady bit and returns false
// to stop.
template <typename OnReady>
void walk(SeekTracker *tracker, const Synthetic &s, size_t from_frame, OnReady on_ready) {
  for (size_t k = 0; k < s.segment_count(); ++k) {
    if (s.segment_end(k) <= from_frame) continue;
    if (k > 0 && s.segment_first(k) > from_frame) {
      const uint32_t ready =
          tracker->begin_segment(s.segment_stream(k), s.frames[s.segment_first(k)].offset);
      if (ready != 0 && !on_ready(ready)) return;
    }
    for (size_t i = std::max(from_frame, s.segment_first(k)); i < s.segment_end(k); ++i) {
      const uint32_t ready = feed(tracker, s.frames[i]);
      if (ready != 0 && !on_ready(ready)) return;
    }
    const uint32_t ready = tracker->on_segment_end(s.segment_samples(k));
    if (ready != 0 && !on_ready(ready)) return;
  }
  const uint32_t ready = tracker->on_input_end();
  if (ready != 0) on_ready(ready);
}

// Stream parameters of the usual kinds.
inline SeekStream mpeg1_layer3(uint32_t delay = 0) {
  return SeekStream{0, 3, 44100, 1152, delay, delay ? 1u : 0u};
}
inline SeekStream mpeg2_layer3() { return SeekStream{1, 3, 22050, 576, 0, 0}; }
inline SeekStream mpeg1_layer2() { return SeekStream{0, 2, 48000, 1152, 0, 0}; }
inline SeekStream mpeg1_layer1() { return SeekStream{0, 1, 32000, 384, 0, 0}; }

// A seek answered in a full pass.
inline mpafs_seek live_seek(const Synthetic &s, uint64_t target) {
  SeekTracker tracker;
  tracker.start(s.stream, false, true, target);
  mpafs_seek seek{};
  seek.result = 1;  // no answer
  walk(&tracker, s, 0, [&](uint32_t ready) {
    if ((ready & stream::kSeekReady) == 0) return true;
    tracker.take_seek(&seek);
    return false;
  });
  return seek;
}

struct Index {
  mpafs_index_info info{};
  std::vector<uint64_t> entries;
  std::vector<mpafs_seek_point> points;  // one a block: its first value, frame and offset
};

// The index a full pass gives, and its info as the reader reports it.
inline Index build_index(const Synthetic &s) {
  SeekTracker tracker;
  tracker.start(s.stream, true, false, 0);
  Index index;
  walk(&tracker, s, 0, [&](uint32_t ready) {
    if ((ready & stream::kSeekPointReady) == 0) return true;
    const uint64_t *values = nullptr;
    mpafs_seek_point point{};
    const uint32_t count = tracker.point_values(&values, &point.frame, &point.offset);
    for (uint32_t i = 0; i < count; ++i) index.entries.push_back(values[i]);
    point.entry = values[0];
    if (count == stream::kBlockWords) index.points.push_back(point);
    return true;
  });
  mpafs_index_info &info = index.info;
  info.input_bytes = s.end_offset();
  info.first_frame = s.first_offset;
  info.audio_frames = s.frames.size();
  info.samples = s.samples();
  info.entries = index.entries.size();
  info.version = s.stream.version;
  info.layer = s.stream.layer;
  info.sample_rate = s.stream.sample_rate;
  info.samples_per_frame = s.stream.samples_per_frame;
  info.frames_per_entry =
      stream::frames_per_entry_for(s.stream.sample_rate, s.stream.samples_per_frame);
  info.encoder_delay = s.stream.gapless ? s.stream.encoder_delay : 0;
  info.gapless = s.stream.gapless;
  info.segments = uint32_t(s.segment_count());
  info.last_segment = tracker.last_segment();
  return index;
}

// A seek answered from an index: the walk starts where it says, numbering
// frames from the entry's frame, and counts the bytes it reads up to the end
// of the last frame it needed.
struct IndexSeek {
  int32_t started = 0;  // start_from_index's result
  mpafs_seek seek{};
  uint64_t bytes_read = 0;
};

inline IndexSeek index_seek(const Synthetic &s, const Index &index, uint64_t target) {
  SeekTracker tracker;
  IndexSeek out;
  stream::IndexStart start{};
  out.started = tracker.start_from_index(index.info, index.entries.data(), index.entries.size(),
                                         target, &start);
  if (out.started != 0) return out;
  out.seek.result = 1;  // no answer
  if (start.first_frame >= s.frames.size()) return out;
  // The walk from the entry's frame on.
  walk(&tracker, s, start.first_frame, [&](uint32_t ready) {
    if ((ready & stream::kSeekReady) == 0) return true;
    tracker.take_seek(&out.seek);
    return false;
  });
  if (out.seek.result == 0) {
    // The bytes up to the end of the target's frame.
    const FrameFacts &f = s.frames[out.seek.frame];
    out.bytes_read = f.offset + f.length - start.read_from;
  }
  return out;
}

}  // namespace test
}  // namespace mpaframe

#endif  // MPAFRAME_TESTS_EXACT_SYNTHETIC_STREAM_H
