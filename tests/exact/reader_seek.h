// Exact seeks through the stream reader's public calls, for the decode
// tests: a full pass that builds the index, a pass that answers one seek,
// and a seek from the index that counts the bytes it had to be given.
#ifndef MPAFRAME_TESTS_EXACT_READER_SEEK_H
#define MPAFRAME_TESTS_EXACT_READER_SEEK_H

#include <stdint.h>

#include <vector>

#include "mpaframe_stream.h"
#include "reader/reader_run.h"

namespace mpaframe {
namespace test {

// A segment as the pass saw it: its first audio frame, samples per frame,
// and gapless samples.
struct PassSegment {
  uint64_t first_frame = 0;
  int32_t samples_per_frame = 0;
  uint64_t samples = 0;
};

struct FullPass {
  std::vector<uint64_t> frame_offsets;  // of every audio frame, by index
  std::vector<PassSegment> segments;
  std::vector<uint64_t> entries;
  mpafs_index_info info{};
  mpafs_end end{};
  int32_t channels = 0;
  int32_t result = 0;  // a negative result of a call, else 0
};

// The input is handed to the reader in chunks of this many bytes.
constexpr size_t kFeedChunk = 256;

inline FullPass full_pass(const std::vector<uint8_t> &bytes) {
  FullPass pass;
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  mpafs_reader_init(block.data(), block.size(), MPAFS_FLAG_INDEX, &reader);
  const auto on_event = [&pass](mpafs_reader *, const mpafs_event &e) {
    if (e.type == MPAFS_EVENT_SEGMENT) {
      PassSegment segment;
      segment.first_frame = pass.frame_offsets.size();
      segment.samples_per_frame = e.u.segment.samples_per_frame;
      pass.segments.push_back(segment);
      pass.channels = e.u.segment.channels;
    }
    // A VBR tag frame that decoders play is audio frame 0.
    if (e.type == MPAFS_EVENT_FRAME || (e.type == MPAFS_EVENT_VBR_TAG && e.u.vbr_tag.audio_frame)) {
      pass.frame_offsets.push_back(e.offset);
    }
    if (e.type == MPAFS_EVENT_SEGMENT_END) pass.segments.back().samples = e.u.segment_end.samples;
    if (e.type == MPAFS_EVENT_SEEK_POINT) pass.entries.push_back(e.u.seek_point.entry);
    if (e.type == MPAFS_EVENT_END) pass.end = e.u.end;
    return true;
  };
  pass.result = feed(reader, bytes, 0, kFeedChunk, nullptr, on_event);
  if (pass.result == 0) pass.result = mpafs_reader_index_info(reader, &pass.info);
  return pass;
}

// A full pass asked, at its first SEGMENT event, for an exact seek.
inline mpafs_seek seek_in_pass(const std::vector<uint8_t> &bytes, uint64_t sample) {
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  mpafs_reader_init(block.data(), block.size(), 0, &reader);
  mpafs_seek seek{};
  seek.result = 1;  // no answer
  const int32_t result =
      feed(reader, bytes, 0, kFeedChunk, nullptr, [&](mpafs_reader *r, const mpafs_event &e) {
        if (e.type == MPAFS_EVENT_SEGMENT && e.segment == 0) mpafs_reader_seek_to(r, sample);
        if (e.type == MPAFS_EVENT_SEEK) seek = e.u.seek;
        return true;
      });
  if (result < 0) seek.result = result;
  return seek;
}

struct SeekFromIndex {
  int32_t result = 0;  // of mpafs_reader_init_seek, or of the reading
  mpafs_seek seek{};
  uint64_t bytes_read = 0;  // handed in, from read_from, until the answer came
};

inline SeekFromIndex seek_from_index(const std::vector<uint8_t> &bytes, const FullPass &pass,
                                     uint64_t sample) {
  SeekFromIndex out;
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  uint64_t read_from = 0;
  out.result = mpafs_reader_init_seek(block.data(), block.size(), &pass.info, pass.entries.data(),
                                      pass.entries.size(), sample, &reader, &read_from);
  if (out.result != 0) return out;
  out.seek.result = 1;  // no answer
  out.result = feed(reader, bytes, read_from, kFeedChunk, &out.bytes_read,
                    [&out](mpafs_reader *, const mpafs_event &e) {
                      if (e.type != MPAFS_EVENT_SEEK) return true;
                      out.seek = e.u.seek;
                      return false;
                    });
  return out;
}

}  // namespace test
}  // namespace mpaframe

#endif  // MPAFRAME_TESTS_EXACT_READER_SEEK_H
