// The reader's CRCs: the CRC-16 check of protected frames, the LAME tag's
// CRC-16, and the CRC-32 of the saved index and of its frame checks.
#ifndef MPAFRAME_READER_CRC_H
#define MPAFRAME_READER_CRC_H

#include <stddef.h>
#include <stdint.h>

#include "frame_header.h"

namespace mpaframe {
namespace stream {

// Bytes from the header's first byte that the check of a protected frame may
// read: header, CRC word and the protected bits. 4 for unprotected frames.
uint32_t crc_extent(const FrameHeader &h);

// The CRC-16 check of a frame whose first `available` bytes are at frame:
// MPAFS_CRC_NONE when unprotected, else _OK or _MISMATCH (a frame too short to
// hold its protected bits does not match).
uint32_t frame_crc_status(const uint8_t *frame, uint32_t available, const FrameHeader &h);

// CRC-16 as LAME writes it for its tag and for the music it heads: reflected
// polynomial 0xA001, initial value 0, over size bytes; the update form goes
// on from crc over more bytes.
uint16_t lame_crc16(const uint8_t *bytes, uint32_t size);
uint16_t lame_crc16_update(uint16_t crc, const uint8_t *bytes, size_t size);

// CRC-32 of IEEE 802.3, as zlib's, over pieces: begun with kCrc32Begin, each
// piece added by crc32_add, ended by crc32_end.
constexpr uint32_t kCrc32Begin = 0xFFFFFFFFu;
uint32_t crc32_add(uint32_t crc, const uint8_t *bytes, uint64_t size);
constexpr uint32_t crc32_end(uint32_t crc) { return crc ^ 0xFFFFFFFFu; }

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_CRC_H
