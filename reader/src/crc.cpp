// The reader's CRCs: the CRC-16 of protected frames (with the bits each
// layer protects), the LAME tag's CRC-16, and the CRC-32 of the seek index
// and of its frame checks.
#include "crc.h"

#include "bytes.h"
#include "mpaframe_stream.h"

namespace mpaframe {
namespace stream {
namespace {

// ---- CRC-16 of protected frames: polynomial 0x8005, initial 0xFFFF, most
// significant bit first, over header bytes 2-3 and then the protected bits.

constexpr uint16_t kFramePolynomial = 0x8005;
constexpr uint16_t kFrameCrcInitial = 0xFFFF;

// Bit i of bytes, the most significant bit of each byte first.
uint32_t bit_at(const uint8_t *bytes, uint32_t i) {
  return (static_cast<uint32_t>(bytes[i >> 3]) >> (7u - (i & 7u))) & 1u;
}

uint16_t crc_bits(uint16_t crc, const uint8_t *bytes, uint32_t bits) {
  for (uint32_t i = 0; i < bits; ++i) {
    const uint32_t bit = bit_at(bytes, i);
    const uint32_t top = (crc >> 15) & 1u;
    crc = static_cast<uint16_t>(crc << 1);
    if (top != bit) crc = static_cast<uint16_t>(crc ^ kFramePolynomial);
  }
  return crc;
}

// Reads bits most significant first from the protected part of a frame.
struct BitReader {
  const uint8_t *bytes;
  uint32_t position;
  uint32_t read(uint32_t count) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < count; ++i, ++position) {
      value = value << 1 | bit_at(bytes, position);
    }
    return value;
  }
};

constexpr uint32_t kSubbands = 32;
constexpr uint32_t kLayer1AllocationBits = 4;
constexpr uint32_t kScfsiBits = 2;

// Subbands coded separately for each channel: all of them, except in joint
// stereo where the mode extension gives the bound, 4 x (extension + 1).
uint32_t stereo_bound(const FrameHeader &h, uint32_t subbands) {
  if (h.channel_mode != MPAFS_JOINT_STEREO) return subbands;
  const uint32_t bound = 4 * (h.mode_extension + 1);
  return bound < subbands ? bound : subbands;
}

// Layer II bit allocation: the number of allocation bits of each subband
// (ISO/IEC 11172-3 Table B.2a-d; ISO/IEC 13818-3 Table B.1 for the lower
// sampling rates), up to the table's last coded subband.
struct AllocationTable {
  uint32_t subbands;
  uint8_t bits[30];
};
const AllocationTable kAllocationA = {
    27, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2}};
const AllocationTable kAllocationB = {
    30, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2}};
const AllocationTable kAllocationC = {8, {4, 4, 3, 3, 3, 3, 3, 3}};
const AllocationTable kAllocationD = {12, {4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}};
const AllocationTable kAllocationLsf = {
    30, {4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}};

// MPEG-1 chooses by the bit rate of one channel and the sampling rate: up to
// 48 kbit/s C (D at 32000 Hz), 56 to 80 kbit/s A, above that A at 48000 Hz
// and B at 44100 and 32000 Hz. Free format (index 0) has the tables of the
// highest rates whatever its own: A at 48000 Hz, B at 44100 and 32000 Hz
// (Table B.2a and b list it so; twolame writes its CRCs so).
const AllocationTable &allocation_table(const FrameHeader &h) {
  if (h.version != 0) return kAllocationLsf;
  if (h.bit_rate_index == 0) return h.sample_rate == 48000 ? kAllocationA : kAllocationB;
  const int32_t per_channel = h.bit_rate / h.channels;
  if (per_channel <= 48) return h.sample_rate == 32000 ? kAllocationD : kAllocationC;
  if (per_channel <= 80 || h.sample_rate == 48000) return kAllocationA;
  return kAllocationB;
}

uint32_t layer1_protected_bits(const FrameHeader &h) {
  if (h.channels == 1) return kSubbands * kLayer1AllocationBits;
  const uint32_t bound = stereo_bound(h, kSubbands);
  return kLayer1AllocationBits * (2 * bound + (kSubbands - bound));
}

uint32_t layer2_bound(const FrameHeader &h, const AllocationTable &table) {
  return h.channels == 1 ? table.subbands : stereo_bound(h, table.subbands);
}

// Bits of the allocations alone: fixed by the table and the bound.
uint32_t layer2_allocation_bits(const FrameHeader &h) {
  const AllocationTable &table = allocation_table(h);
  const uint32_t bound = layer2_bound(h, table);
  uint32_t bits = 0;
  for (uint32_t sb = 0; sb < table.subbands; ++sb) {
    bits += table.bits[sb] * (sb < bound ? static_cast<uint32_t>(h.channels) : 1u);
  }
  return bits;
}

uint32_t layer2_max_protected_bits(const FrameHeader &h) {
  const AllocationTable &table = allocation_table(h);
  return layer2_allocation_bits(h) +
         static_cast<uint32_t>(h.channels) * table.subbands * kScfsiBits;
}

// Layer II: the allocation of every subband and channel, then 2 bits of
// scale-factor selection for each that has an allocation. The count depends
// on the allocations read.
uint32_t layer2_protected_bits(const FrameHeader &h, const uint8_t *data) {
  const AllocationTable &table = allocation_table(h);
  const uint32_t channels = static_cast<uint32_t>(h.channels);
  const uint32_t bound = layer2_bound(h, table);
  BitReader reader = {data, 0};
  uint32_t allocated = 0;  // (subband, channel) pairs with an allocation
  for (uint32_t sb = 0; sb < table.subbands; ++sb) {
    const uint32_t coded = sb < bound ? channels : 1;
    uint32_t any = 0;
    for (uint32_t ch = 0; ch < coded; ++ch) {
      const uint32_t allocation = reader.read(table.bits[sb]);
      allocated += allocation != 0;
      any |= allocation;
    }
    // Above the bound one allocation serves both channels, each with its own
    // scale-factor selection.
    if (coded == 1 && channels == 2 && any != 0) allocated += 1;
  }
  return reader.position + allocated * kScfsiBits;
}

// Bytes of the protected bits, rounded up.
uint32_t bytes_of(uint32_t bits) { return (bits + 7) / 8; }

}  // namespace

uint32_t crc_extent(const FrameHeader &h) {
  if (!h.protected_crc) return kHeaderBytes;
  uint32_t bits = 0;
  if (h.layer == 1) bits = layer1_protected_bits(h);
  if (h.layer == 2) bits = layer2_max_protected_bits(h);
  if (h.layer == 3) bits = side_info_bytes(h) * 8;
  return kHeaderBytes + kCrcWordBytes + bytes_of(bits);
}

uint32_t frame_crc_status(const uint8_t *frame, uint32_t available, const FrameHeader &h) {
  if (!h.protected_crc) return MPAFS_CRC_NONE;
  const uint32_t data_start = kHeaderBytes + kCrcWordBytes;
  const uint32_t limit = available < h.length ? available : h.length;
  uint32_t bits = 0;
  if (h.layer == 1) bits = layer1_protected_bits(h);
  if (h.layer == 2) {
    // The scale-factor selection bits are counted from the allocations, which
    // must be there to be read.
    if (data_start + bytes_of(layer2_allocation_bits(h)) > limit) return MPAFS_CRC_MISMATCH;
    bits = layer2_protected_bits(h, frame + data_start);
  }
  if (h.layer == 3) bits = side_info_bytes(h) * 8;
  if (data_start + bytes_of(bits) > limit) return MPAFS_CRC_MISMATCH;
  uint16_t crc = crc_bits(kFrameCrcInitial, frame + 2, 16);
  crc = crc_bits(crc, frame + data_start, bits);
  const uint16_t stored = static_cast<uint16_t>(frame[4] << 8 | frame[5]);
  return crc == stored ? MPAFS_CRC_OK : MPAFS_CRC_MISMATCH;
}

namespace {

// Tables for a reflected CRC taken several bytes a step ("slicing"):
// of_byte[0][v] is the remainder of byte value v after its eight shifts,
// of_byte[k][v] that of v followed by k zero bytes, all worked out when the
// library is compiled.
template <typename Word, uint32_t kSlices>
struct SliceTables {
  Word of_byte[kSlices][256];
};

template <typename Word, uint32_t kSlices>
constexpr SliceTables<Word, kSlices> make_slice_tables(Word reflected_polynomial) {
  SliceTables<Word, kSlices> table{};
  for (uint32_t value = 0; value < 256; ++value) {
    Word r = static_cast<Word>(value);
    for (int bit = 0; bit < 8; ++bit) {
      r = static_cast<Word>((r & 1u) ? (r >> 1) ^ reflected_polynomial : r >> 1);
    }
    table.of_byte[0][value] = r;
  }
  for (uint32_t k = 1; k < kSlices; ++k) {
    for (uint32_t value = 0; value < 256; ++value) {
      const Word before = table.of_byte[k - 1][value];
      table.of_byte[k][value] = static_cast<Word>((before >> 8) ^ table.of_byte[0][before & 0xFFu]);
    }
  }
  return table;
}

// The LAME tag's CRC-16 (reflected polynomial 0xA001) sixteen bytes a step:
// the music CRC runs over every audio byte of a stream, and of each step's
// lookups only the first two wait for the CRC so far.
constexpr uint32_t kSlice = 16;
constexpr SliceTables<uint16_t, kSlice> kLameCrc = make_slice_tables<uint16_t, kSlice>(0xA001);

}  // namespace

uint16_t lame_crc16_update(uint16_t crc, const uint8_t *bytes, size_t size) {
  const auto &t = kLameCrc.of_byte;
  size_t i = 0;
  // The CRC, 16 bits, meets only the first two bytes of each group; byte j
  // of the group is looked up in the table of the 15 - j bytes behind it.
  for (; i + kSlice <= size; i += kSlice) {
    const uint8_t *b = bytes + i;
    uint32_t sum = t[15][(b[0] ^ crc) & 0xFFu] ^ t[14][(b[1] ^ (crc >> 8)) & 0xFFu];
    sum ^= t[13][b[2]] ^ t[12][b[3]] ^ t[11][b[4]] ^ t[10][b[5]] ^ t[9][b[6]] ^ t[8][b[7]];
    sum ^= t[7][b[8]] ^ t[6][b[9]] ^ t[5][b[10]] ^ t[4][b[11]] ^ t[3][b[12]] ^ t[2][b[13]];
    sum ^= t[1][b[14]] ^ t[0][b[15]];
    crc = static_cast<uint16_t>(sum);
  }
  for (; i < size; ++i) {
    crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFFu]);
  }
  return crc;
}

uint16_t lame_crc16(const uint8_t *bytes, uint32_t size) {
  return lame_crc16_update(0, bytes, size);
}

namespace {

// CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), the one of zlib
// and PNG, eight bytes a step. An index block's check runs over a whole frame
// every second of audio, on the walk's path: of each step's eight lookups
// only the first four wait for the CRC so far, and the other four read their
// bytes straight from the input.
constexpr uint32_t kCrc32Slice = 8;
constexpr SliceTables<uint32_t, kCrc32Slice> kCrc32 =
    make_slice_tables<uint32_t, kCrc32Slice>(0xEDB88320u);

}  // namespace

uint32_t crc32_add(uint32_t crc, const uint8_t *bytes, uint64_t size) {
  const auto &t = kCrc32.of_byte;
  uint64_t i = 0;
  // Byte j of a group is looked up in the table of the 7 - j bytes behind
  // it; the CRC, 32 bits, meets the first four.
  for (; i + kCrc32Slice <= size; i += kCrc32Slice) {
    const uint8_t *b = bytes + i;
    const uint32_t low = crc ^ load_le32(b);
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^
          t[4][low >> 24] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
  }
  for (; i < size; ++i) crc = t[0][(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

}  // namespace stream
}  // namespace mpaframe
