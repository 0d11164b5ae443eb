// Numbers in the reader's byte formats, read and written a byte at a time so
// that no alignment or host byte order matters: big-endian in frame headers,
// VBR tags and ID3v2 frame sizes; little-endian in RIFF chunks, APEv2 tags and
// the saved seek index. Compilers fold each into one load or store.
#ifndef MPAFRAME_READER_BYTES_H
#define MPAFRAME_READER_BYTES_H

#include <stdint.h>

namespace mpaframe {
namespace stream {

inline uint32_t load_be16(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]);
}

// b0 b1 b2 b3 with b0 in the top byte: a frame header read this way keeps its
// bits in stream order (sync in bits 31-21).
inline uint32_t load_be32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// count bytes (at most 8), the first the most significant.
inline uint64_t load_be(const uint8_t *p, uint32_t count) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < count; ++i) value = value << 8 | p[i];
  return value;
}

inline uint32_t load_le32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t load_le64(const uint8_t *p) {
  return uint64_t{load_le32(p)} | uint64_t{load_le32(p + 4)} << 32;
}

inline void store_be16(uint8_t *p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

inline void store_be32(uint8_t *p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

inline void store_le32(uint8_t *p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

inline void store_le64(uint8_t *p, uint64_t value) {
  store_le32(p, static_cast<uint32_t>(value));
  store_le32(p + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_BYTES_H
