// Streams of frame facts for the seek tracker's tests: frames described by
// their length, main data and reservoir pointer, without the bytes, and the
// passes that drive a tracker over them the way the reader's walk does.
#ifndef MPAFRAME_TESTS_EXACT_SYNTHETIC_STREAM_H
#define MPAFRAME_TESTS_EXACT_SYNTHETIC_STREAM_H

#include <stdint.h>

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

inline uint32_t feed(SeekTracker *tracker, const FrameFacts &f) {
  return tracker->on_frame(f.offset, f.main_data_size, f.main_data_begin);
}

struct Frame {
  uint32_t length;
  uint32_t main_data_size;
  int32_t main_data_begin;
};

struct Synthetic {
  SeekStream stream;
  uint32_t encoder_padding = 0;
  uint64_t first_offset = 0;
  std::vector<FrameFacts> frames;

  uint64_t raw_samples() const { return frames.size() * uint64_t(stream.samples_per_frame); }
  // The gapless total, as the reader counts it.
  uint64_t samples() const {
    const uint64_t trim = stream.gapless ? uint64_t{stream.encoder_delay} + encoder_padding : 0;
    return raw_samples() > trim ? raw_samples() - trim : 0;
  }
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
  for (const FrameFacts &f : s.frames) {
    if (feed(&tracker, f) & stream::kSeekReady) {
      tracker.take_seek(&seek);
      return seek;
    }
  }
  if (tracker.on_segment_end(s.frames.size(), s.samples()) & stream::kSeekReady) {
    tracker.take_seek(&seek);
  }
  return seek;
}

struct Index {
  mpafs_index_info info{};
  std::vector<uint64_t> entries;
  std::vector<mpafs_seek_point> points;
};

// The index a full pass gives, and its info as the reader reports it.
inline Index build_index(const Synthetic &s) {
  SeekTracker tracker;
  tracker.start(s.stream, true, false, 0);
  Index index;
  for (const FrameFacts &f : s.frames) {
    if (feed(&tracker, f) & stream::kSeekPointReady) {
      mpafs_seek_point point;
      tracker.take_seek_point(&point);
      index.points.push_back(point);
      index.entries.push_back(point.entry);
    }
  }
  if (tracker.on_segment_end(s.frames.size(), s.samples()) & stream::kSeekPointReady) {
    mpafs_seek_point point;
    tracker.take_seek_point(&point);
    index.points.push_back(point);
    index.entries.push_back(point.entry);
  }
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
  info.frames_per_entry = tracker.frames_per_entry();
  info.encoder_delay = s.stream.gapless ? s.stream.encoder_delay : 0;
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
  uint64_t read_from = 0;
  uint64_t first = 0;
  out.started = tracker.start_from_index(index.info, index.entries.data(), index.entries.size(),
                                         target, &read_from, &first);
  if (out.started != 0) return out;
  out.seek.result = 1;  // no answer
  for (uint64_t i = first; i < s.frames.size(); ++i) {
    const FrameFacts &f = s.frames[i];
    if (i == first && f.offset != read_from) return out;
    if (feed(&tracker, f) & stream::kSeekReady) {
      tracker.take_seek(&out.seek);
      out.bytes_read = f.offset + f.length - read_from;
      return out;
    }
  }
  if (tracker.on_segment_end(s.frames.size(), s.samples()) & stream::kSeekReady) {
    tracker.take_seek(&out.seek);
  }
  return out;
}

}  // namespace test
}  // namespace mpaframe

#endif  // MPAFRAME_TESTS_EXACT_SYNTHETIC_STREAM_H
