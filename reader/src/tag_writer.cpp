// VBR tags read from one frame and written into a caller's buffer: the
// Xing/Info fields and the LAME extension behind them, in the layout the tag
// reader (tag_frame.cpp) reads.
#include <string.h>

#include "bytes.h"
#include "crc.h"
#include "frame_header.h"
#include "mpaframe_stream.h"
#include "tag_frame.h"

namespace {

using mpaframe::stream::FrameHeader;
using mpaframe::stream::kHeaderBytes;
using mpaframe::stream::kLameBytes;
using mpaframe::stream::kLameCrc;
using mpaframe::stream::kLameDelayPadding;
using mpaframe::stream::kLameMaxDelay;
using mpaframe::stream::kLameMusicCrc;
using mpaframe::stream::kLameMusicLength;
using mpaframe::stream::kXingAllBytes;
using mpaframe::stream::kXingBytes;
using mpaframe::stream::kXingFrames;
using mpaframe::stream::kXingQuality;
using mpaframe::stream::kXingToc;
using mpaframe::stream::kXingTocBytes;
using mpaframe::stream::load_be16;
using mpaframe::stream::store_be16;
using mpaframe::stream::store_be32;

constexpr uint32_t kTocEntries = 100;
constexpr uint64_t kTocScale = 256;  // an entry is a position in 256ths of the tag's bytes
constexpr uint64_t kMaxTotal = 0xFFFFFFFFu;
constexpr uint32_t kFirstBitRateIndex = 1, kLastBitRateIndex = 14;
// The encoder string of a fresh extension: the one besides "LAME" that
// ffmpeg reads a gapless tag by (mpg123 reads any), written by muxers for
// streams they did not encode.
const uint8_t kFreshEncoder[4] = {'L', 'a', 'v', 'f'};
const uint8_t kXingId[4] = {'X', 'i', 'n', 'g'};
const uint8_t kInfoId[4] = {'I', 'n', 'f', 'o'};

bool all_zero(const uint32_t *words, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (words[i] != 0) return false;
  }
  return true;
}

// The side information's size for the stream of a Layer III header, asked
// with a bit-rate index the core accepts in place of the given one.
bool side_info_of(const uint8_t given[4], uint32_t *bytes) {
  const uint8_t probe[kHeaderBytes] = {
      given[0], given[1], static_cast<uint8_t>((given[2] & 0x0Fu) | 1u << 4), given[3]};
  FrameHeader h;
  if (!mpaframe::stream::read_header(probe, &h) || h.layer != 3) return false;
  *bytes = mpaframe::stream::side_info_bytes(h);
  return true;
}

// The tag frame's header and length: the given bit rate, or the lowest whose
// frame holds need bytes. False when no frame of the stream holds them or the
// header is no Layer III header.
bool tag_frame_header(const uint8_t given[4], uint32_t need, uint8_t header[4], FrameHeader *h) {
  // No CRC word: the tag stands right behind the side information.
  header[0] = 0xFF;
  header[1] = static_cast<uint8_t>(given[1] | 0x01u);
  header[3] = given[3];
  const uint32_t given_index = given[2] >> 4;
  uint32_t index = given_index;
  uint32_t last = given_index;
  if (given_index == 0) {
    index = kFirstBitRateIndex;
    last = kLastBitRateIndex;
  }
  for (; index <= last; ++index) {
    const uint32_t padding = given_index == 0 ? 0 : (given[2] >> 1) & 1u;
    header[2] = static_cast<uint8_t>(index << 4 | (given[2] & 0x0Du) | padding << 1);
    if (!mpaframe::stream::read_header(header, h) || h->layer != 3) return false;
    if (h->length >= need) return true;
  }
  return false;
}

// Table of contents entry i: where the frame at i per cent of the frames
// begins, from the tag frame's first byte, in 256ths of total; the frame
// nearest it among those offsets gives.
bool write_toc(const mpafs_tag_params &p, const uint64_t *offsets, uint64_t count,
               uint64_t frame_length, uint64_t total, uint8_t *toc) {
  uint64_t last_position = 0;
  for (uint32_t i = 0; i < kTocEntries; ++i) {
    const uint64_t frame = p.frames * i / kTocEntries;
    uint64_t entry = (frame + p.offset_stride / 2) / p.offset_stride;
    if (entry >= count) entry = count - 1;
    const uint64_t offset = offsets[entry];
    if (offset >= p.audio_bytes) return false;
    const uint64_t position = frame_length + offset;
    if (position < last_position) return false;
    last_position = position;
    const uint64_t scaled = position * kTocScale / total;
    toc[i] = static_cast<uint8_t>(scaled < kTocScale ? scaled : kTocScale - 1);
  }
  return true;
}

bool params_usable(const mpafs_tag_params &p, const uint64_t *offsets, uint64_t count) {
  if (p.kind != MPAFS_TAG_XING && p.kind != MPAFS_TAG_INFO) return false;
  if (p.frames == 0 || p.frames > kMaxTotal || p.audio_bytes == 0) return false;
  if (p.offset_stride == 0 || offsets == nullptr || count == 0) return false;
  // Every frame has an offset within reach: the last one's is the count-th.
  if ((p.frames - 1) / p.offset_stride >= count) return false;
  if (p.encoder_delay > kLameMaxDelay || p.encoder_padding > kLameMaxDelay) return false;
  if (p.music_crc > 0xFFFFu || p.has_lame > 1) return false;
  return p.reserved0 == 0 && all_zero(p.reserved, sizeof p.reserved / sizeof p.reserved[0]);
}

}  // namespace

extern "C" {

MPAFS_API int32_t mpafs_tag_read(const uint8_t *frame, size_t size, mpafs_tag_params *params) {
  if (frame == nullptr || params == nullptr) return MPAFS_E_ARGUMENT;
  FrameHeader h;
  if (size < kHeaderBytes || !mpaframe::stream::read_header(frame, &h)) return 0;
  const uint32_t available = static_cast<uint32_t>(size < h.length ? size : h.length);
  mpafs_vbr_tag tag;
  mpaframe::stream::VbriToc toc;
  mpaframe::stream::TagPlace place;
  if (!mpaframe::stream::read_vbr_tag(frame, available, h, &tag, &toc, &place)) return 0;
  memset(params, 0, sizeof *params);
  memcpy(params->header, frame, sizeof params->header);
  params->kind = tag.kind;
  params->frames = tag.frames;
  params->audio_bytes = tag.bytes > h.length ? tag.bytes - h.length : 0;
  params->quality = tag.quality;
  if (tag.has_lame) {
    params->has_lame = 1;
    memcpy(params->lame, frame + place.lame_at, kLameBytes);
    params->encoder_delay = tag.encoder_delay;
    params->encoder_padding = tag.encoder_padding;
    params->music_crc = load_be16(frame + place.lame_at + kLameMusicCrc);
  }
  return static_cast<int32_t>(tag.kind);
}

MPAFS_API int32_t mpafs_tag_write(const mpafs_tag_params *params, const uint64_t *offsets,
                                  uint64_t count, uint8_t *out, size_t out_size, size_t *written) {
  if (params == nullptr || out == nullptr || written == nullptr) return MPAFS_E_ARGUMENT;
  const mpafs_tag_params &p = *params;
  if (!params_usable(p, offsets, count)) return MPAFS_E_ARGUMENT;
  // Header, side information (left zero: no audio), the Xing fields, the
  // LAME extension.
  uint32_t side_info = 0;
  if (!side_info_of(p.header, &side_info)) return MPAFS_E_ARGUMENT;
  const uint32_t xing_at = kHeaderBytes + side_info;
  uint8_t header[kHeaderBytes];
  FrameHeader h;
  const uint32_t lame_at = xing_at + kXingAllBytes;
  if (!tag_frame_header(p.header, lame_at + kLameBytes, header, &h)) return MPAFS_E_ARGUMENT;
  const uint64_t total = uint64_t{h.length} + p.audio_bytes;
  if (total > kMaxTotal || out_size < h.length) return MPAFS_E_ARGUMENT;
  uint8_t toc[kTocEntries];
  if (!write_toc(p, offsets, count, h.length, total, toc)) return MPAFS_E_ARGUMENT;

  memset(out, 0, h.length);
  memcpy(out, header, sizeof header);
  uint8_t *x = out + xing_at;
  memcpy(x, p.kind == MPAFS_TAG_INFO ? kInfoId : kXingId, 4);
  store_be32(x + 4, kXingFrames | kXingBytes | kXingToc | kXingQuality);
  store_be32(x + 8, static_cast<uint32_t>(p.frames));
  store_be32(x + 12, static_cast<uint32_t>(total));
  memcpy(x + 16, toc, kXingTocBytes);
  store_be32(x + 16 + kXingTocBytes, p.quality);

  uint8_t *lame = out + lame_at;
  if (p.has_lame) {
    memcpy(lame, p.lame, kLameBytes);
  } else {
    memcpy(lame, kFreshEncoder, sizeof kFreshEncoder);
  }
  // Delay and padding: two 12-bit numbers in three bytes.
  uint8_t *dp = lame + kLameDelayPadding;
  dp[0] = static_cast<uint8_t>(p.encoder_delay >> 4);
  dp[1] = static_cast<uint8_t>((p.encoder_delay & 0x0Fu) << 4 | p.encoder_padding >> 8);
  dp[2] = static_cast<uint8_t>(p.encoder_padding);
  store_be32(lame + kLameMusicLength, static_cast<uint32_t>(total));
  store_be16(lame + kLameMusicCrc, p.music_crc);
  store_be16(lame + kLameCrc, mpaframe::stream::lame_crc16(out, lame_at + kLameCrc));
  *written = h.length;
  return 0;
}

MPAFS_API uint16_t mpafs_tag_music_crc(uint16_t crc, const uint8_t *bytes, size_t size) {
  if (bytes == nullptr) return crc;
  return mpaframe::stream::lame_crc16_update(crc, bytes, size);
}

}  // extern "C"
