// The seek index as saved: a fixed header with the mpafs_index_info fields,
// the entries, and a CRC-32 of everything before it, all little-endian
// (docs/seeking.md). Loading trusts nothing: every size, count, range and
// order is checked before anything is handed out.
#include <stddef.h>
#include <stdint.h>

#include "mpaframe.h"
#include "mpaframe_stream.h"
#include "seek_index.h"

namespace mpaframe {
namespace stream {

namespace {

constexpr uint8_t kMagic[8] = {'M', 'P', 'A', 'F', 'S', 'I', 'D', 'X'};
constexpr uint32_t kFormatVersion = 1;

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
  kHeaderBytes = 80
};
constexpr size_t kEntryBytes = 8;
constexpr size_t kCrcBytes = 4;

// More frames than 2^40 (a thousand years of audio) is no stream: the bound
// keeps frames x samples per frame far from overflow.
constexpr uint64_t kMaxAudioFrames = uint64_t{1} << 40;

// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), the one of zlib
// and PNG, by a table of 256 remainders built at compile time.
struct CrcTable {
  uint32_t remainder[256];
};

constexpr CrcTable make_crc_table() {
  CrcTable table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t r = byte;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1u) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    table.remainder[byte] = r;
  }
  return table;
}

constexpr CrcTable kCrcTable = make_crc_table();

uint32_t crc32(const uint8_t *data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable.remainder[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void put32(uint8_t *at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
void put64(uint8_t *at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}
uint32_t get32(const uint8_t *at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}
uint64_t get64(const uint8_t *at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
  return value;
}

bool known_sample_rate(int32_t version, int32_t rate) {
  for (int i = 0; i < 3; ++i) {
    if (sampling_rate[i * 3 + version] == rate) return true;
  }
  return false;
}

// Entries name frames of one stream: a later frame lies at a later offset.
// (A block's start may lie before the one before it: a reservoir pointer
// that reaches back further than the format allows is followed.)
bool in_order(uint64_t start, uint64_t offset, uint64_t last_start, uint64_t last_offset) {
  if (start == last_start) return offset == last_offset;
  return (start > last_start) == (offset > last_offset);
}

// The checks of check_index_info, check_entry and the order of the entries,
// over entries read by get(k).
template <typename GetEntry>
int32_t check_whole_index(const mpafs_index_info &info, GetEntry get) {
  const int32_t info_ok = check_index_info(info);
  if (info_ok != 0) return info_ok;
  uint64_t last_start = 0;
  uint64_t last_offset = 0;
  for (uint64_t k = 0; k < info.entries; ++k) {
    const uint64_t entry = get(k);
    const int32_t entry_ok = check_entry(info, k, entry);
    if (entry_ok != 0) return entry_ok;
    const uint64_t start = k * info.frames_per_entry - entry_frames_back(entry);
    if (k > 0 && !in_order(start, entry_offset(entry), last_start, last_offset)) {
      return MPAFS_E_INDEX_DAMAGED;
    }
    last_start = start;
    last_offset = entry_offset(entry);
  }
  return 0;
}

}  // namespace

int32_t check_index_info(const mpafs_index_info &info) {
  if (info.version < 0 || info.version > 2 || info.layer < 1 || info.layer > 3) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  if (!known_sample_rate(info.version, info.sample_rate)) return MPAFS_E_INDEX_DAMAGED;
  if (info.samples_per_frame != sample_per_frame[(info.layer - 1) * 3 + info.version]) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  if (info.frames_per_entry != frames_per_entry_for(info.sample_rate, info.samples_per_frame)) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  if (info.encoder_delay > kMaxEncoderDelay) return MPAFS_E_INDEX_DAMAGED;
  if (info.audio_frames > kMaxAudioFrames || info.input_bytes > kMaxEntryOffset) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  const uint64_t spf = static_cast<uint64_t>(info.samples_per_frame);
  if (info.samples > info.audio_frames * spf) return MPAFS_E_INDEX_DAMAGED;
  const uint64_t blocks = (info.audio_frames + info.frames_per_entry - 1) / info.frames_per_entry;
  if (info.entries != blocks) return MPAFS_E_INDEX_DAMAGED;
  // Every frame takes at least a byte of the input after the first.
  if (info.first_frame > info.input_bytes ||
      info.audio_frames > info.input_bytes - info.first_frame) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  return 0;
}

int32_t check_entry(const mpafs_index_info &info, uint64_t k, uint64_t entry) {
  if (k >= info.entries) return MPAFS_E_INDEX_DAMAGED;
  const uint64_t back = entry_frames_back(entry);
  const uint64_t offset = entry_offset(entry);
  if (back > kMaxFramesBack || back > k * info.frames_per_entry) return MPAFS_E_INDEX_DAMAGED;
  if (offset < info.first_frame || offset >= info.input_bytes) return MPAFS_E_INDEX_DAMAGED;
  // The first block starts with the first frame.
  if (k == 0 && offset != info.first_frame) return MPAFS_E_INDEX_DAMAGED;
  return 0;
}

}  // namespace stream
}  // namespace mpaframe

using mpaframe::stream::kCrcBytes;
using mpaframe::stream::kEntryBytes;
using mpaframe::stream::kHeaderBytes;

size_t mpafs_index_saved_size(uint64_t count) {
  const uint64_t fixed = kHeaderBytes + kCrcBytes;
  if (count > (SIZE_MAX - fixed) / kEntryBytes) return 0;  // no such block of memory
  return static_cast<size_t>(fixed + count * kEntryBytes);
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
  put32(out + kAtFormatVersion, kFormatVersion);
  put32(out + kAtReserved, 0);
  put64(out + kAtInputBytes, info->input_bytes);
  put64(out + kAtFirstFrame, info->first_frame);
  put64(out + kAtAudioFrames, info->audio_frames);
  put64(out + kAtSamples, info->samples);
  put64(out + kAtEntries, info->entries);
  put32(out + kAtVersion, static_cast<uint32_t>(info->version));
  put32(out + kAtLayer, static_cast<uint32_t>(info->layer));
  put32(out + kAtSampleRate, static_cast<uint32_t>(info->sample_rate));
  put32(out + kAtSamplesPerFrame, static_cast<uint32_t>(info->samples_per_frame));
  put32(out + kAtFramesPerEntry, info->frames_per_entry);
  put32(out + kAtEncoderDelay, info->encoder_delay);
  for (uint64_t k = 0; k < count; ++k) put64(out + kHeaderBytes + k * kEntryBytes, entries[k]);
  const size_t covered = size - kCrcBytes;
  put32(out + covered, crc32(out, covered));
  return 0;
}

int32_t mpafs_index_load(const uint8_t *data, size_t size, mpafs_index_info *info,
                         uint64_t *entries, uint64_t capacity) {
  using namespace mpaframe::stream;
  if (info == nullptr || (data == nullptr && size != 0)) return MPAFS_E_ARGUMENT;
  if (size < kAtReserved) return MPAFS_E_INDEX_FORMAT;
  for (size_t i = 0; i < sizeof kMagic; ++i) {
    if (data[kAtMagic + i] != kMagic[i]) return MPAFS_E_INDEX_FORMAT;
  }
  if (get32(data + kAtFormatVersion) != kFormatVersion) return MPAFS_E_INDEX_FORMAT;
  if (size < kHeaderBytes + kCrcBytes || (size - kHeaderBytes - kCrcBytes) % kEntryBytes != 0) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  const size_t covered = size - kCrcBytes;
  if (get32(data + covered) != crc32(data, covered)) return MPAFS_E_INDEX_DAMAGED;
  if (get32(data + kAtReserved) != 0) return MPAFS_E_INDEX_DAMAGED;

  mpafs_index_info read{};
  read.input_bytes = get64(data + kAtInputBytes);
  read.first_frame = get64(data + kAtFirstFrame);
  read.audio_frames = get64(data + kAtAudioFrames);
  read.samples = get64(data + kAtSamples);
  read.entries = get64(data + kAtEntries);
  read.version = static_cast<int32_t>(get32(data + kAtVersion));
  read.layer = static_cast<int32_t>(get32(data + kAtLayer));
  read.sample_rate = static_cast<int32_t>(get32(data + kAtSampleRate));
  read.samples_per_frame = static_cast<int32_t>(get32(data + kAtSamplesPerFrame));
  read.frames_per_entry = get32(data + kAtFramesPerEntry);
  read.encoder_delay = get32(data + kAtEncoderDelay);
  if (read.entries != (size - kHeaderBytes - kCrcBytes) / kEntryBytes) {
    return MPAFS_E_INDEX_DAMAGED;
  }
  const uint8_t *saved = data + kHeaderBytes;
  const int32_t whole =
      check_whole_index(read, [saved](uint64_t k) { return get64(saved + k * kEntryBytes); });
  if (whole != 0) return whole;
  *info = read;
  if (entries != nullptr) {
    const uint64_t copied = capacity < read.entries ? capacity : read.entries;
    for (uint64_t k = 0; k < copied; ++k) entries[k] = get64(saved + k * kEntryBytes);
  }
  return 0;
}
