// Builders of real MPEG audio bytes for every test: frame headers from their
// fields (by version index or by version code), whole frames of the right
// length (header plus filler that holds no 0xFF byte, so no sync pattern can
// appear inside, or plus zeros), optionally with a Xing, Info, VBRI or LAME
// tag behind the side information, frame sequences, and the tags that come
// before and after the audio.
//
// The lengths are computed here from ISO/IEC 11172-3 and 13818-3 tables
// written out again, independently of the library's own. Header-only.
#ifndef MPAFRAME_TESTS_SUPPORT_MPEG_BYTES_H
#define MPAFRAME_TESTS_SUPPORT_MPEG_BYTES_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace mpaframe::test {

// Version code as it stands in b1 bits 4-3.
enum VersionCode : int { kCodeMpeg25 = 0, kCodeReserved = 1, kCodeMpeg2 = 2, kCodeMpeg1 = 3 };

// Version index (0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5) to its version code.
inline int code_of_version(int version_index) {
  static const int codes[3] = {kCodeMpeg1, kCodeMpeg2, kCodeMpeg25};
  return codes[version_index];
}

// The fields of a header. layer is 1, 2, 3, or 4 for layer code 0.
struct Header {
  int version_code = kCodeMpeg1;
  int layer = 3;
  int bit_rate_index = 9;
  int sample_rate_index = 0;
  int padding = 0;
  int channel_mode = 0;    // 3: single channel
  int protection_bit = 1;  // 1: no CRC

  // The version index the format gives for this code (reserved reads MPEG-2).
  int version_index() const {
    return version_code == kCodeMpeg1 ? 0 : version_code == kCodeMpeg25 ? 2 : 1;
  }
  int channels() const { return channel_mode == 3 ? 1 : 2; }
};

// Shorthand: by version index rather than code.
inline Header make_header(int version_index, int layer, int bit_rate_index, int sample_rate_index,
                          int padding = 0, int channel_mode = 0) {
  Header h;
  h.version_code = code_of_version(version_index);
  h.layer = layer;
  h.bit_rate_index = bit_rate_index;
  h.sample_rate_index = sample_rate_index;
  h.padding = padding;
  h.channel_mode = channel_mode;
  return h;
}

// The same by version code (3 MPEG-1, 2 MPEG-2, 1 reserved, 0 MPEG-2.5), as
// the bits of the header carry it.
inline Header header_of_code(int version_code, int layer, int bit_rate_index, int sample_rate_index,
                             int padding = 0, int channel_mode = 0) {
  Header h = make_header(0, layer, bit_rate_index, sample_rate_index, padding, channel_mode);
  h.version_code = version_code;
  return h;
}

// b0 = 0xFF; b1 = 111 VV LL P; b2 = BBBB SS p 0; b3 = MM 000000.
inline std::array<uint8_t, 4> header_bytes(const Header &h) {
  return {
      0xFF,
      static_cast<uint8_t>(0xE0 | (h.version_code << 3) | ((4 - h.layer) << 1) | h.protection_bit),
      static_cast<uint8_t>((h.bit_rate_index << 4) | (h.sample_rate_index << 2) | (h.padding << 1)),
      static_cast<uint8_t>(h.channel_mode << 6)};
}

// Bit rate in kbit/s, 0 for free format and for index 15.
inline int bit_rate_kbps(const Header &h) {
  static const int mpeg1[3][16] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}};
  static const int lsf[2][16] = {
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}};
  if (h.version_index() == 0) return mpeg1[h.layer - 1][h.bit_rate_index];
  return lsf[h.layer == 1 ? 0 : 1][h.bit_rate_index];
}

inline int sample_rate_hz(const Header &h) {
  static const int base[3] = {44100, 48000, 32000};
  if (h.sample_rate_index == 3) return 0;
  return base[h.sample_rate_index] >> h.version_index();
}

inline int samples_per_frame(const Header &h) {
  if (h.layer == 1) return 384;
  if (h.layer == 2 || h.version_index() == 0) return 1152;
  return 576;
}

// Layer III side information: MPEG-1 32 (stereo) / 17 (mono), else 17 / 9.
inline int side_info_bytes(const Header &h) {
  if (h.version_index() == 0) return h.channels() == 1 ? 17 : 32;
  return h.channels() == 1 ? 9 : 17;
}

// Frame length in bytes, header included; 0 when the header has none.
inline int frame_bytes(const Header &h) {
  const int rate = bit_rate_kbps(h), hz = sample_rate_hz(h);
  if (rate == 0 || hz == 0 || h.layer > 3) return 0;
  if (h.layer == 1) return (12000 * rate / hz + h.padding) * 4;
  return samples_per_frame(h) / 8 * rate * 1000 / hz + h.padding;
}

// Reads the fields of four header bytes back (no acceptance tests made).
inline Header parse_header(const uint8_t *b) {
  Header h;
  h.version_code = (b[1] >> 3) & 3;
  h.layer = 4 - ((b[1] >> 1) & 3);
  h.protection_bit = b[1] & 1;
  h.bit_rate_index = b[2] >> 4;
  h.sample_rate_index = (b[2] >> 2) & 3;
  h.padding = (b[2] >> 1) & 1;
  h.channel_mode = b[3] >> 6;
  return h;
}

inline bool has_sync(const uint8_t *b) { return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0; }

// Filler byte i of a frame: never 0xFF, so no sync pattern arises.
inline uint8_t filler_byte(size_t i) { return static_cast<uint8_t>((i * 37 + 11) % 255); }

// A VBR tag to put at 4 + side information size behind a Layer III header.
struct Tag {
  std::string id;      // "Xing", "Info", "VBRI", "LAME", or empty for none
  uint32_t flags = 0;  // Xing/Info: written as 4 bytes big-endian
  uint32_t frames = 0;
  uint32_t bytes = 0;
  std::array<uint8_t, 100> toc{};
};

inline void put_be32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Writes the tag at t: Xing/Info with the flagged fields back to back;
// VBRI with version/delay/quality zero, bytes at t + 10, frames at t + 14.
inline void write_tag(uint8_t *t, const Tag &tag) {
  memcpy(t, tag.id.data(), 4);
  if (tag.id == "VBRI") {
    memset(t + 4, 0, 6);
    put_be32(t + 10, tag.bytes);
    put_be32(t + 14, tag.frames);
    return;
  }
  if (tag.id == "LAME") return;
  put_be32(t + 4, tag.flags);
  uint8_t *field = t + 8;
  if (tag.flags & 1) {
    put_be32(field, tag.frames);
    field += 4;
  }
  if (tag.flags & 2) {
    put_be32(field, tag.bytes);
    field += 4;
  }
  if (tag.flags & 4) memcpy(field, tag.toc.data(), 100);
}

// One frame: the header, then filler up to its length (or to `length` when
// given, for frames that must be longer or shorter than the formula says),
// with the tag, if any, at 4 + side information size. A frame too short to
// hold a tag is grown to t + 120 bytes, so pick a bit rate that fits it when
// the frame is part of a sequence.
inline std::vector<uint8_t> frame(const Header &h, const Tag &tag = Tag(), int length = 0) {
  const int n = length > 0 ? length : frame_bytes(h);
  std::vector<uint8_t> out(static_cast<size_t>(n < 4 ? 4 : n));
  for (size_t i = 4; i < out.size(); ++i) out[i] = filler_byte(i);
  const std::array<uint8_t, 4> b = header_bytes(h);
  memcpy(out.data(), b.data(), 4);
  if (!tag.id.empty()) {
    const size_t t = 4 + static_cast<size_t>(side_info_bytes(h));
    if (out.size() < t + 120) out.resize(t + 120, 0);
    write_tag(out.data() + t, tag);
  }
  return out;
}

// An Info frame with a LAME extension behind its fields, giving delay and
// padding as two 12-bit numbers at 21 of the extension: with a frame count
// (flags 1) when frames is 0 or more, else with no fields (flags 0).
inline std::vector<uint8_t> lame_info_frame(const Header &h, uint32_t delay, uint32_t padding,
                                            int64_t frames = -1) {
  Tag tag;
  tag.id = "Info";
  if (frames >= 0) {
    tag.flags = 1;
    tag.frames = static_cast<uint32_t>(frames);
  }
  std::vector<uint8_t> f = frame(h, tag);
  const size_t lame = 4 + static_cast<size_t>(side_info_bytes(h)) + 8 + (frames >= 0 ? 4 : 0);
  memcpy(f.data() + lame, "LAME3.100", 9);
  f[lame + 21] = static_cast<uint8_t>(delay >> 4);
  f[lame + 22] = static_cast<uint8_t>((delay & 15) << 4 | padding >> 8);
  f[lame + 23] = static_cast<uint8_t>(padding);
  return f;
}

// One frame of zeros behind its header: a frame whose Layer III tag area
// reads as no tag and whose payload holds no sync pattern, like the zero
// padding a host adds at the end of its input.
inline std::vector<uint8_t> zeroed_frame(const Header &h) {
  std::vector<uint8_t> out(static_cast<size_t>(frame_bytes(h) < 4 ? 4 : frame_bytes(h)), 0);
  const std::array<uint8_t, 4> b = header_bytes(h);
  memcpy(out.data(), b.data(), 4);
  return out;
}

// `count` frames of the same header back to back.
inline std::vector<uint8_t> frames(const Header &h, int count) {
  std::vector<uint8_t> out;
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> f = frame(h);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// Appends bytes to a buffer; for building sequences out of parts.
inline void append(std::vector<uint8_t> *out, const std::vector<uint8_t> &part) {
  out->insert(out->end(), part.begin(), part.end());
}

// bytes, `times` times over.
inline std::vector<uint8_t> repeat(const std::vector<uint8_t> &bytes, size_t times) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < times; ++i) append(&out, bytes);
  return out;
}

// The four header bytes as a buffer part.
inline std::vector<uint8_t> header4(const Header &h) {
  const std::array<uint8_t, 4> b = header_bytes(h);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// Parts joined in order.
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t> &p : parts) append(&out, p);
  return out;
}

// The first n bytes.
inline std::vector<uint8_t> head(const std::vector<uint8_t> &b, size_t n) {
  return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// n filler bytes (no 0xFF among them).
inline std::vector<uint8_t> junk(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = filler_byte(i + 1);
  return out;
}

// ---- tags around the audio ----------------------------------------------------

inline std::vector<uint8_t> bytes_of(const std::string &text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// An ID3v2 tag of body zero bytes behind its header: "ID3", version,
// revision 0, flags, the four size bytes as given.
inline std::vector<uint8_t> id3v2(uint8_t version, uint8_t flags, std::vector<uint8_t> size,
                                  size_t body) {
  std::vector<uint8_t> tag(10 + body, 0);
  const uint8_t header[6] = {'I', 'D', '3', version, 0, flags};
  memcpy(tag.data(), header, sizeof header);
  for (size_t i = 0; i < 4 && i < size.size(); ++i) tag[6 + i] = size[i];
  return tag;
}

// An ID3v2.3 tag whose body is one text frame (id, size, flags, text: 16
// bytes) and then padding zeros, with the size bytes given: {0, 0, 0, 16 +
// padding} states its length.
inline std::vector<uint8_t> id3v2_with_title(std::vector<uint8_t> size, size_t padding) {
  std::vector<uint8_t> tag = id3v2(3, 0, size, 0);
  append(&tag, bytes_of("TIT2"));
  append(&tag, {0, 0, 0, 6, 0, 0});
  append(&tag, bytes_of("\3title"));
  tag.resize(tag.size() + padding, 0);
  return tag;
}

// The head of a RIFF/WAVE wrapper around audio_size bytes of MPEG audio, up
// to the data chunk's bytes: "RIFF", its size, "WAVE", a 16-byte "fmt "
// chunk of WAVE_FORMAT_MPEGLAYER3 (0x55), "data" and its size. after_data
// bytes of chunks follow the data chunk and its pad byte (odd sizes have one).
inline std::vector<uint8_t> riff_wave_head(uint32_t audio_size, uint32_t after_data = 0) {
  std::vector<uint8_t> head = bytes_of("RIFF....WAVEfmt ....");
  const uint32_t pad = audio_size & 1;
  put_le32(&head[4], 4 + 8 + 16 + 8 + audio_size + pad + after_data);
  put_le32(&head[16], 16);
  const uint8_t fmt[16] = {0x55, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x80, 0x3E, 0, 0, 1, 0, 0, 0};
  head.insert(head.end(), fmt, fmt + sizeof fmt);
  append(&head, bytes_of("data...."));
  put_le32(&head[head.size() - 4], audio_size);
  return head;
}

// A RIFF chunk: id, little-endian size, body, and a pad byte after an odd
// size.
inline std::vector<uint8_t> riff_chunk(const char *id, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> chunk = bytes_of(std::string(id, 4) + "....");
  put_le32(&chunk[4], static_cast<uint32_t>(body.size()));
  append(&chunk, body);
  if (body.size() & 1) chunk.push_back(0);
  return chunk;
}

// ID3v1: "TAG" and 125 bytes.
inline std::vector<uint8_t> id3v1() {
  std::vector<uint8_t> tag = bytes_of("TAGtitle");
  tag.resize(128, ' ');
  return tag;
}

// APEv2: items, then a footer of 32 bytes (size counts items and footer);
// with a header of 32 bytes in front when header is set (flags bit 31).
inline std::vector<uint8_t> apev2(size_t items, bool header) {
  std::vector<uint8_t> footer = bytes_of("APETAGEX");
  footer.resize(32, 0);
  put_le32(&footer[8], 2000);
  put_le32(&footer[12], static_cast<uint32_t>(items + 32));
  put_le32(&footer[20], header ? 1u << 31 : 0);
  std::vector<uint8_t> tag;
  if (header) {
    append(&tag, footer);
    tag[23] |= 0x20;  // bit 29: this is the header
  }
  tag.resize(tag.size() + items, 'a');
  append(&tag, footer);
  return tag;
}

// ID3v2 appended at the end: header, body, footer "3DI" (flags bit 4).
inline std::vector<uint8_t> appended_id3v2(size_t body) {
  std::vector<uint8_t> size = {0, 0, static_cast<uint8_t>(body >> 7),
                               static_cast<uint8_t>(body & 0x7F)};
  std::vector<uint8_t> tag = id3v2(4, 0x10, size, body);
  std::vector<uint8_t> footer = {'3', 'D', 'I', 4, 0, 0x10};
  append(&footer, size);
  append(&tag, footer);
  return tag;
}

// Lyrics3v2: "LYRICSBEGIN", fields, six digits of their size, "LYRICS200".
inline std::vector<uint8_t> lyrics3() {
  const std::string body = "LYRICSBEGININD00002110";
  char size[7];
  snprintf(size, sizeof size, "%06zu", body.size());
  return bytes_of(body + size + "LYRICS200");
}

// Lyrics3 (v1): "LYRICSBEGIN", the lyrics, "LYRICSEND"; no size.
inline std::vector<uint8_t> lyrics3v1() { return bytes_of("LYRICSBEGIN[00:01]la la\r\nLYRICSEND"); }

}  // namespace mpaframe::test

#endif  // MPAFRAME_TESTS_SUPPORT_MPEG_BYTES_H
