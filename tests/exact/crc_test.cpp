// The reader's table-driven CRCs against the polynomials worked bit by bit:
// every length and alignment around the table's step, pieces added one after
// the other, and the check values the formats publish.
#include "crc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace mpaframe {
namespace test {
namespace {

// Bits go in lowest first, so the register shifts right and the polynomial 0x04C11DB7 appears
// bit-reversed as 0xEDB88320. The register starts as all ones and is inverted at the end, so empty
// input gives 0.
uint32_t crc32_bitwise(const uint8_t *bytes, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

// Same bit order as above, with 0x8005 reversed to 0xA001, but a zero start and no final
// inversion: leading zero bytes leave the result unchanged.
uint16_t lame_crc16_bitwise(const uint8_t *bytes, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc = uint16_t(crc ^ bytes[i]);
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t((crc & 1u) ? (crc >> 1) ^ 0xA001u : crc >> 1);
  }
  return crc;
}

uint32_t crc32_of(const uint8_t *bytes, size_t size) {
  using namespace mpaframe::stream;
  return crc32_end(crc32_add(kCrc32Begin, bytes, size));
}

TEST(Crc, PublishedCheckValues) {
  const char *digits = "123456789";
  const auto *b = reinterpret_cast<const uint8_t *>(digits);
  EXPECT_EQ(crc32_of(b, 9), 0xCBF43926u);                  // CRC-32 (IEEE 802.3, zlib)
  EXPECT_EQ(mpaframe::stream::lame_crc16(b, 9), 0xBB3Du);  // CRC-16/ARC
  EXPECT_EQ(crc32_of(b, 0), 0u);
}

TEST(Crc, EveryLengthAndAlignmentAsBitByBit) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(600);
  for (auto &b : bytes) b = uint8_t(random());
  for (size_t start = 0; start < 9; ++start) {
    // The last byte read is at index 299 at most, well inside the 600; size 0 is compared too.
    for (size_t size = 0; size + start <= 300; ++size) {
      const uint8_t *p = bytes.data() + start;
      ASSERT_EQ(crc32_of(p, size), crc32_bitwise(p, size)) << start << " " << size;
      // The 0 passed in matches the start value of the bitwise version.
      ASSERT_EQ(mpaframe::stream::lame_crc16_update(0, p, size), lame_crc16_bitwise(p, size))
          << start << " " << size;
    }
  }
}

TEST(Crc, PiecesAddUpToTheWhole) {
  using namespace mpaframe::stream;
  std::mt19937 random(11);
  std::vector<uint8_t> bytes(2881);
  for (auto &b : bytes) b = uint8_t(random());
  const uint32_t whole = crc32_bitwise(bytes.data(), bytes.size());
  // Cuts 0 and 2881 make one piece empty, which must leave the running value as it was; 1440
  // leaves an odd 1441 bytes.
  for (size_t cut : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9), size_t(1440),
                     bytes.size() - 1, bytes.size()}) {
    uint32_t crc = crc32_add(kCrc32Begin, bytes.data(), cut);
    // The value carried between pieces is the raw register; crc32_end is applied once, after the
    // last piece.
    crc = crc32_add(crc, bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(crc32_end(crc), whole) << cut;
  }
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
