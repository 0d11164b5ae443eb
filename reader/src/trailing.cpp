#include "trailing.h"

#include <string.h>

#include "mpaframe_stream.h"

namespace mpaframe {
namespace stream {
namespace {

// ID3v1: "TAG" and 125 bytes, the input's very last 128.
constexpr uint64_t kId3v1Bytes = 128;
// APEv2 footer, 32 bytes: "APETAGEX", version, size (items and footer, LE at
// 12), item count, flags (LE at 20; bit 31: a 32-byte header precedes).
constexpr uint64_t kApeBytes = 32;
constexpr uint32_t kApeHasHeader = 1u << 31;
// Lyrics3v2: "LYRICSBEGIN" ... then six decimal digits of the size of all
// before them and "LYRICS200".
constexpr uint64_t kLyricsEndBytes = 15;
constexpr uint64_t kLyricsBeginBytes = 11;
// Lyrics3 (v1): "LYRICSBEGIN", at most 5100 bytes of lyrics, "LYRICSEND";
// only ever right before an ID3v1 tag, and without a size: its start is
// looked for backwards, and found only inside the tail.
constexpr uint64_t kLyrics1EndBytes = 9;
constexpr uint64_t kLyrics1MaxText = 5100;
// ID3v2 footer, 10 bytes: "3DI", version, revision, flags, synchsafe size of
// what lies between header and footer.
constexpr uint64_t kId3v2FooterBytes = 10;
constexpr uint64_t kId3v2HeaderBytes = 10;

bool tail_matches(const Tail &tail, uint64_t at, const char *text, uint64_t size) {
  if (!tail.holds(at, size)) return false;
  for (uint64_t i = 0; i < size; ++i) {
    if (tail.at(at + i) != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

uint32_t tail_le32(const Tail &tail, uint64_t at) {
  return static_cast<uint32_t>(tail.at(at)) | static_cast<uint32_t>(tail.at(at + 1)) << 8 |
         static_cast<uint32_t>(tail.at(at + 2)) << 16 |
         static_cast<uint32_t>(tail.at(at + 3)) << 24;
}

// Each returns the tag's length when one ends at `end`, else 0.
// ID3v1 is the input's last 128 bytes, or comes right before an APEv2 tag
// that is: the order mutagen leaves when it adds APEv2 to a file with ID3v1
// (`last_ape`: an APEv2 tag is the last and begins at end).
uint64_t id3v1_ending_at(const Tail &tail, uint64_t end, bool last_ape) {
  if ((end != tail.total && !last_ape) || end < kId3v1Bytes) return 0;
  return tail_matches(tail, end - kId3v1Bytes, "TAG", 3) ? kId3v1Bytes : 0;
}

uint64_t apev2_ending_at(const Tail &tail, uint64_t end) {
  if (end < kApeBytes || !tail_matches(tail, end - kApeBytes, "APETAGEX", 8)) return 0;
  const uint64_t footer = end - kApeBytes;
  const uint64_t size = tail_le32(tail, footer + 12);
  const uint64_t header = (tail_le32(tail, footer + 20) & kApeHasHeader) ? kApeBytes : 0;
  return size < kApeBytes ? 0 : size + header;
}

uint64_t lyrics3_ending_at(const Tail &tail, uint64_t end) {
  if (end < kLyricsEndBytes || !tail_matches(tail, end - 9, "LYRICS200", 9)) return 0;
  uint64_t size = 0;
  for (uint64_t i = end - kLyricsEndBytes; i < end - 9; ++i) {
    const uint8_t digit = tail.at(i);
    if (digit < '0' || digit > '9') return 0;
    size = size * 10 + (digit - '0');
  }
  const uint64_t length = size + kLyricsEndBytes;
  if (size < kLyricsBeginBytes || length > end) return 0;
  // The size counts from "LYRICSBEGIN"; where it is still in the tail it must be there.
  const uint64_t begin = end - length;
  if (tail.holds(begin, kLyricsBeginBytes) && !tail_matches(tail, begin, "LYRICSBEGIN", 11)) {
    return 0;
  }
  return length;
}

uint64_t lyrics3v1_ending_at(const Tail &tail, uint64_t end) {
  if (end < kLyricsBeginBytes + kLyrics1EndBytes ||
      !tail_matches(tail, end - kLyrics1EndBytes, "LYRICSEND", kLyrics1EndBytes)) {
    return 0;
  }
  const uint64_t text_end = end - kLyrics1EndBytes;
  const uint64_t latest = text_end - kLyricsBeginBytes;
  const uint64_t earliest = latest > kLyrics1MaxText ? latest - kLyrics1MaxText : 0;
  for (uint64_t at = latest; tail.holds(at, kLyricsBeginBytes); --at) {
    if (tail_matches(tail, at, "LYRICSBEGIN", kLyricsBeginBytes)) return end - at;
    if (at == earliest) break;
  }
  return 0;
}

uint64_t id3v2_ending_at(const Tail &tail, uint64_t end) {
  if (end < kId3v2FooterBytes || !tail_matches(tail, end - kId3v2FooterBytes, "3DI", 3)) return 0;
  const uint64_t footer = end - kId3v2FooterBytes;
  uint64_t size = 0;
  for (uint64_t i = footer + 6; i < footer + 10; ++i) {
    const uint8_t b = tail.at(i);
    if (b & 0x80) return 0;
    size = size << 7 | b;
  }
  return size + kId3v2HeaderBytes + kId3v2FooterBytes;
}

}  // namespace

// In at most two copies, as the ring wraps.
void Tail::copy(uint64_t offset, uint64_t size, uint8_t *out) const {
  const uint64_t at = offset % kTailBytes;
  const uint64_t first = size < kTailBytes - at ? size : kTailBytes - at;
  memcpy(out, ring + at, static_cast<size_t>(first));
  memcpy(out + first, ring, static_cast<size_t>(size - first));
}

bool begins_trailing_tag(const uint8_t *b, uint64_t size) {
  auto id = [b, size](const char *text, uint64_t length) {
    return size >= length && memcmp(b, text, static_cast<size_t>(length)) == 0;
  };
  if (id("ID3", 3)) return size > 3 && b[3] >= 2 && b[3] <= 4;
  return id("TAG", 3) || id("APETAGEX", 8) || id("LYRICSBEGIN", kLyricsBeginBytes);
}

// The last kTailBytes of bytes go into the ring, in at most two copies.
void Tail::add(const uint8_t *bytes, uint64_t size) {
  const uint64_t skip = size > kTailBytes ? size - kTailBytes : 0;
  uint64_t at = (total + skip) % kTailBytes;
  uint64_t left = size - skip;
  bytes += skip;
  while (left > 0) {
    const uint64_t room = kTailBytes - at;
    const uint64_t take = left < room ? left : room;
    memcpy(ring + at, bytes, static_cast<size_t>(take));
    bytes += take;
    left -= take;
    at = 0;
  }
  total += size;
}

uint32_t find_trailing_tags(const Tail &tail, uint64_t from, TrailingTag *tags) {
  TrailingTag found[kMaxTrailingTags];
  uint32_t count = 0;
  uint64_t end = tail.total;
  while (count < kMaxTrailingTags) {
    uint32_t kind = MPAFS_TRAILING_ID3V1;
    const bool last_ape = count == 1 && found[0].kind == MPAFS_TRAILING_APEV2;
    uint64_t length = id3v1_ending_at(tail, end, last_ape);
    if (length == 0) {
      kind = MPAFS_TRAILING_APEV2;
      length = apev2_ending_at(tail, end);
    }
    if (length == 0) {
      kind = MPAFS_TRAILING_LYRICS3;
      length = lyrics3_ending_at(tail, end);
    }
    if (length == 0 && count > 0 && found[count - 1].kind == MPAFS_TRAILING_ID3V1) {
      kind = MPAFS_TRAILING_LYRICS3;
      length = lyrics3v1_ending_at(tail, end);
    }
    if (length == 0) {
      kind = MPAFS_TRAILING_ID3V2;
      length = id3v2_ending_at(tail, end);
    }
    if (length == 0 || length > end - from) break;
    end -= length;
    found[count++] = {end, length, kind};
  }
  for (uint32_t i = 0; i < count; ++i) tags[i] = found[count - 1 - i];
  return count;
}

}  // namespace stream
}  // namespace mpaframe
