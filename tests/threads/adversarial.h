// Buffers that make the frame locator work hardest per byte: every position a
// candidate or close to one, and no candidate ever accepted, so that one call
// scans the whole buffer. Shared by the linear-work probe and the threads
// test.
#ifndef MPAFRAME_TESTS_ADVERSARIAL_H
#define MPAFRAME_TESTS_ADVERSARIAL_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace mpaframe::test {

struct Pattern {
  const char *name;
  const char *what;
  // One period of the pattern, repeated to fill the buffer.
  std::vector<uint8_t> period;
};

// MPEG-1 Layer III 128 kbit/s 44100 Hz: 417 bytes.
inline std::vector<uint8_t> l3_header() { return {0xFF, 0xFB, 0x90, 0x00}; }

inline std::vector<Pattern> patterns() {
  std::vector<Pattern> out;
  out.push_back({"ff", "a run of 0xFF: every position a sync word, bit-rate index 15",
                 std::vector<uint8_t>(1, 0xFF)});
  // Valid headers one byte apart: 417 = 5 * 83 + 2, so the follower position
  // and both of its neighbours fall on bytes without a sync word.
  out.push_back({"gap1",
                 "valid Layer III headers one byte apart, confirmation fails",
                 {0xFF, 0xFB, 0x90, 0x00, 0x00}});
  // Sync words every 4 bytes: a valid header, then two false ones (MPEG-2
  // Layer III, free format: never a candidate). 416 = 12 * 34 + 8, so the
  // first position with a sync word around the follower is a false one of
  // another version, and the valid header is refused.
  out.push_back({"dense",
                 "sync words every 4 bytes, every follower of another version",
                 {0xFF, 0xFB, 0x90, 0x00, 0xFF, 0xF2, 0x00, 0x00, 0xFF, 0xF2, 0x00, 0x00}});
  // A frame whose follower is two bytes late: never confirmed.
  {
    std::vector<uint8_t> p(417 + 2, 0x00);
    const std::vector<uint8_t> h = l3_header();
    std::copy(h.begin(), h.end(), p.begin());
    out.push_back({"late2", "headers whose follower is two bytes late", p});
  }
  // A frame whose follower is one byte late, but a disagreeing sync word
  // (FF FF: Layer I) sits where the frame should end, and that one is tested.
  {
    std::vector<uint8_t> p(417 + 1, 0x00);
    const std::vector<uint8_t> h = l3_header();
    std::copy(h.begin(), h.end(), p.begin() + 1);
    p[0] = 0xFF;
    out.push_back({"late1", "headers whose follower is one byte late behind a false sync", p});
  }
  return out;
}

inline std::vector<uint8_t> fill(const Pattern &pattern, size_t size) {
  std::vector<uint8_t> buffer(size);
  for (size_t i = 0; i < size; i++) buffer[i] = pattern.period[i % pattern.period.size()];
  return buffer;
}

}  // namespace mpaframe::test

#endif  // MPAFRAME_TESTS_ADVERSARIAL_H
