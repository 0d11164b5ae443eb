// Loading a saved seek index from any bytes: a clear error or an index that
// holds together, never a crash or a read outside the bytes. The first byte
// chooses between the bytes as they are and the bytes with a check sum made
// for them, so that the checks behind the check sum (segments, their links,
// blocks, check values) are reached too. An index that loads must save to
// the same bytes, its head must tell its size, and seeks set up from it, in
// any of its segments, must start inside the indexed input.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "compare.h"
#include "mpaframe_stream.h"
#include "seek_tracker.h"
#include "target_support.h"

namespace mpaframe::fuzz {
namespace {

constexpr size_t kCrcBytes = 4;

// CRC-32 (IEEE 802.3), written out bit by bit: the fuzz target's own.
uint32_t crc32(const uint8_t *data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

// Seeks set up from a loaded index, at its ends, its middle and at targets
// the input picks: each starts inside the indexed input, at a frame of it,
// in a stream of the format, and the size its head claims is the size.
void check_seeks(const mpafs_index_info &info, const std::vector<uint64_t> &entries,
                 uint64_t picked) {
  const uint64_t targets[] = {0, info.samples / 2, info.samples - 1, info.samples,
                              info.samples > 0 ? picked % info.samples : 0};
  for (const uint64_t target : targets) {
    mpaframe::stream::SeekTracker tracker;
    mpaframe::stream::IndexStart start{};
    const int32_t result =
        tracker.start_from_index(info, entries.data(), entries.size(), target, &start);
    // Past the end: at or beyond the samples, or in a padding shorter than
    // the decoder delay, past the last frame's output.
    if (result == MPAFS_E_PAST_END) continue;
    if (result != 0) model::fail("index seek", "a loaded index refused a seek");
    if (start.read_from < info.first_frame || start.read_from >= info.input_bytes) {
      model::fail("index seek", "starts outside the indexed input");
    }
    if (start.first_frame >= info.audio_frames)
      model::fail("index seek", "starts past the last frame");
    if (start.layer < 1 || start.layer > 3 || start.samples_per_frame <= 0) {
      model::fail("index seek", "starts in a stream of no kind");
    }
  }
}

int one_input(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if ((data[0] & 1) && bytes.size() >= kCrcBytes) {
    const size_t covered = bytes.size() - kCrcBytes;
    const uint32_t crc = crc32(bytes.data(), covered);
    for (size_t i = 0; i < kCrcBytes; ++i) bytes[covered + i] = uint8_t(crc >> (8 * i));
  }
  const HeapBytes input(bytes.data(), bytes.size());

  mpafs_index_info info;
  memset(&info, 0xA5, sizeof info);
  const mpafs_index_info untouched = info;
  const int32_t result = mpafs_index_load(input.data(), input.size(), &info, nullptr, 0);
  if (result != 0) {
    if (result != MPAFS_E_INDEX_FORMAT && result != MPAFS_E_INDEX_VERSION &&
        result != MPAFS_E_INDEX_DAMAGED) {
      model::fail("index load", "an error other than format, version or damage");
    }
    if (memcmp(&info, &untouched, sizeof info) != 0) {
      model::fail("index load", "wrote the info of a refused index");
    }
    return 0;
  }
  std::vector<uint64_t> entries(info.entries);
  mpafs_index_info again;
  if (mpafs_index_load(input.data(), input.size(), &again, entries.data(), entries.size()) != 0) {
    model::fail("index load", "loads once, not twice");
  }
  std::vector<uint8_t> saved(mpafs_index_saved_size(entries.size()));
  if (mpafs_index_save(&info, entries.data(), entries.size(), saved.data(), saved.size()) != 0 ||
      saved.size() != input.size() || memcmp(saved.data(), input.data(), saved.size()) != 0) {
    model::fail("index save", "a loaded index does not save to its bytes");
  }
  uint64_t claimed = 0;
  if (mpafs_index_peek(input.data(), input.size(), &claimed) != 0 || claimed != input.size() ||
      claimed > mpafs_index_size_limit(info.input_bytes)) {
    model::fail("index peek", "the head of a loaded index does not tell its size");
  }
  const uint64_t picked =
      size >= 9 ? uint64_t(data[size - 1]) << 16 | data[size - 2] << 8 | data[1] : 0;
  check_seeks(info, entries, picked * 2654435761u);
  input.expect_unchanged(bytes.data(), "index load");
  return 0;
}

}  // namespace
}  // namespace mpaframe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return mpaframe::fuzz::one_input(data, size);
}
