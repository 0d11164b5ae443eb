// The seek index as saved: a fixed header with the mpafs_index_info fields,
// the values, and a CRC-32 of everything before it, all little-endian
// (docs/seeking.md). Loading trusts nothing: every size, count, range and
// order is checked before anything is handed out.
#include <stddef.h>
#include <stdint.h>

#include "bytes.h"
#include "crc.h"
#include "frame_header.h"
#include "mpaframe.h"
#include "mpaframe_stream.h"
#include "seek_index.h"

namespace mpaframe {
namespace stream {

namespace {

constexpr uint8_t kMagic[8] = {'M', 'P', 'A', 'F', 'S', 'I', 'D', 'X'};
// 2: two values a block (the check of its first frame), the segments, the
// gapless flag. An index of format 1 is refused: it cannot say whether a
// tag applied, nor check the stream.
constexpr uint32_t kFormatVersion = 2;

// Byte offsets of the saved header's fields.
enum : size_t {
  kAtMagic = 0,
  kAtFormatVersion = 8,
  kAtReserved = 12,
  kAtInputBytes = 16,
  kAtFirstFrame = 24,
  kAtAudioFrames = 32,
  kAtSamples = 40,
  kAtEntries = 48,
  kAtVersion = 56,
  kAtLayer = 60,
  kAtSampleRate = 64,
  kAtSamplesPerFrame = 68,
  kAtFramesPerEntry = 72,
  kAtEncoderDelay = 76,
  kAtGapless = 80,
  kAtSegments = 84,
  kAtLastSegment = 88,
  kSavedHeaderBytes = 96
};
static_assert(kSavedHeaderBytes == MPAFS_INDEX_HEAD_BYTES, "the head tells the size");
constexpr size_t kEntryBytes = 8;
constexpr size_t kSavedCrcBytes = 4;
// Below this, bytes are no index of any format: too short for the magic and
// the format version.
constexpr size_t kIdentityBytes = kAtReserved;

// The largest number of samples a frame has.
constexpr uint64_t kMaxSamplesPerFrame = 1152;

uint32_t crc32(const uint8_t *data, size_t size) {
  return crc32_end(crc32_add(kCrc32Begin, data, size));
}

// The sampling-rate index of rate in version's column, or -1.
int32_t rate_index_of(int32_t version, int32_t rate) {
  for (int32_t i = 0; i < 3; ++i) {
    if (sampling_rate[i * 3 + version] == rate) return i;
  }
  return -1;
}

// A segment's kind is the format's: its samples per frame and block length
// follow from version, layer and sampling rate.
bool known_kind(const SegmentFacts &s) {
  if (s.version < 0 || s.version > 2 || s.layer < 1 || s.layer > 3) return false;
  if (rate_index_of(s.version, s.sample_rate) < 0) return false;
  return s.samples_per_frame == sample_per_frame[(s.layer - 1) * 3 + s.version] &&
         s.frames_per_entry == frames_per_entry_for(s.sample_rate, s.samples_per_frame);
}

// Values name frames of one stream: a later frame lies at a later offset.
// (A block's start may lie before the one before it: a reservoir pointer
// that reaches back further than the format allows is followed.)
bool in_order(uint64_t start, uint64_t offset, uint64_t last_start, uint64_t last_offset) {
  if (start == last_start) return offset == last_offset;
  return (start > last_start) == (offset > last_offset);
}

uint64_t blocks_of(uint64_t frames, uint32_t frames_per_entry) {
  return (frames + frames_per_entry - 1) / frames_per_entry;
}

// A block's check value: the CRC-32 and its flag, nothing else.
bool check_word_holds(uint64_t word) {
  return (word & kCheckedBit) != 0 ? word >> 33 == 0 : word == 0;
}

// The blocks of one segment, values [begin, end): their number, each one's
// values and their order; *first_offset is where its first block starts.
template <typename GetEntry>
int32_t check_blocks(const mpafs_index_info &info, const SegmentFacts &segment, uint64_t frames,
                     uint64_t begin, uint64_t end, GetEntry get, uint64_t *first_offset) {
  const uint64_t blocks = blocks_of(frames, segment.frames_per_entry);
  if (end < begin || end - begin != kBlockWords * blocks) return MPAFS_E_INDEX_DAMAGED;
  uint64_t last_start = 0;
  uint64_t last_offset = 0;
  for (uint64_t k = 0; k < blocks; ++k) {
    const uint64_t entry = get(begin + kBlockWords * k);
    const int32_t entry_ok = check_entry(info, segment, k, entry);
    if (entry_ok != 0) return entry_ok;
    if (!check_word_holds(get(begin + kBlockWords * k + 1))) return MPAFS_E_INDEX_DAMAGED;
    const uint64_t start =
        segment.first_frame + k * segment.frames_per_entry - entry_frames_back(entry);
    if (k > 0 && !in_order(start, entry_offset(entry), last_start, last_offset)) {
      return MPAFS_E_INDEX_DAMAGED;
    }
    if (k == 0) *first_offset = entry_offset(entry);
    last_start = start;
    last_offset = entry_offset(entry);
  }
  return 0;
}

// Where the segments are walked: the values, frames and samples of the
// segment being checked end where the next one's begin.
struct SegmentEnd {
  uint64_t word;
  uint64_t frame;
  uint64_t samples;
};

// The segment whose values begin at link - 1 (the first when link is 0), in
// front of end: its facts and where its blocks begin.
template <typename GetEntry>
int32_t read_segment(const mpafs_index_info &info, GetEntry get, uint64_t link,
                     const SegmentEnd &end, SegmentFacts *segment, uint64_t *blocks_begin) {
  *segment = first_segment(info);
  *blocks_begin = 0;
  if (link == 0) return 0;
  const uint64_t at = link - 1;
  if (at > end.word || end.word - at < kSegmentWords) return MPAFS_E_INDEX_DAMAGED;
  const uint64_t words[kSegmentWords] = {get(at), get(at + 1), get(at + 2)};
  if (!decode_segment(words, segment) || segment->previous >= link) return MPAFS_E_INDEX_DAMAGED;
  *blocks_begin = at + kSegmentWords;
  return 0;
}

// A segment's frames and samples up to the next: only the first is trimmed,
// and every later one has a frame at least.
int32_t check_segment_totals(const SegmentFacts &segment, bool first, const SegmentEnd &end,
                             uint64_t *frames) {
  if (segment.first_frame > end.frame || segment.samples_before > end.samples) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  *frames = end.frame - segment.first_frame;
  const uint64_t samples = end.samples - segment.samples_before;
  const uint64_t spf = static_cast<uint64_t>(segment.samples_per_frame);
  const bool holds = first ? samples <= *frames * spf : *frames > 0 && samples == *frames * spf;
  return holds ? 0 : MPAFS_E_INDEX_DAMAGED;
}

// The checks of check_index_info, of every segment and of every block, over
// values read by get(k): the segments from the last back by their links,
// each with the frames and samples up to the next.
template <typename GetEntry>
int32_t check_whole_index(const mpafs_index_info &info, GetEntry get) {
  const int32_t info_ok = check_index_info(info);
  if (info_ok != 0) return info_ok;
  SegmentEnd end = {info.entries, info.audio_frames, info.samples};
  uint64_t link = info.last_segment;
  uint64_t later_offset = ~uint64_t{0};  // where the next segment's first block starts
  for (uint32_t seen = 1; seen <= info.segments; ++seen) {
    SegmentFacts segment{};
    uint64_t blocks_begin = 0;
    uint64_t frames = 0;
    uint64_t first_offset = later_offset;
    int32_t ok = read_segment(info, get, link, end, &segment, &blocks_begin);
    if (ok == 0) ok = check_segment_totals(segment, link == 0, end, &frames);
    if (ok == 0)
      ok = check_blocks(info, segment, frames, blocks_begin, end.word, get, &first_offset);
    // No seek starts before its segment: this segment's last block starts
    // before the next one's first.
    const uint64_t blocks = blocks_of(frames, segment.frames_per_entry);
    if (ok == 0 && blocks > 0 && later_offset != ~uint64_t{0} &&
        entry_offset(get(blocks_begin + kBlockWords * (blocks - 1))) >= later_offset) {
      ok = MPAFS_E_INDEX_DAMAGED;
    }
    if (ok != 0) return ok;
    later_offset = first_offset;
    if (link == 0) return seen == info.segments ? 0 : MPAFS_E_INDEX_DAMAGED;
    end = {link - 1, segment.first_frame, segment.samples_before};
    link = segment.previous;
  }
  return MPAFS_E_INDEX_DAMAGED;  // more links than segments
}

// The shortest frame the format's tables give: every version, layer,
// sampling rate and bit rate but free format.
uint64_t shortest_frame() {
  uint64_t shortest = ~uint64_t{0};
  for (int32_t version = 0; version < 3; ++version) {
    for (int32_t layer = 1; layer <= 3; ++layer) {
      const int32_t column = version == 0 ? layer - 1 : layer + 2;
      const uint64_t spf = static_cast<uint64_t>(sample_per_frame[(layer - 1) * 3 + version]);
      for (int32_t r = 0; r < 3; ++r) {
        const uint64_t rate = static_cast<uint64_t>(sampling_rate[r * 3 + version]);
        for (int32_t index = 1; index < 15; ++index) {
          const uint64_t bit_rate = static_cast<uint64_t>(mp3_bit_rate[index * 6 + column]) * 1000;
          const uint64_t length = layer == 1 ? bit_rate * 12 / rate * 4 : spf / 8 * bit_rate / rate;
          if (length < shortest) shortest = length;
        }
      }
    }
  }
  return shortest;
}

}  // namespace

bool encode_segment(const SegmentFacts &facts, uint64_t words[kSegmentWords]) {
  if (!known_kind(facts) || facts.first_frame >= kMaxAudioFrames) return false;
  const uint64_t rate_index =
      static_cast<uint64_t>(rate_index_of(facts.version, facts.sample_rate));
  words[0] = kSegmentMark | facts.first_frame |
             static_cast<uint64_t>(facts.version) << kFirstFrameBits |
             static_cast<uint64_t>(facts.layer) << (kFirstFrameBits + 2) |
             rate_index << (kFirstFrameBits + 4);
  words[1] = facts.samples_before;
  words[2] = facts.previous;
  return true;
}

bool decode_segment(const uint64_t words[kSegmentWords], SegmentFacts *facts) {
  const uint64_t w = words[0];
  constexpr uint64_t kUsedBits = (uint64_t{1} << (kFirstFrameBits + 6)) - 1;
  if ((w & kSegmentMark) == 0 || (w & ~kSegmentMark & ~kUsedBits) != 0) return false;
  SegmentFacts s{};
  s.first_frame = w & (kMaxAudioFrames - 1);
  s.version = static_cast<int32_t>((w >> kFirstFrameBits) & 3u);
  s.layer = static_cast<int32_t>((w >> (kFirstFrameBits + 2)) & 3u);
  const uint32_t rate_index = static_cast<uint32_t>((w >> (kFirstFrameBits + 4)) & 3u);
  if (s.version > 2 || s.layer < 1 || rate_index > 2) return false;
  s.sample_rate = sampling_rate[rate_index * 3 + static_cast<uint32_t>(s.version)];
  s.samples_per_frame = sample_per_frame[(s.layer - 1) * 3 + s.version];
  s.frames_per_entry = frames_per_entry_for(s.sample_rate, s.samples_per_frame);
  s.samples_before = words[1];
  s.previous = words[2];
  *facts = s;
  return true;
}

SegmentFacts first_segment(const mpafs_index_info &info) {
  SegmentFacts s{};
  s.version = info.version;
  s.layer = info.layer;
  s.sample_rate = info.sample_rate;
  s.samples_per_frame = info.samples_per_frame;
  s.frames_per_entry = info.frames_per_entry;
  return s;
}

int32_t check_index_info(const mpafs_index_info &info) {
  if (!known_kind(first_segment(info))) return MPAFS_E_INDEX_DAMAGED;
  if (info.encoder_delay > kMaxEncoderDelay || info.gapless > 1 ||
      (info.gapless == 0 && info.encoder_delay != 0)) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  if (info.reserved[0] != 0 || info.reserved[1] != 0) return MPAFS_E_INDEX_DAMAGED;
  if (info.audio_frames > kMaxAudioFrames || info.input_bytes > kMaxEntryOffset) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  if (info.samples > info.audio_frames * kMaxSamplesPerFrame) return MPAFS_E_INDEX_DAMAGED;
  // Every frame takes at least a byte of the input after the first.
  if (info.first_frame > info.input_bytes ||
      info.audio_frames > info.input_bytes - info.first_frame) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  // Every segment after the first has a frame and its three values.
  if (info.segments < 1 || info.segments - 1 > info.audio_frames ||
      (info.segments == 1) != (info.last_segment == 0) || info.last_segment > info.entries) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  if (info.segments == 1) {
    const uint64_t spf = static_cast<uint64_t>(info.samples_per_frame);
    if (info.samples > info.audio_frames * spf ||
        info.entries != kBlockWords * blocks_of(info.audio_frames, info.frames_per_entry)) {
      return MPAFS_E_INDEX_DAMAGED;
    }
  }
  return 0;
}

int32_t check_entry(const mpafs_index_info &info, const SegmentFacts &segment, uint64_t k,
                    uint64_t entry) {
  const uint64_t back = entry_frames_back(entry);
  const uint64_t offset = entry_offset(entry);
  if (back > kMaxFramesBack || back > k * segment.frames_per_entry) return MPAFS_E_INDEX_DAMAGED;
  if (offset < info.first_frame || offset >= info.input_bytes) return MPAFS_E_INDEX_DAMAGED;
  // The first block starts with the first frame.
  if (k == 0 && segment.first_frame == 0 && offset != info.first_frame) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  return 0;
}

int32_t find_segment(const mpafs_index_info &info, const uint64_t *entries, uint64_t target,
                     SegmentFacts *segment, uint64_t *blocks_begin, uint64_t *frames) {
  uint64_t end_frame = info.audio_frames;
  uint64_t link = info.last_segment;
  for (uint32_t seen = 1; link != 0; ++seen) {
    const uint64_t at = link - 1;
    if (seen >= info.segments || at > info.entries || info.entries - at < kSegmentWords) {
      return MPAFS_E_INDEX_DAMAGED;
    }
    SegmentFacts s{};
    if (!decode_segment(entries + at, &s) || s.previous >= link || s.first_frame > end_frame) {
      return MPAFS_E_INDEX_DAMAGED;
    }
    if (target >= s.samples_before) {
      *segment = s;
      *blocks_begin = at + kSegmentWords;
      *frames = end_frame - s.first_frame;
      return 0;
    }
    end_frame = s.first_frame;
    link = s.previous;
  }
  *segment = first_segment(info);
  *blocks_begin = 0;
  *frames = end_frame;
  return 0;
}

uint64_t index_size_limit(uint64_t input_bytes) {
  const uint64_t frames = input_bytes / shortest_frame();
  const uint64_t words = kBlockWords * frames + kSegmentWords * frames;
  const uint64_t fixed = kSavedHeaderBytes + kSavedCrcBytes;
  if (frames > (~uint64_t{0} - fixed) / (kEntryBytes * (kBlockWords + kSegmentWords))) {
    return ~uint64_t{0};
  }
  return fixed + kEntryBytes * words;
}

}  // namespace stream
}  // namespace mpaframe

using mpaframe::stream::kEntryBytes;
using mpaframe::stream::kSavedCrcBytes;
using mpaframe::stream::kSavedHeaderBytes;

size_t mpafs_index_saved_size(uint64_t count) {
  const uint64_t fixed = kSavedHeaderBytes + kSavedCrcBytes;
  if (count > (SIZE_MAX - fixed) / kEntryBytes) return 0;  // no such block of memory
  return static_cast<size_t>(fixed + count * kEntryBytes);
}

uint64_t mpafs_index_size_limit(uint64_t input_bytes) {
  return mpaframe::stream::index_size_limit(input_bytes);
}

namespace {

// What the first bytes say: an index of this format, or which error.
int32_t identify(const uint8_t *data, size_t size) {
  using namespace mpaframe::stream;
  if (size < kIdentityBytes) return MPAFS_E_INDEX_FORMAT;
  for (size_t i = 0; i < sizeof kMagic; ++i) {
    if (data[kAtMagic + i] != kMagic[i]) return MPAFS_E_INDEX_FORMAT;
  }
  if (load_le32(data + kAtFormatVersion) != kFormatVersion) return MPAFS_E_INDEX_VERSION;
  return 0;
}

}  // namespace

int32_t mpafs_index_peek(const uint8_t *head, size_t size, uint64_t *saved_bytes) {
  using namespace mpaframe::stream;
  if (saved_bytes == nullptr || (head == nullptr && size != 0)) return MPAFS_E_ARGUMENT;
  const int32_t identity = identify(head, size);
  if (identity != 0) return identity;
  if (size < kSavedHeaderBytes) return MPAFS_E_INDEX_DAMAGED;
  const uint64_t entries = load_le64(head + kAtEntries);
  const uint64_t limit = index_size_limit(load_le64(head + kAtInputBytes));
  const uint64_t fixed = kSavedHeaderBytes + kSavedCrcBytes;
  if (entries > (limit - fixed) / kEntryBytes) return MPAFS_E_INDEX_DAMAGED;
  *saved_bytes = fixed + entries * kEntryBytes;
  return 0;
}

int32_t mpafs_index_save(const mpafs_index_info *info, const uint64_t *entries, uint64_t count,
                         uint8_t *out, size_t out_size) {
  using namespace mpaframe::stream;
  if (info == nullptr || out == nullptr || (entries == nullptr && count != 0)) {
    return MPAFS_E_ARGUMENT;
  }
  if (count != info->entries) return MPAFS_E_ARGUMENT;
  const size_t size = mpafs_index_saved_size(count);
  if (size == 0 || out_size < size) return MPAFS_E_ARGUMENT;
  // Nothing is written that loading would refuse.
  if (check_whole_index(*info, [entries](uint64_t k) { return entries[k]; }) != 0) {
    return MPAFS_E_ARGUMENT;
  }
  for (size_t i = 0; i < sizeof kMagic; ++i) out[kAtMagic + i] = kMagic[i];
  store_le32(out + kAtFormatVersion, kFormatVersion);
  store_le32(out + kAtReserved, 0);
  store_le64(out + kAtInputBytes, info->input_bytes);
  store_le64(out + kAtFirstFrame, info->first_frame);
  store_le64(out + kAtAudioFrames, info->audio_frames);
  store_le64(out + kAtSamples, info->samples);
  store_le64(out + kAtEntries, info->entries);
  store_le32(out + kAtVersion, static_cast<uint32_t>(info->version));
  store_le32(out + kAtLayer, static_cast<uint32_t>(info->layer));
  store_le32(out + kAtSampleRate, static_cast<uint32_t>(info->sample_rate));
  store_le32(out + kAtSamplesPerFrame, static_cast<uint32_t>(info->samples_per_frame));
  store_le32(out + kAtFramesPerEntry, info->frames_per_entry);
  store_le32(out + kAtEncoderDelay, info->encoder_delay);
  store_le32(out + kAtGapless, info->gapless);
  store_le32(out + kAtSegments, info->segments);
  store_le64(out + kAtLastSegment, info->last_segment);
  for (uint64_t k = 0; k < count; ++k)
    store_le64(out + kSavedHeaderBytes + k * kEntryBytes, entries[k]);
  const size_t covered = size - kSavedCrcBytes;
  store_le32(out + covered, crc32(out, covered));
  return 0;
}

int32_t mpafs_index_load(const uint8_t *data, size_t size, mpafs_index_info *info,
                         uint64_t *entries, uint64_t capacity) {
  using namespace mpaframe::stream;
  if (info == nullptr || (data == nullptr && size != 0)) return MPAFS_E_ARGUMENT;
  const int32_t identity = identify(data, size);
  if (identity != 0) return identity;
  if (size < kSavedHeaderBytes + kSavedCrcBytes ||
      (size - kSavedHeaderBytes - kSavedCrcBytes) % kEntryBytes != 0) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  const size_t covered = size - kSavedCrcBytes;
  if (load_le32(data + covered) != crc32(data, covered)) return MPAFS_E_INDEX_DAMAGED;
  if (load_le32(data + kAtReserved) != 0) return MPAFS_E_INDEX_DAMAGED;

  mpafs_index_info read{};
  read.input_bytes = load_le64(data + kAtInputBytes);
  read.first_frame = load_le64(data + kAtFirstFrame);
  read.audio_frames = load_le64(data + kAtAudioFrames);
  read.samples = load_le64(data + kAtSamples);
  read.entries = load_le64(data + kAtEntries);
  read.version = static_cast<int32_t>(load_le32(data + kAtVersion));
  read.layer = static_cast<int32_t>(load_le32(data + kAtLayer));
  read.sample_rate = static_cast<int32_t>(load_le32(data + kAtSampleRate));
  read.samples_per_frame = static_cast<int32_t>(load_le32(data + kAtSamplesPerFrame));
  read.frames_per_entry = load_le32(data + kAtFramesPerEntry);
  read.encoder_delay = load_le32(data + kAtEncoderDelay);
  read.gapless = load_le32(data + kAtGapless);
  read.segments = load_le32(data + kAtSegments);
  read.last_segment = load_le64(data + kAtLastSegment);
  if (read.entries != (size - kSavedHeaderBytes - kSavedCrcBytes) / kEntryBytes) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  const uint8_t *saved = data + kSavedHeaderBytes;
  const int32_t whole =
      check_whole_index(read, [saved](uint64_t k) { return load_le64(saved + k * kEntryBytes); });
  if (whole != 0) return whole;
  *info = read;
  if (entries != nullptr) {
    const uint64_t copied = capacity < read.entries ? capacity : read.entries;
    for (uint64_t k = 0; k < copied; ++k) entries[k] = load_le64(saved + k * kEntryBytes);
  }
  return 0;
}
