// The plain model. Each function follows the rules one step at a time, in the
// order they are stated; nothing is skipped ahead, cached or combined.
#include "model.h"

#include <string.h>

namespace mpaframe {
namespace model {
namespace {

// Bit rates in kbit/s by bit-rate index. MPEG-1 Layers I, II, III, then the
// lower sampling frequencies (MPEG-2 and MPEG-2.5) Layers I, II, III.
const int32_t kBitRates[16][6] = {
    {0, 0, 0, 0, 0, 0},
    {32, 32, 32, 32, 8, 8},
    {64, 48, 40, 48, 16, 16},
    {96, 56, 48, 56, 24, 24},
    {128, 64, 56, 64, 32, 32},
    {160, 80, 64, 80, 40, 40},
    {192, 96, 80, 96, 48, 48},
    {224, 112, 96, 112, 56, 56},
    {256, 128, 112, 128, 64, 64},
    {288, 160, 128, 144, 80, 80},
    {320, 192, 160, 160, 96, 96},
    {352, 224, 192, 176, 112, 112},
    {384, 256, 224, 192, 128, 128},
    {416, 320, 256, 224, 144, 144},
    {448, 384, 320, 256, 160, 160},
    {999, 999, 999, 999, 999, 999},
};

// Sampling rates in Hz by sampling-rate index, then version index.
const int32_t kSampleRates[4][3] = {
    {44100, 22050, 11025},
    {48000, 24000, 12000},
    {32000, 16000, 8000},
    {99999, 99999, 99999},
};

// Samples per frame by layer (I, II, III), then version index.
const int32_t kSamplesPerFrame[3][3] = {
    {384, 384, 384},
    {1152, 1152, 1152},
    {1152, 576, 576},
};

// Layer III side information bytes: two channels, then one; by version index.
const int32_t kSideInfo[2][3] = {
    {32, 17, 17},
    {17, 9, 9},
};

// Needs eleven set bits: 0xFF gives 255 * 16 = 4080 and the top three bits of the next byte add
// 14, making 4094. The lower five bits of that byte are masked off. Reads two bytes.
bool sync_at(const uint8_t *p) {
  const int sync_word = p[0] * 16 + (p[1] & 0xE0) / 16;
  return sync_word == 4094;
}

int32_t version_index(uint8_t b1) {
  const int code = (b1 >> 3) & 3;
  if (code == 3) return 0;
  if (code == 2) return 1;
  if (code == 1) return 1;  // reserved, handled as MPEG-2
  return 2;                 // code 0: MPEG-2.5
}

// Bits 3, 2, 1 give layers 1, 2, 3. Bits 0 give 4, which is no layer and must be rejected before
// any table lookup.
int32_t layer_of(uint8_t b1) { return 4 - ((b1 >> 1) & 3); }

// Layer must be 1 to 3: layer 3 takes column 2 for version 0 and column 5 otherwise, while layer 4
// could run past the row.
int32_t bit_rate_of(uint8_t b2, int32_t version, int32_t layer) {
  int column;
  if (version == 0) {
    column = layer - 1;
  } else {
    column = layer + 2;
  }
  return kBitRates[b2 >> 4][column];
}

int32_t sample_rate_of(uint8_t b2, int32_t version) { return kSampleRates[(b2 >> 2) & 3][version]; }

int32_t padding_of(uint8_t b2) { return (b2 >> 1) & 1; }

int32_t channels_of(uint8_t b3) {
  if ((b3 >> 6) == 3) return 1;
  return 2;
}

// Divisions truncate, and where they happen matters. Layer 1 rounds to whole 4-byte slots before
// multiplying, so padding adds four bytes: 384 kbit/s at 44100 Hz gives 104 slots, 416 bytes. The
// other layers pad by one byte: 1152 samples at 128 kbit/s and 44100 Hz give 417, or 418 padded.
int32_t length_of(int32_t layer, int32_t bit_rate, int32_t sample_rate, int32_t samples,
                  int32_t padding) {
  if (layer == 1) {
    int32_t slots = (bit_rate * 12000) / sample_rate;
    slots = slots + padding;
    return slots * 4;
  }
  int32_t bytes = samples / 8;
  bytes = bytes * bit_rate * 1000;
  bytes = bytes / sample_rate;
  return bytes + padding;
}

int32_t big_endian32(const uint8_t *p) {
  // Accumulated unsigned so that a set top bit is shifted without signed overflow.
  uint32_t value = 0;
  for (int i = 0; i < 4; i++) value = (value << 8) | p[i];
  return static_cast<int32_t>(value);
}

bool same4(const uint8_t *p, const char *id) {
  for (int i = 0; i < 4; i++) {
    if (p[i] != static_cast<uint8_t>(id[i])) return false;
  }
  return true;
}

enum TagOutcome { kTagShort, kTagXing, kTagVbri, kTagNone };

TagOutcome read_vbr_tag(const uint8_t *buffer, int32_t size, int64_t frame_start, int32_t version,
                        int32_t channels, Mp3FrameInfo *info) {
  const int64_t t = frame_start + 4 + kSideInfo[2 - channels][version];
  // 116 is the longest Xing layout: 8 bytes of id and flags, two 4-byte totals and 100 toc bytes.
  // It is required whatever the bytes turn out to be, which keeps all reads below inside the
  // buffer. An MPEG-1 two-channel frame at offset 0 has t = 36 and so needs 152 bytes.
  if (t + 116 > size) return kTagShort;
  const uint8_t *tag = buffer + t;
  if (same4(tag, "Xing") || same4(tag, "Info")) {
    info->has_xing = 1;
    const uint8_t flags = tag[7];
    // Optional fields are packed, so the cursor advances only past those present: with flags 5 the
    // frame total is at t + 8 and the toc at t + 12.
    int64_t cursor = t + 8;
    if (flags & 1) {
      info->total_frames = big_endian32(buffer + cursor);
      cursor += 4;
    }
    if (flags & 2) {
      info->total_bytes = big_endian32(buffer + cursor);
      cursor += 4;
    }
    if (flags & 4) {
      for (int i = 0; i < 100; i++) info->toc[i] = buffer[cursor + i];
    }
    return kTagXing;
  }
  if (same4(tag, "VBRI")) {
    info->has_vbri = 1;
    // Here the byte total precedes the frame total, the reverse of the Xing order.
    info->total_bytes = big_endian32(tag + 10);
    info->total_frames = big_endian32(tag + 14);
    return kTagVbri;
  }
  return kTagNone;
}

// Reports frame as the call's outcome, as the library does.
void report(Mp3ParserState *state, const Mp3FrameInfo &frame) {
  state->frame_found = 1;
  // Added as unsigned so that the count wraps instead of overflowing a signed integer.
  state->frame_count = static_cast<int32_t>(static_cast<uint32_t>(state->frame_count) + 1);
  state->payload_offset = frame.frame_offset + 4;
  state->payload_length = frame.frame_length - 4;
  state->bit_rate = frame.bit_rate;
  state->samples_per_frame = frame.samples_per_frame;
  state->sample_rate = frame.sample_rate;
}

}  // namespace

int32_t check_next_frame_header(const uint8_t *header, int32_t version, int32_t layer,
                                int32_t sample_rate) {
  if (!sync_at(header)) return 1;
  const int32_t header_version = version_index(header[1]);
  if (header_version != version) return 1;
  if (layer_of(header[1]) != layer) return 1;
  // Rate index 3 reads as 99999 and matches only if the caller passes that value.
  if (sample_rate_of(header[2], header_version) != sample_rate) return 1;
  return 0;
}

Mp3FrameInfo parse_frame_header(const uint8_t *buffer, int32_t size,
                                const Mp3FrameInfo *reference) {
  Mp3FrameInfo info;
  memset(&info, 0, sizeof info);
  info.frame_offset = size;
  int64_t p = 0;
  // The 64-bit subtraction cannot overflow for very negative sizes. Any size below 4 skips the
  // loop and returns frame_offset == size.
  while (p <= int64_t{size} - 4) {
    // Clears what a rejected candidate left, so a scan that runs out reports nothing found. The
    // toc needs no clearing, since filling it always ends the search.
    info.frame_length = 0;
    info.need_more_data = 0;
    info.total_frames = 0;
    info.total_bytes = 0;
    info.has_xing = 0;
    info.has_vbri = 0;
    info.frame_offset = size;

    if (!sync_at(buffer + p)) {
      p = p + 1;
      continue;
    }
    const uint8_t b1 = buffer[p + 1];
    const uint8_t b2 = buffer[p + 2];
    const uint8_t b3 = buffer[p + 3];
    const int32_t version = version_index(b1);
    const int32_t layer = layer_of(b1);
    if (layer < 1 || layer > 3) {
      p = p + 1;
      continue;
    }
    info.version = version;
    info.layer = layer;

    info.bit_rate = bit_rate_of(b2, version, layer);
    // Drops the table's 0 and 999 rows.
    if (info.bit_rate == 0 || info.bit_rate > 448) {
      p = p + 1;
      continue;
    }

    info.sample_rate = sample_rate_of(b2, version);
    info.samples_per_frame = kSamplesPerFrame[layer - 1][version];
    if (info.sample_rate > 48000) {
      p = p + 1;
      continue;
    }

    // Tested before the tag is read, so a candidate that disagrees with the reference can never
    // ask for more data.
    if (reference != nullptr &&
        (reference->version != info.version || reference->layer != info.layer ||
         reference->sample_rate != info.sample_rate)) {
      p = p + 1;
      continue;
    }

    info.frame_length =
        length_of(layer, info.bit_rate, info.sample_rate, info.samples_per_frame, padding_of(b2));
    info.frame_offset = static_cast<int32_t>(p);

    TagOutcome tag = kTagNone;
    if (layer == 3) {
      tag = read_vbr_tag(buffer, size, p, version, channels_of(b3), &info);
      if (tag == kTagShort) {
        info.need_more_data = 1;
        return info;
      }
    }

    if (reference != nullptr || tag == kTagXing || tag == kTagVbri) return info;

    int64_t n = p + info.frame_length;
    // A 417-byte frame at offset 0 needs 421 bytes. The fourth byte also covers the shift to n + 1
    // below, where the check reads up to n + 3.
    if (n + 4 > size) {
      info.need_more_data = 1;
      return info;
    }
    // The next header may sit one byte off; the computed place is preferred, then the byte before,
    // then the byte after. frame_length is not adjusted.
    if (!sync_at(buffer + n)) {
      if (sync_at(buffer + n - 1)) {
        n = n - 1;
      } else if (sync_at(buffer + n + 1)) {
        n = n + 1;
      }
    }
    if (check_next_frame_header(buffer + n, info.version, info.layer, info.sample_rate) == 0) {
      return info;
    }
    p = info.frame_offset + int64_t{1};
  }
  return info;
}

int32_t id3_v2_size(const uint8_t *buffer) {
  if (buffer[0] != 'I' || buffer[1] != 'D' || buffer[2] != '3') return 0;
  // Each size byte weighs 7 bits, so bytes 0, 0, 2, 1 give 257 and a result of 267 with the
  // 10-byte header. Flag 0x10 adds ten more for the footer.
  int32_t size = buffer[6] * (1 << 21);
  size += buffer[7] * (1 << 14);
  size += buffer[8] * (1 << 7);
  size += buffer[9];
  if (buffer[5] & 0x10) return size + 20;
  return size + 10;
}

void parser_file_header(Mp3ParserState *state) {
  state->frame_found = 0;
  state->constant_bit_rate = 1;
  // A zero count makes the next parser_frame search without a reference and overwrite first_frame,
  // so the old one can stay in place here.
  state->frame_count = 0;
  state->payload_offset = 4;
}

void parser_frame(Mp3ParserState *state, const uint8_t *buffer, int32_t size) {
  // Cleared up front so that the early returns for more data leave payload_offset 0 as their
  // answer. sample_rate is left alone and keeps the last reported value.
  state->frame_found = 0;
  state->payload_offset = 0;
  state->payload_length = 0;
  state->bit_rate = 0;
  state->samples_per_frame = 0;

  if (state->frame_count == 0) {
    state->first_frame = parse_frame_header(buffer, size, nullptr);
    if (state->first_frame.need_more_data == 1) return;
    if (static_cast<uint32_t>(state->first_frame.frame_offset) >= static_cast<uint32_t>(size)) {
      state->payload_offset = size;
      return;
    }
    report(state, state->first_frame);
    return;
  }

  // The result stays local: first_frame remains the reference for the whole stream.
  const Mp3FrameInfo frame = parse_frame_header(buffer, size, &state->first_frame);
  if (frame.need_more_data == 1) return;
  if (static_cast<uint32_t>(frame.frame_offset) >= static_cast<uint32_t>(size)) {
    state->payload_offset = size;
    return;
  }
  // Nothing here sets the flag back to 1, so rates of 128, 160, 128 leave it at 0.
  if (frame.bit_rate != state->first_frame.bit_rate) state->constant_bit_rate = 0;
  report(state, frame);
}

}  // namespace model
}  // namespace mpaframe
