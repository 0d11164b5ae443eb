// Writes the seed corpus of every fuzz target: slices of the real streams in
// a vectors directory and crafted frames (VBR tags, followers one byte off,
// buffers cut at the edges that matter).
//
//   mpaframe_fuzz_seeds OUT_DIR TARGET,TARGET,... [VECTORS_DIR]
//
// creates OUT_DIR/<target>/ for every target named (fuzz/targets.txt lists
// them), so that each has a corpus directory even when no seed is meant for
// it. Without VECTORS_DIR only the crafted seeds are written. The output
// depends only on the vectors, so runs are repeatable.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model.h"

namespace mpaframe::fuzz {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr size_t kHeadSlice = 8192;
constexpr size_t kMiddleSlice = 4096;
constexpr size_t kTailSlice = 2048;

const int32_t kRates[3][3] = {{44100, 22050, 11025}, {48000, 24000, 12000}, {32000, 16000, 8000}};

class Writer {
 public:
  Writer(const fs::path &root, const std::string &targets) : root_(root) {
    size_t from = 0;
    while (from <= targets.size()) {
      const size_t comma = std::min(targets.find(',', from), targets.size());
      if (comma > from) fs::create_directories(root_ / targets.substr(from, comma - from));
      from = comma + 1;
    }
  }

  void put(const char *target, const std::string &name, const Bytes &bytes) {
    std::ofstream out(root_ / target / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }

  // One buffer for every buffer-taking target: as it stands, with the
  // reference of its first frame (when there is one), and as a stream cut
  // into windows.
  void put_buffer(const std::string &name, const Bytes &bytes) {
    put("locator", name, bytes);
    put("locator_ref", name, with_reference(bytes));
    put("stream", name, with_windows(bytes, {4096}, 0));
    put("stream", name + ".w", with_windows(bytes, {1, 417, 60, 2000}, 9));
    // The reader's control block: index on, chunk seed 0x1234.
    Bytes reader = {1, 0x34, 0x12};
    reader.insert(reader.end(), bytes.begin(), bytes.end());
    put("reader", name, reader);
    if (bytes.size() >= 10 && memcmp(bytes.data(), "ID3", 3) == 0) {
      put("id3", name, Bytes(bytes.begin(), bytes.begin() + 10));
    }
    const Mp3FrameInfo first =
        model::parse_frame_header(bytes.data(), int32_t(bytes.size()), nullptr);
    if (first.frame_offset < int32_t(bytes.size())) {
      const uint8_t *h = bytes.data() + first.frame_offset;
      put("check_next", name,
          {h[0], h[1], h[2], uint8_t(first.version), uint8_t(first.layer), rate_index(first)});
    }
  }

 private:
  static uint8_t rate_index(const Mp3FrameInfo &frame) {
    for (uint8_t i = 0; i < 3; i++) {
      if (frame.version >= 0 && frame.version < 3 &&
          kRates[i][frame.version] == frame.sample_rate) {
        return i;
      }
    }
    return 3;
  }

  static Bytes with_reference(const Bytes &bytes) {
    const Mp3FrameInfo first =
        model::parse_frame_header(bytes.data(), int32_t(bytes.size()), nullptr);
    Bytes out = {0, 3, 0, 0xA5};  // MPEG-1 Layer III 44100 Hz
    if (first.frame_offset < int32_t(bytes.size()) || first.need_more_data) {
      out = {uint8_t(first.version), uint8_t(first.layer), rate_index(first), 0xA5};
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  }

  static Bytes with_windows(const Bytes &bytes, const std::vector<uint16_t> &windows,
                            uint8_t restart_call) {
    Bytes out = {uint8_t((windows.size() - 1) | (restart_call << 3)), 0x5A};
    for (const uint16_t w : windows) {
      out.push_back(uint8_t(w & 0xFF));
      out.push_back(uint8_t(w >> 8));
    }
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
  }

  fs::path root_;
};

// A frame header: version code (3 MPEG-1, 2 MPEG-2, 1 reserved, 0 MPEG-2.5),
// layer code (3 Layer I, 2 Layer II, 1 Layer III), indices, padding, mode.
Bytes header(int version_code, int layer_code, int bit_rate_index, int rate_index, int padding,
             int mode) {
  return {0xFF, uint8_t(0xE0 | version_code << 3 | layer_code << 1 | 1),
          uint8_t(bit_rate_index << 4 | rate_index << 2 | padding << 1), uint8_t(mode << 6)};
}

// A frame of length bytes: header, then zeros.
Bytes frame(const Bytes &h, size_t length) {
  Bytes f(length, 0);
  std::copy(h.begin(), h.end(), f.begin());
  return f;
}

// resize and copy rather than insert: GCC 12 at -O3 warns (-Warray-bounds)
// about the inlined range insert although the bounds hold.
void append(Bytes *out, const Bytes &more) {
  const size_t at = out->size();
  out->resize(at + more.size());
  if (!more.empty()) memcpy(out->data() + at, more.data(), more.size());
}

Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// MPEG-1 Layer III 128 kbit/s 44100 Hz, 417 bytes, with a tag at offset
// 4 + side information (32 for two channels, 17 for one).
Bytes tagged_frame(const char *id, uint8_t flags, int mode) {
  Bytes f = frame(header(3, 1, 9, 0, 0, mode), 417);
  size_t t = 4 + (mode == 3 ? 17 : 32);
  memcpy(&f[t], id, 4);
  if (strcmp(id, "VBRI") == 0) {
    Bytes bytes = be32(0x00123456), frames = be32(0x80000001);
    std::copy(bytes.begin(), bytes.end(), f.begin() + long(t + 10));
    std::copy(frames.begin(), frames.end(), f.begin() + long(t + 14));
    return f;
  }
  f[t + 7] = flags;
  size_t cursor = t + 8;
  for (int bit = 0; bit < 2; bit++) {
    if (flags & (1 << bit)) {
      Bytes v = be32(bit == 0 ? 1000u : 0xFFFFFFF0u);
      std::copy(v.begin(), v.end(), f.begin() + long(cursor));
      cursor += 4;
    }
  }
  if (flags & 4) {
    for (int i = 0; i < 100; i++) f[cursor + size_t(i)] = uint8_t(i * 2 + 1);
  }
  return f;
}

void crafted(Writer *w) {
  const Bytes l2 = header(3, 2, 1, 1, 0, 0);  // MPEG-1 Layer II 32 kbit/s 48000 Hz: 96 bytes
  Bytes pair = frame(l2, 96);
  append(&pair, frame(l2, 96));
  append(&pair, {0xFF, 0xFD, 0x14, 0x00});
  w->put_buffer("crafted-l2-pair", pair);

  Bytes junk = {0x00};
  append(&junk, pair);
  w->put_buffer("crafted-junk-byte", junk);
  w->put_buffer("crafted-one-frame", frame(l2, 96));

  for (const int shift : {-2, -1, 1, 2}) {
    Bytes off = frame(l2, size_t(96 + shift));
    append(&off, frame(l2, 96));
    append(&off, frame(l2, 96));
    w->put_buffer("crafted-follower" + std::to_string(shift), off);
  }

  // The follower one frame on has a sync word but another version, layer or
  // sampling rate; a matching header one byte late does not help.
  const Bytes followers[] = {header(2, 2, 1, 1, 0, 0), header(3, 1, 1, 1, 0, 0),
                             header(3, 2, 1, 0, 0, 0)};
  const char *follower_names[] = {"version", "layer", "rate"};
  for (int i = 0; i < 3; i++) {
    Bytes other = frame(l2, 96);
    append(&other, followers[i]);
    append(&other, frame(l2, 96));
    w->put_buffer(std::string("crafted-follower-other-") + follower_names[i], other);
  }

  // MPEG-2 Layer III 8 kbit/s 24000 Hz, 24 bytes: three of them, 72 bytes.
  Bytes small;
  for (int i = 0; i < 3; i++) append(&small, frame(header(2, 1, 1, 1, 0, 0), 24));
  w->put_buffer("crafted-m2l3-small", small);

  const struct {
    const char *name;
    const char *id;
    uint8_t flags;
    int mode;
  } tags[] = {{"xing0", "Xing", 0, 0},     {"xing6", "Xing", 6, 0}, {"info7", "Info", 7, 3},
              {"xing15", "Xing", 0x0F, 1}, {"vbri", "VBRI", 0, 0},  {"vbri-mono", "VBRI", 0, 3},
              {"lame", "LAME", 0, 0}};
  for (const auto &tag : tags) {
    w->put_buffer(std::string("crafted-") + tag.name, tagged_frame(tag.id, tag.flags, tag.mode));
  }

  // MPEG-2.5 Layer I, the reserved version code, layer code 0, free format.
  Bytes odd;
  append(&odd, frame(header(0, 3, 1, 2, 0, 0), 48));
  append(&odd, frame(header(0, 3, 1, 2, 0, 0), 48));
  append(&odd, frame(header(1, 2, 8, 0, 1, 3), 300));
  append(&odd, header(3, 0, 5, 0, 0, 0));
  append(&odd, header(3, 1, 0, 0, 0, 0));
  append(&odd, header(3, 1, 15, 3, 0, 0));
  w->put_buffer("crafted-odd", odd);

  // Free format: Layer III frames of 417 bytes, padded now and then, then a
  // stream of another free length; Layer I, whose padding slot is 4 bytes.
  Bytes free_format;
  for (int i = 0; i < 6; i++) {
    const int padding = i % 3 == 2 ? 1 : 0;
    append(&free_format, frame(header(3, 1, 0, 0, padding, 1), size_t(417 + padding)));
  }
  for (int i = 0; i < 5; i++) append(&free_format, frame(header(3, 1, 0, 0, 0, 1), 300));
  for (int i = 0; i < 5; i++) {
    append(&free_format, frame(header(3, 3, 0, 1, i & 1, 0), size_t(384 + 4 * (i & 1))));
  }
  w->put_buffer("crafted-free-format", free_format);

  // Dense false syncs and runs of 0xFF.
  w->put_buffer("crafted-ff", Bytes(3000, 0xFF));
  Bytes dense;
  for (int i = 0; i < 700; i++) append(&dense, header(3, 2, 1, 1, 0, 0));
  w->put_buffer("crafted-dense", dense);

  // ID3v2 headers: footer flag, largest well-formed size, a top bit set.
  const Bytes id3s[] = {{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 0},
                        {'I', 'D', '3', 3, 0, 0x00, 0x7F, 0x7F, 0x7F, 0x7F},
                        {'I', 'D', '3', 3, 0, 0xEF, 0, 0, 0x02, 0x80},
                        {'I', 'D', '2', 3, 0, 0, 0, 0, 0, 1}};
  int i = 0;
  for (const Bytes &id3 : id3s) w->put("id3", "crafted-" + std::to_string(i++), id3);

  // Agreement checks: bit-rate index 15, reserved version, layer code 0.
  w->put("check_next", "crafted-br15", {0xFF, 0xFB, 0xF0, 0, 3, 0});
  w->put("check_next", "crafted-reserved", {0xFF, 0xEB, 0x90, 1, 3, 0});
  w->put("check_next", "crafted-layer0", {0xFF, 0xF9, 0x90, 0, 1, 0});
  w->put("check_next", "crafted-other-version", {0xFF, 0xF3, 0x90, 0, 3, 0});
  w->put("check_next", "crafted-raw",
         {0xFF, 0xFB, 0x90, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0x44, 0xAC, 0, 0});
}

Bytes read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes slice(const Bytes &bytes, size_t from, size_t count) {
  from = std::min(from, bytes.size());
  count = std::min(count, bytes.size() - from);
  return Bytes(bytes.begin() + long(from), bytes.begin() + long(from + count));
}

int run(int argc, char **argv) {
  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: %s OUT_DIR TARGET,TARGET,... [VECTORS_DIR]\n", argv[0]);
    return 2;
  }
  Writer writer{fs::path(argv[1]), argv[2]};
  std::vector<fs::path> vectors;
  if (argc == 4 && fs::is_directory(argv[3])) {
    for (const auto &entry : fs::directory_iterator(argv[3])) {
      if (entry.is_regular_file() && entry.path().filename() != "README.md") {
        vectors.push_back(entry.path());
      }
    }
  }
  std::sort(vectors.begin(), vectors.end());
  for (const fs::path &path : vectors) {
    const Bytes bytes = read_file(path);
    const std::string name = path.filename().string();
    writer.put_buffer(name + ".head", slice(bytes, 0, kHeadSlice));
    if (bytes.size() > kHeadSlice) {
      writer.put_buffer(name + ".middle", slice(bytes, bytes.size() / 2, kMiddleSlice));
      writer.put_buffer(
          name + ".tail",
          slice(bytes, bytes.size() - std::min(bytes.size(), kTailSlice), kTailSlice));
    }
  }
  crafted(&writer);
  printf("seeds from %zu vectors and crafted frames in %s\n", vectors.size(), argv[1]);
  return 0;
}

}  // namespace
}  // namespace mpaframe::fuzz

int main(int argc, char **argv) { return mpaframe::fuzz::run(argc, argv); }
