// Loading a saved seek index from any bytes: a clear error or an index that
// holds together, never a crash or a read outside the bytes. The first byte
// chooses between the bytes as they are and the bytes with a check sum made
// for them, so that the checks behind the check sum are reached too. An index
// that loads must save to the same bytes, and seeks set up from it must start
// inside the indexed input.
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

void check_seeks(const mpafs_index_info &info, const std::vector<uint64_t> &entries) {
  const uint64_t targets[] = {0, info.samples / 2, info.samples - 1, info.samples};
  for (const uint64_t target : targets) {
    mpaframe::stream::SeekTracker tracker;
    uint64_t read_from = 0;
    uint64_t first = 0;
    const int32_t result =
        tracker.start_from_index(info, entries.data(), entries.size(), target, &read_from, &first);
    // Past the end: at or beyond the samples, or in a padding shorter than
    // the decoder delay, past the last frame's output.
    if (result == MPAFS_E_PAST_END) continue;
    if (result != 0) model::fail("index seek", "a loaded index refused a seek");
    if (read_from < info.first_frame || read_from >= info.input_bytes) {
      model::fail("index seek", "starts outside the indexed input");
    }
    if (first >= info.audio_frames) model::fail("index seek", "starts past the last frame");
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
    if (result != MPAFS_E_INDEX_FORMAT && result != MPAFS_E_INDEX_DAMAGED) {
      model::fail("index load", "an error other than format or damage");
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
  check_seeks(info, entries);
  input.expect_unchanged(bytes.data(), "index load");
  return 0;
}

}  // namespace
}  // namespace mpaframe::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return mpaframe::fuzz::one_input(data, size);
}
