// Runs the stream reader over bytes held in memory, handed in chunks of a
// given size: keeping every event, or handing each to the caller; and
// prints events for failure messages. Header-only, for the reader's tests
// and the exact-seek and threads tests built on them.
#ifndef MPAFRAME_TESTS_READER_READER_RUN_H
#define MPAFRAME_TESTS_READER_READER_RUN_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "mpaframe_stream.h"

namespace mpaframe {
namespace test {

struct ReaderRun {
  std::vector<mpafs_event> events;
  int32_t error = 0;  // a negative result, if one came
};

// A reader's block, 8-byte aligned.
class ReaderBlock {
 public:
  ReaderBlock() : words_((mpafs_reader_size() + 7) / 8) {}
  void *data() { return words_.data(); }
  size_t size() const { return words_.size() * 8; }

 private:
  std::vector<uint64_t> words_;
};

// Feeds bytes in chunks of chunk bytes (the whole input when 0) to a reader
// set up in block, whatever it holds; each chunk is copied to a block of its
// own that is overwritten once handed back, so that a reader keeping a
// pointer into it is caught.
inline ReaderRun run_reader_in(ReaderBlock &block, const std::vector<uint8_t> &bytes,
                               size_t chunk = 0, uint32_t flags = 0) {
  ReaderRun run;
  mpafs_reader *reader = nullptr;
  mpafs_reader_init(block.data(), block.size(), flags, &reader);
  if (reader == nullptr) {
    run.error = MPAFS_E_MEMORY;
    return run;
  }
  const size_t step = chunk == 0 ? (bytes.empty() ? 1 : bytes.size()) : chunk;
  std::vector<uint8_t> piece;
  size_t position = 0;
  mpafs_event event;
  for (;;) {
    const int32_t got = mpafs_reader_next(reader, &event);
    if (got == MPAFS_EVENT) {
      run.events.push_back(event);
      continue;
    }
    if (got == MPAFS_DONE) break;
    if (got != MPAFS_NEED_INPUT) {
      run.error = got;
      break;
    }
    if (!piece.empty()) memset(piece.data(), 0xA5, piece.size());
    if (position >= bytes.size()) {
      mpafs_reader_end_input(reader);
      continue;
    }
    const size_t take = bytes.size() - position < step ? bytes.size() - position : step;
    piece.assign(bytes.begin() + static_cast<long>(position),
                 bytes.begin() + static_cast<long>(position + take));
    position += take;
    mpafs_reader_input(reader, piece.data(), piece.size());
  }
  return run;
}

// Hands the reader the bytes from offset on, chunk bytes at a time (all of
// them at once when 0), then their end, and passes every event to
// on_event(reader, event) until DONE or until on_event returns false. Adds
// the bytes handed in to *handed_in when it is given. 0, or the negative
// result of a call.
template <typename OnEvent>
int32_t feed(mpafs_reader *reader, const std::vector<uint8_t> &bytes, uint64_t offset, size_t chunk,
             uint64_t *handed_in, OnEvent on_event) {
  uint64_t position = offset;
  mpafs_event event;
  for (;;) {
    const int32_t got = mpafs_reader_next(reader, &event);
    if (got == MPAFS_DONE) return 0;
    if (got < 0) return got;
    if (got == MPAFS_EVENT) {
      if (!on_event(reader, event)) return 0;
      continue;
    }
    if (position >= bytes.size()) {
      mpafs_reader_end_input(reader);
      continue;
    }
    const uint64_t left = bytes.size() - position;
    const size_t take = chunk == 0 || chunk > left ? static_cast<size_t>(left) : chunk;
    mpafs_reader_input(reader, bytes.data() + position, take);
    position += take;
    if (handed_in != nullptr) *handed_in += take;
  }
}

// run_reader_in a fresh block.
inline ReaderRun run_reader(const std::vector<uint8_t> &bytes, size_t chunk = 0,
                            uint32_t flags = 0) {
  ReaderBlock block;
  return run_reader_in(block, bytes, chunk, flags);
}

// Two events say the same: their header fields, and the FRAME or END member,
// or else the whole union.
inline bool same_event(const mpafs_event &a, const mpafs_event &b) {
  if (a.type != b.type || a.segment != b.segment || a.offset != b.offset || a.length != b.length) {
    return false;
  }
  switch (a.type) {
    case MPAFS_EVENT_FRAME:
      return memcmp(&a.u.frame, &b.u.frame, sizeof a.u.frame) == 0;
    case MPAFS_EVENT_END:
      return memcmp(&a.u.end, &b.u.end, sizeof a.u.end) == 0;
    default:
      return memcmp(&a.u, &b.u, sizeof a.u) == 0;
  }
}

// A free-format stream's bytes with bit-rate index `index` in the header of
// every frame the reader walks (the VBR tag frame's too): where the tables'
// frames of that index are as long, an ordinary stream of the same frames,
// which decoders that play no free format play.
inline std::vector<uint8_t> with_table_rate(const std::vector<uint8_t> &bytes, int index) {
  std::vector<uint8_t> out = bytes;
  for (const mpafs_event &e : run_reader(bytes).events) {
    if (e.type != MPAFS_EVENT_FRAME && e.type != MPAFS_EVENT_VBR_TAG) continue;
    out[e.offset + 2] = static_cast<uint8_t>((out[e.offset + 2] & 0x0F) | index << 4);
  }
  return out;
}

// The events of one type.
inline std::vector<mpafs_event> of_type(const ReaderRun &run, int32_t type) {
  std::vector<mpafs_event> out;
  for (const mpafs_event &e : run.events) {
    if (e.type == type) out.push_back(e);
  }
  return out;
}

inline const char *event_name(int32_t type) {
  static const char *const names[] = {"?",           "ID3V2",      "VBR_TAG",   "SEGMENT",
                                      "FRAME",       "JUNK",       "TRUNCATED", "TRAILING_TAG",
                                      "SEGMENT_END", "SEEK_POINT", "SEEK",      "END"};
  return type >= 1 && type <= 11 ? names[type] : names[0];
}

// One line per event: type, segment, offset, length and the main fields.
inline std::string describe(const mpafs_event &e) {
  char line[256];
  int n = snprintf(line, sizeof line, "%s seg %d @%llu +%llu", event_name(e.type), e.segment,
                   static_cast<unsigned long long>(e.offset),
                   static_cast<unsigned long long>(e.length));
  const size_t room = sizeof line - static_cast<size_t>(n);
  switch (e.type) {
    case MPAFS_EVENT_FRAME:
      snprintf(line + n, room, " #%llu %d kbit/s hl %u crc %u resync %u mdb %d",
               static_cast<unsigned long long>(e.u.frame.index), e.u.frame.bit_rate,
               e.u.frame.header_length, e.u.frame.crc, e.u.frame.resync, e.u.frame.main_data_begin);
      break;
    case MPAFS_EVENT_JUNK:
      snprintf(line + n, room, " kind %u after %u trailing %u free %d/%d", e.u.junk.kind,
               e.u.junk.after_audio, e.u.junk.trailing, e.u.junk.free_bit_rate,
               e.u.junk.free_frame_length);
      break;
    case MPAFS_EVENT_TRAILING_TAG:
      snprintf(line + n, room, " kind %u", e.u.trailing_tag.kind);
      break;
    case MPAFS_EVENT_VBR_TAG:
      snprintf(line + n, room, " kind %u frames %u bytes %u lame %u '%s' %u/%u crc %u",
               e.u.vbr_tag.kind, e.u.vbr_tag.frames, e.u.vbr_tag.bytes, e.u.vbr_tag.has_lame,
               e.u.vbr_tag.encoder, e.u.vbr_tag.encoder_delay, e.u.vbr_tag.encoder_padding,
               e.u.vbr_tag.lame_crc);
      break;
    case MPAFS_EVENT_END:
      snprintf(line + n, room, " frames %llu audio %llu samples %llu junk %llu/%llu trailing %llu",
               static_cast<unsigned long long>(e.u.end.frames),
               static_cast<unsigned long long>(e.u.end.totals.audio_frames),
               static_cast<unsigned long long>(e.u.end.totals.samples),
               static_cast<unsigned long long>(e.u.end.totals.junk_bytes),
               static_cast<unsigned long long>(e.u.end.totals.junk_ranges),
               static_cast<unsigned long long>(e.u.end.trailing_bytes));
      break;
    default:
      break;
  }
  return line;
}

}  // namespace test
}  // namespace mpaframe

#endif  // MPAFRAME_TESTS_READER_READER_RUN_H
