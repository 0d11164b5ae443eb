// The locator and the stream parser at the top of the size range: buffers of
// 2^31 - 1 bytes whose last byte sits right before an inaccessible page, with
// frames placed in their last few hundred bytes. Offsets near 2^31 must not
// overflow, every outcome must match the model, and nothing past the buffer
// may be read (that would fault on the guard page).
//
// The buffer is zero except for its tail, and a run of zeros holds no
// candidate, so the model is run on the tail alone and its offsets moved by
// the tail's start; the library scans the whole buffer.
//
// Exits 77 (skipped) where 2 GiB of address space cannot be reserved.
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "common.h"
#include "model.h"

namespace {

constexpr int32_t kSize = 0x7FFFFFFF;
constexpr int32_t kTail = 65536;
constexpr int kSkipped = 77;

using Bytes = std::vector<uint8_t>;

// MPEG-1 Layer II 32 kbit/s 48000 Hz: 96 bytes.
const Bytes kLayer2 = {0xFF, 0xFD, 0x14, 0x00};
// MPEG-1 Layer III 128 kbit/s 44100 Hz, two channels: 417 bytes, tag at +36.
const Bytes kLayer3 = {0xFF, 0xFB, 0x90, 0x00};

struct Case {
  const char *name;
  Bytes tail;  // placed so that it ends at the buffer's last byte
};

Bytes frames(const Bytes &header, size_t length, int count, size_t extra) {
  Bytes out;
  for (int i = 0; i < count; i++) {
    Bytes frame(length, 0);
    memcpy(frame.data(), header.data(), header.size());
    out.insert(out.end(), frame.begin(), frame.end());
  }
  out.insert(out.end(), header.begin(), header.end());
  out.resize(out.size() - header.size() + extra, 0);
  if (extra >= header.size()) memcpy(out.data() + length * size_t(count), header.data(), 4);
  return out;
}

Bytes xing_frame_area() {
  Bytes out(36 + 116, 0);
  memcpy(out.data(), kLayer3.data(), 4);
  memcpy(out.data() + 36, "Xing", 4);
  out[36 + 7] = 0x07;
  out[36 + 11] = 0x2A;  // frames
  out[36 + 15] = 0x10;  // bytes
  for (int i = 0; i < 100; i++) out[size_t(36 + 16 + i)] = uint8_t(i);
  return out;
}

Bytes short_xing_frame_area() {
  Bytes out = xing_frame_area();
  out.pop_back();
  return out;
}

std::vector<Case> cases() {
  return {
      {"layer II pair and a header at the end", frames(kLayer2, 96, 2, 4)},
      {"layer II frame, follower cut short", frames(kLayer2, 96, 1, 3)},
      {"layer III header as the last 4 bytes", Bytes(kLayer3.begin(), kLayer3.end())},
      {"xing tag filling the last 152 bytes", xing_frame_area()},
      {"xing tag area one byte short", short_xing_frame_area()},
      {"sync in the last two bytes", {0xFF, 0xFB}},
      {"0xFF as the last byte", {0xFF}},
  };
}

}  // namespace

int main() {
  if (sizeof(void *) < 8) {
    printf("needs a 64-bit address space: skipped\n");
    return kSkipped;
  }
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t data_bytes = (size_t(kSize) + page - 1) / page * page;
  void *map = mmap(nullptr, data_bytes + page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) {
    printf("cannot reserve 2 GiB: skipped\n");
    return kSkipped;
  }
  uint8_t *base = static_cast<uint8_t *>(map);
  if (mprotect(base + data_bytes, page, PROT_NONE) != 0) return 1;
  uint8_t *buffer = base + data_bytes - size_t(kSize);  // ends at the guard page
  uint8_t *tail = buffer + (kSize - kTail);

  for (const Case &c : cases()) {
    memset(tail, 0, kTail);
    memcpy(tail + kTail - int32_t(c.tail.size()), c.tail.data(), c.tail.size());
    const Mp3FrameInfo library = mp3_parser_parse_frame_header(buffer, kSize, nullptr);
    Mp3FrameInfo model = model::parse_frame_header(tail, kTail, nullptr);
    model.frame_offset += kSize - kTail;
    fuzz::expect_same_record(library, model, kSize, c.name);

    Mp3ParserState library_state = {};
    Mp3ParserState model_state = {};
    Mp3ParserFileHeader(&library_state, nullptr, 0);
    model::parser_file_header(&model_state);
    Mp3ParserFrame(&library_state, buffer, kSize);
    model::parser_frame(&model_state, tail, kTail);
    if (model_state.frame_found) model_state.payload_offset += kSize - kTail;
    if (model_state.payload_offset == kTail) model_state.payload_offset = kSize;
    model_state.first_frame.frame_offset += kSize - kTail;
    fuzz::expect_same_state(library_state, model_state, kSize, c.name);
    printf("%s: frame_offset %d need_more_data %d frame_length %d has_xing %d\n", c.name,
           library.frame_offset, library.need_more_data, library.frame_length, library.has_xing);
  }
  munmap(map, data_bytes + page);
  return 0;
}
