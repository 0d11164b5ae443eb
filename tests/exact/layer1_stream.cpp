// Writes a Layer I stream for the decode tests, which no encoder on the
// machine makes: 10 s of MPEG-1 frames with random but valid contents (bit
// allocations in the lower twelve subbands, scale factors, samples that
// avoid the forbidden all-ones code), so that every frame's output depends
// on the synthesis filter's state. At 48000 Hz and 384 kbit/s, or at
// 32000 Hz and 448 kbit/s (the most bytes per second the layer has).
//   exact_layer1_stream OUT_FILE CHANNELS [48000|32000]
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <vector>

namespace mpaframe::test {
namespace {

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t> *out) : out_(out) {}
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (used_ % 8 == 0) out_->push_back(0);
      out_->back() = uint8_t(out_->back() | (((value >> i) & 1u) << (7 - used_ % 8)));
      ++used_;
    }
  }

 private:
  std::vector<uint8_t> *out_;
  size_t used_ = 0;
};

constexpr int kSubbands = 32;
constexpr int kCodedSubbands = 12;
constexpr int kSamplesPerSubband = 12;

struct Format {
  uint8_t rate_byte;   // header byte 2: bit-rate index << 4 | sampling-rate index << 2
  size_t frame_bytes;  // 12 x bit rate / sampling rate slots of 4 bytes
  int frames;          // 10 s
};
constexpr Format k48000 = {0xC4, 384, 1250};  // 384 kbit/s (index 12), 48000 Hz (index 1)
constexpr Format k32000 = {0xE8, 672, 834};   // 448 kbit/s (index 14), 32000 Hz (index 2)

std::vector<uint8_t> frame(std::mt19937 &random, int channels, const Format &format) {
  std::vector<uint8_t> bytes;
  BitWriter bits(&bytes);
  // Sync, MPEG-1, Layer I, no CRC.
  bits.put(0xFFFF, 16);
  bits.put(format.rate_byte, 8);
  bits.put(channels == 1 ? 0xC0 : 0x00, 8);
  int allocation[kSubbands][2] = {};
  for (int sb = 0; sb < kSubbands; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      allocation[sb][ch] = sb < kCodedSubbands ? int(1 + random() % 6) : 0;
      bits.put(uint32_t(allocation[sb][ch]), 4);
    }
  }
  for (int sb = 0; sb < kSubbands; ++sb) {
    for (int ch = 0; ch < channels; ++ch) {
      if (allocation[sb][ch] != 0) bits.put(uint32_t(8 + random() % 40), 6);
    }
  }
  for (int s = 0; s < kSamplesPerSubband; ++s) {
    for (int sb = 0; sb < kSubbands; ++sb) {
      for (int ch = 0; ch < channels; ++ch) {
        const int width = allocation[sb][ch] + 1;
        if (allocation[sb][ch] != 0) bits.put(uint32_t(random() % ((1u << width) - 1)), width);
      }
    }
  }
  bytes.resize(format.frame_bytes, 0);
  return bytes;
}

int run(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: exact_layer1_stream OUT_FILE CHANNELS [48000|32000]\n");
    return 2;
  }
  const Format &format = argc == 4 && atoi(argv[3]) == 32000 ? k32000 : k48000;
  FILE *out = fopen(argv[1], "wb");
  if (out == nullptr) return 1;
  const int channels = atoi(argv[2]) == 1 ? 1 : 2;
  std::mt19937 random{uint32_t(channels)};
  for (int i = 0; i < format.frames; ++i) {
    const std::vector<uint8_t> bytes = frame(random, channels, format);
    fwrite(bytes.data(), 1, bytes.size(), out);
  }
  return fclose(out) == 0 ? 0 : 1;
}

}  // namespace
}  // namespace mpaframe::test

int main(int argc, char **argv) { return mpaframe::test::run(argc, argv); }
