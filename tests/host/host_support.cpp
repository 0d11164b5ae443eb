/*
 * Builds MPEG audio frames from header fields or loads streams from disk, and runs the host scan
 * over bytes while keeping the reported frames. A crafted frame is four packed header bytes,
 * zero-filled to a length worked out from the tables here, and frames are then strung together
 * into a stream. Field values index the tables unchecked, so callers must keep them in range.
 */
#include "host_support.h"

#include <stdio.h>
#include <sys/stat.h>

namespace hosttest {

// A file that cannot be opened gives the same empty vector as an empty file, so callers that need
// data must check for it.
std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  fclose(file);
  return bytes;
}

std::string fixtures_dir() { return std::string(MPAFRAME_SOURCE_DIR) + "/tests/fixtures"; }
std::string vectors_dir() { return MPAFRAME_VECTORS_DIR; }
bool have_vectors() {
  struct stat st;
  return stat(MPAFRAME_VECTORS_DIR, &st) == 0 && S_ISDIR(st.st_mode);
}

HostRun run_host(const std::vector<uint8_t> &bytes, size_t window, size_t chunk) {
  HostRun run;
  mpahost::MemorySource source(bytes.data(), bytes.size(), chunk);
  mpahost::Options options;
  options.window = window;
  run.summary = mpahost::scan_stream(
      source, options, [&run](const mpahost::FrameRecord &f) { run.frames.push_back(f); });
  return run;
}

namespace {

// ISO/IEC 11172-3 and 13818-3 bit rates, kbit/s, by index 0-14.
const int kBitRates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // LSF I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // LSF II, III
};

int rate_of(int version_code, int rate_index) {
  static const int kRates[3] = {44100, 48000, 32000};
  // Code 3 keeps the base rate, 2 halves it and 0 quarters it: index 0 gives 44100, 22050 or
  // 11025.
  const int divisor = version_code == 3 ? 1 : version_code == 0 ? 4 : 2;
  return kRates[rate_index] / divisor;
}

}  // namespace

size_t frame_length(int version_code, int layer, int bit_rate_index, int rate_index, int padding) {
  const bool mpeg1 = version_code == 3;
  const int row = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
  const long bit_rate = kBitRates[row][bit_rate_index] * 1000L;
  const long rate = rate_of(version_code, rate_index);
  if (layer == 1) return static_cast<size_t>((12 * bit_rate / rate + padding) * 4);
  const long samples = (layer == 3 && !mpeg1) ? 576 : 1152;
  // For MPEG-1 layer III at 128 kbit/s and 44100 Hz, 144 * 128000 / 44100 truncates to 417, and
  // padding makes it 418.
  return static_cast<size_t>(samples / 8 * bit_rate / rate + padding);
}

std::vector<uint8_t> frame_header(int version_code, int layer, int bit_rate_index, int rate_index,
                                  int padding, int mode) {
  // The low bit of 0xE1 says that no CRC follows. Layers are stored reversed, so version 3, layer
  // 3 gives 0xFB.
  return {0xFF, static_cast<uint8_t>(0xE1 | version_code << 3 | (4 - layer) << 1),
          static_cast<uint8_t>(bit_rate_index << 4 | rate_index << 2 | padding << 1),
          static_cast<uint8_t>(mode << 6)};
}

std::vector<uint8_t> frame(int version_code, int layer, int bit_rate_index, int rate_index,
                           int padding, int mode) {
  std::vector<uint8_t> bytes =
      frame_header(version_code, layer, bit_rate_index, rate_index, padding, mode);
  // Bit-rate index 0 has length 0 plus padding, which would cut the header off; use 1 to 14.
  bytes.resize(frame_length(version_code, layer, bit_rate_index, rate_index, padding), 0);
  return bytes;
}

// The two vectors must be distinct, since insert may not take a range from its own target.
void append(std::vector<uint8_t> *to, const std::vector<uint8_t> &bytes) {
  to->insert(to->end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> repeat(const std::vector<uint8_t> &bytes, size_t times) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < times; ++i) append(&out, bytes);
  return out;
}

}  // namespace hosttest
