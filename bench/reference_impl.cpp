// A frozen copy of the library's frame locator, tag reader and stream parser
// as they were before the speed work, under other names. bench/diff_check
// compares the library against it record for record and state for state, so
// that no optimisation changes a byte of what callers see. Do not edit it to
// follow the library: it is the yardstick.
#include "reference_impl.h"

#include <string.h>

namespace reference {
namespace {

const int16_t kBitRate[96] = {
    0,   0,   0,   0,   0,   0,   32,  32,  32,  32,  8,   8,   64,  48,  40,  48,
    16,  16,  96,  56,  48,  56,  24,  24,  128, 64,  56,  64,  32,  32,  160, 80,
    64,  80,  40,  40,  192, 96,  80,  96,  48,  48,  224, 112, 96,  112, 56,  56,
    256, 128, 112, 128, 64,  64,  288, 160, 128, 144, 80,  80,  320, 192, 160, 160,
    96,  96,  352, 224, 192, 176, 112, 112, 384, 256, 224, 192, 128, 128, 416, 320,
    256, 224, 144, 144, 448, 384, 320, 256, 160, 160, 999, 999, 999, 999, 999, 999,
};
const int32_t kSamplingRate[12] = {44100, 22050, 11025, 48000, 24000, 12000,
                                   32000, 16000, 8000,  99999, 99999, 99999};
const int32_t kSamplePerFrame[9] = {384, 384, 384, 1152, 1152, 1152, 1152, 576, 576};
const int32_t kSideInfo[6] = {32, 17, 17, 17, 9, 9};

constexpr int32_t kMaxBitRate = 448;
constexpr int32_t kMaxSampleRate = 48000;
constexpr int32_t kVbrTagArea = 116;
constexpr int32_t kHeaderSize = 4;

inline bool has_sync(const uint8_t *p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }
inline int32_t header_version(uint8_t b1) { return (0x16 >> (((b1 >> 3) & 3) * 2)) & 3; }
inline int32_t header_layer(uint8_t b1) { return 4 - ((b1 >> 1) & 3); }
inline int32_t header_bit_rate(uint8_t b2, int32_t version, int32_t layer) {
  const int32_t column = version == 0 ? layer - 1 : layer + 2;
  return kBitRate[(b2 >> 4) * 6 + column];
}
inline int32_t header_sample_rate(uint8_t b2, int32_t version) {
  return kSamplingRate[((b2 >> 2) & 3) * 3 + version];
}
inline int32_t header_samples_per_frame(int32_t version, int32_t layer) {
  return kSamplePerFrame[(layer - 1) * 3 + version];
}
inline int32_t header_padding(uint8_t b2) { return (b2 >> 1) & 1; }
inline int32_t header_channels(uint8_t b3) { return (b3 >> 6) == 3 ? 1 : 2; }
inline int32_t side_info_size(int32_t version, int32_t channels) {
  return kSideInfo[(2 - channels) * 3 + version];
}
inline int32_t frame_length(int32_t layer, int32_t bit_rate, int32_t sample_rate,
                            int32_t samples_per_frame, int32_t padding) {
  if (layer == 1) return ((bit_rate * 12000) / sample_rate + padding) * 4;
  return ((samples_per_frame / 8) * bit_rate * 1000) / sample_rate + padding;
}

enum class VbrTag { kShort, kXing, kVbri, kNone };

constexpr int32_t kXingFlagsByte = 7;
constexpr uint8_t kXingFrames = 0x01;
constexpr uint8_t kXingBytes = 0x02;
constexpr uint8_t kXingToc = 0x04;
constexpr int32_t kXingFirstField = 8;
constexpr int32_t kTocSize = 100;
constexpr int32_t kVbriBytes = 10;
constexpr int32_t kVbriFrames = 14;

inline int32_t read_be32(const uint8_t *p) {
  const uint32_t value = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                         (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  return static_cast<int32_t>(value);
}

inline bool is_id(const uint8_t *p, const char *id) { return memcmp(p, id, 4) == 0; }

VbrTag read_vbr_tag(const uint8_t *buffer, int32_t size, int32_t frame_start, int32_t version,
                    int32_t channels, Mp3FrameInfo *info) {
  const int32_t tag_offset = kHeaderSize + side_info_size(version, channels);
  if (size - frame_start < tag_offset + kVbrTagArea) return VbrTag::kShort;
  const uint8_t *tag = buffer + frame_start + tag_offset;

  if (is_id(tag, "Xing") || is_id(tag, "Info")) {
    info->has_xing = 1;
    const uint8_t flags = tag[kXingFlagsByte];
    const uint8_t *field = tag + kXingFirstField;
    if (flags & kXingFrames) {
      info->total_frames = read_be32(field);
      field += 4;
    }
    if (flags & kXingBytes) {
      info->total_bytes = read_be32(field);
      field += 4;
    }
    if (flags & kXingToc) memcpy(info->toc, field, kTocSize);
    return VbrTag::kXing;
  }
  if (is_id(tag, "VBRI")) {
    info->has_vbri = 1;
    info->total_bytes = read_be32(tag + kVbriBytes);
    info->total_frames = read_be32(tag + kVbriFrames);
    return VbrTag::kVbri;
  }
  return VbrTag::kNone;
}

struct Candidate {
  int32_t version;
  int32_t layer;
  int32_t bit_rate;
  int32_t sample_rate;
  int32_t samples_per_frame;
  int32_t frame_length;
  int32_t channels;
};

inline bool decode_candidate(const uint8_t *header, Candidate *c) {
  const uint8_t b1 = header[1];
  const uint8_t b2 = header[2];
  c->layer = header_layer(b1);
  if (c->layer > 3) return false;
  c->version = header_version(b1);
  c->bit_rate = header_bit_rate(b2, c->version, c->layer);
  if (c->bit_rate == 0 || c->bit_rate > kMaxBitRate) return false;
  c->sample_rate = header_sample_rate(b2, c->version);
  if (c->sample_rate > kMaxSampleRate) return false;
  c->samples_per_frame = header_samples_per_frame(c->version, c->layer);
  c->frame_length = frame_length(c->layer, c->bit_rate, c->sample_rate, c->samples_per_frame,
                                 header_padding(b2));
  c->channels = header_channels(header[3]);
  return true;
}

inline bool agrees(const Candidate &c, const Mp3FrameInfo &ref) {
  return c.version == ref.version && c.layer == ref.layer && c.sample_rate == ref.sample_rate;
}

inline void describe(const Candidate &c, int32_t offset, Mp3FrameInfo *info) {
  info->frame_length = c.frame_length;
  info->frame_offset = offset;
  info->bit_rate = c.bit_rate;
  info->sample_rate = c.sample_rate;
  info->samples_per_frame = c.samples_per_frame;
  info->layer = c.layer;
  info->version = c.version;
}

inline bool confirmed(const uint8_t *buffer, int32_t p, const Candidate &c) {
  const uint8_t *next = buffer + p + c.frame_length;
  if (!has_sync(next)) {
    if (has_sync(next - 1)) {
      --next;
    } else if (has_sync(next + 1)) {
      ++next;
    }
  }
  return check_next_frame_header(next, c.version, c.layer, c.sample_rate) == 0;
}

inline void report_frame(const Mp3FrameInfo &frame, Mp3ParserState *state) {
  state->frame_found = 1;
  state->frame_count = static_cast<int32_t>(static_cast<uint32_t>(state->frame_count) + 1u);
  state->payload_offset = frame.frame_offset + kHeaderSize;
  state->payload_length = frame.frame_length - kHeaderSize;
  state->bit_rate = frame.bit_rate;
  state->samples_per_frame = frame.samples_per_frame;
  state->sample_rate = frame.sample_rate;
}

inline bool nothing_found(const Mp3FrameInfo &frame, int32_t size) {
  return static_cast<uint32_t>(frame.frame_offset) >= static_cast<uint32_t>(size);
}

}  // namespace

int32_t check_next_frame_header(const uint8_t *header, int32_t version, int32_t layer,
                                int32_t sample_rate) {
  if (!has_sync(header)) return 1;
  const int32_t header_ver = header_version(header[1]);
  if (header_ver != version) return 1;
  if (header_layer(header[1]) != layer) return 1;
  if (header_sample_rate(header[2], header_ver) != sample_rate) return 1;
  return 0;
}

Mp3FrameInfo parse_frame_header(const uint8_t *buffer, int32_t size,
                                const Mp3FrameInfo *reference) {
  Mp3FrameInfo info;
  memset(&info, 0, sizeof info);
  info.frame_offset = size;
  if (size < kHeaderSize) return info;

  const int32_t last = size - kHeaderSize;
  int32_t p = 0;
  while (p <= last) {
    if (buffer[p] != 0xFF) {
      const void *ff = memchr(buffer + p + 1, 0xFF, static_cast<size_t>(last - p));
      if (ff == nullptr) break;
      p = static_cast<int32_t>(static_cast<const uint8_t *>(ff) - buffer);
    }
    Candidate c;
    if ((buffer[p + 1] & 0xE0) != 0xE0 || !decode_candidate(buffer + p, &c) ||
        (reference != nullptr && !agrees(c, *reference))) {
      ++p;
      continue;
    }

    if (c.layer == 3) {
      const VbrTag tag = read_vbr_tag(buffer, size, p, c.version, c.channels, &info);
      if (tag == VbrTag::kShort) {
        describe(c, p, &info);
        info.need_more_data = 1;
        return info;
      }
      if (tag != VbrTag::kNone) {
        describe(c, p, &info);
        return info;
      }
    }
    if (reference != nullptr) {
      describe(c, p, &info);
      return info;
    }
    if (c.frame_length > last - p) {
      describe(c, p, &info);
      info.need_more_data = 1;
      return info;
    }
    if (confirmed(buffer, p, c)) {
      describe(c, p, &info);
      return info;
    }
    ++p;
  }
  return info;
}

int32_t parser_file_header(Mp3ParserState *state, const uint8_t *, int32_t) {
  state->frame_found = 0;
  state->constant_bit_rate = 1;
  state->frame_count = 0;
  state->payload_offset = kHeaderSize;
  return 0;
}

int32_t parser_frame(Mp3ParserState *state, const uint8_t *buffer, int32_t size) {
  state->frame_found = 0;
  state->payload_offset = 0;
  state->payload_length = 0;
  state->bit_rate = 0;
  state->samples_per_frame = 0;

  if (state->frame_count == 0) {
    state->first_frame = parse_frame_header(buffer, size, nullptr);
    const Mp3FrameInfo &frame = state->first_frame;
    if (frame.need_more_data) return 0;
    if (nothing_found(frame, size)) {
      state->payload_offset = size;
      return 0;
    }
    report_frame(frame, state);
    return 0;
  }

  const Mp3FrameInfo frame = parse_frame_header(buffer, size, &state->first_frame);
  if (frame.need_more_data) return 0;
  if (nothing_found(frame, size)) {
    state->payload_offset = size;
    return 0;
  }
  if (frame.bit_rate != state->first_frame.bit_rate) state->constant_bit_rate = 0;
  report_frame(frame, state);
  return 0;
}

}  // namespace reference
