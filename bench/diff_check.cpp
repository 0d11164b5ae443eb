// Differential check on the bench inputs: the library against the plain model
// (model/model.cpp), on every record field and every state
// field that the rules fix.
//   mpaframe_diff_check [ROUNDS] [VECTORS_DIR]
// Inputs: the bench streams and junk, the test vectors, and ROUNDS (default
// 2000000) synthetic buffers built from headers, tags, near-misses and noise
// at sizes 0 to 3000 and negative ones. Each synthetic buffer is placed right
// in front of (or right behind) an inaccessible page, so that a read outside
// it faults. Exits 1 at the first difference, printing the case.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compare.h"
#include "inputs.h"
#include "model.h"
#include "mpaframe.h"

namespace model = mpaframe::model;

namespace {

uint64_t g_seed = 0x5EED;
uint64_t rnd() {
  uint64_t z = (g_seed += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
uint32_t rnd_below(uint32_t n) { return static_cast<uint32_t>(rnd() % n); }

uint64_t g_cases = 0;
// Outcomes seen by compare_parse, to show that every path was taken.
uint64_t g_accepted = 0, g_xing = 0, g_vbri = 0, g_need_more = 0, g_nothing = 0;

void compare_parse(const uint8_t *buffer, int32_t size, const Mp3FrameInfo *ref) {
  ++g_cases;
  const Mp3FrameInfo got = mp3_parser_parse_frame_header(buffer, size, ref);
  const Mp3FrameInfo want = model::parse_frame_header(buffer, size, ref);
  model::expect_same_record(got, want, size,
                            ref ? "parse with reference" : "parse without reference");
  if (got.need_more_data) {
    ++g_need_more;
  } else if (got.frame_offset == size) {
    ++g_nothing;
  } else {
    ++g_accepted;
    g_xing += static_cast<uint64_t>(got.has_xing);
    g_vbri += static_cast<uint64_t>(got.has_vbri);
  }
}

// Steps both stream parsers with the same call and compares the whole state.
void step_both(Mp3ParserState *lib, Mp3ParserState *ref, const uint8_t *buffer, int32_t size) {
  ++g_cases;
  Mp3ParserFrame(lib, buffer, size);
  model::parser_frame(ref, buffer, size);
  model::expect_same_state(*lib, *ref, size, "Mp3ParserFrame");
}

// A reference record: mostly a real frame's, sometimes with fields that no
// search returns, and garbage where only version, layer and sample_rate count.
Mp3FrameInfo random_reference(const Mp3FrameInfo *from) {
  Mp3FrameInfo r;
  for (size_t i = 0; i < sizeof r; ++i)
    reinterpret_cast<uint8_t *>(&r)[i] = static_cast<uint8_t>(rnd());
  static const int32_t kRates[] = {44100, 48000, 32000, 22050, 24000, 16000,
                                   11025, 12000, 8000,  99999, 0,     -1};
  if (from && rnd_below(4) != 0) {
    r.version = from->version;
    r.layer = from->layer;
    r.sample_rate = from->sample_rate;
  } else {
    r.version = static_cast<int32_t>(rnd_below(5)) - 1;
    r.layer = static_cast<int32_t>(rnd_below(6)) - 1;
    r.sample_rate = kRates[rnd_below(12)];
  }
  return r;
}

// ---- whole inputs: streams, junk, vectors ---------------------------------

void check_input(const uint8_t *data, int32_t size, const char *name) {
  const uint64_t before = g_cases;

  // The host loop, with the rest of the buffer each time, in lockstep.
  Mp3ParserState lib, ref;
  memset(&lib, 0xA5, sizeof lib);
  memcpy(&ref, &lib, sizeof ref);
  Mp3ParserFileHeader(&lib, data, size);
  model::parser_file_header(&ref);
  if (memcmp(&lib, &ref, sizeof lib) != 0) model::fail("Mp3ParserFileHeader", "states differ");
  int32_t pos = 0;
  Mp3FrameInfo first;
  bool have_first = false;
  while (pos < size) {
    step_both(&lib, &ref, data + pos, size - pos);
    if (!have_first && lib.frame_found) {
      first = lib.first_frame;
      have_first = true;
    }
    if (!lib.frame_found) break;  // nothing more, or more data needed at the end
    pos += lib.payload_offset + lib.payload_length;
  }
  // The same with chunks of random size, as a host reading a file piece by piece.
  Mp3ParserFileHeader(&lib, data, size);
  model::parser_file_header(&ref);
  pos = 0;
  while (pos < size) {
    const int32_t chunk_max = static_cast<int32_t>(rnd_below(3000));
    const int32_t chunk = chunk_max < size - pos ? chunk_max : size - pos;
    step_both(&lib, &ref, data + pos, chunk);
    if (lib.frame_found) {
      pos += lib.payload_offset + lib.payload_length;
    } else if (lib.payload_offset == 0 && chunk == size - pos) {
      break;  // needs more data than there is
    } else {
      pos += lib.payload_offset > 0 ? lib.payload_offset : static_cast<int32_t>(rnd_below(8)) + 1;
    }
  }
  // The stateless search at many offsets and sizes, with and without a reference.
  const int32_t probes = size < 20000 ? 2 * size + 200 : 20000;
  for (int32_t i = 0; i < probes; ++i) {
    const int32_t offset = size ? static_cast<int32_t>(rnd_below(static_cast<uint32_t>(size))) : 0;
    const int32_t left = size - offset;
    // The rest of the buffer now and then (a long scan on junk), else a piece.
    int32_t length =
        i < 8 || (left < 20000 && rnd_below(3) == 0) ? left : static_cast<int32_t>(rnd_below(2000));
    if (length > left) length = left;
    compare_parse(data + offset, length, nullptr);
    const Mp3FrameInfo r = random_reference(have_first ? &first : nullptr);
    compare_parse(data + offset, length, &r);
  }
  printf("  %-40s %9d bytes %9llu cases\n", name, size,
         static_cast<unsigned long long>(g_cases - before));
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  fclose(f);
  return bytes;
}

// ---- synthetic buffers ----------------------------------------------------

// A header: sometimes fully random, mostly with each field drawn from the
// values that matter (reserved version code, layer code 0, bit-rate index 0
// and 15, sampling-rate index 3 included).
void random_header(uint8_t *h) {
  h[0] = rnd_below(16) ? 0xFF : static_cast<uint8_t>(rnd());
  const uint8_t version =
      static_cast<uint8_t>(rnd_below(8) ? (rnd_below(3) ? 3 : rnd_below(4)) : rnd_below(4));
  const uint8_t layer = static_cast<uint8_t>(rnd_below(4));
  h[1] = static_cast<uint8_t>(0xE0 | (version << 3) | (layer << 1) | rnd_below(2));
  if (rnd_below(32) == 0) h[1] = static_cast<uint8_t>(rnd());
  h[2] = static_cast<uint8_t>(rnd());
  if (rnd_below(4)) h[2] = static_cast<uint8_t>((h[2] & 0xF3) | (rnd_below(3) << 2));  // real rate
  if (rnd_below(4)) h[2] = static_cast<uint8_t>((h[2] & 0x0F) | ((1 + rnd_below(14)) << 4));
  h[3] = static_cast<uint8_t>(rnd());
}

int32_t header_frame_length(const uint8_t *h) {
  Mp3FrameInfo none;
  memset(&none, 0, sizeof none);
  // A lone header followed by a copy of itself, searched with itself as the
  // reference, yields its length when it is acceptable.
  uint8_t two[4 + 200];
  memcpy(two, h, 4);
  memset(two + 4, 0, sizeof two - 4);
  Mp3FrameInfo self;
  memset(&self, 0, sizeof self);
  self.version = (0x16 >> (((h[1] >> 3) & 3) * 2)) & 3;
  self.layer = 4 - ((h[1] >> 1) & 3);
  self.sample_rate = sampling_rate[((h[2] >> 2) & 3) * 3 + (self.version & 3)];
  const Mp3FrameInfo r = model::parse_frame_header(two, sizeof two, &self);
  return r.frame_offset == 0 ? r.frame_length : 0;
}

void put_tag(uint8_t *at, int32_t room) {
  static const char *const kIds[] = {"Xing", "Info", "VBRI", "LAME", "Xinf"};
  if (room < 4) return;
  memcpy(at, kIds[rnd_below(5)], 4);
  for (int32_t i = 4; i < room && i < 130; ++i) at[i] = static_cast<uint8_t>(rnd());
  if (room > 7 && rnd_below(2)) at[7] = static_cast<uint8_t>(rnd_below(16));
}

// Fills buffer[0, size) with a random mix: noise, zeros, 0xFF runs, lone
// headers and chains of frames whose next header sits 0, 1 or 2 bytes off.
void synthesize(uint8_t *buffer, int32_t size) {
  int32_t p = 0;
  while (p < size) {
    const uint32_t kind = rnd_below(10);
    const int32_t left = size - p;
    if (kind < 2) {
      const int32_t n = static_cast<int32_t>(rnd_below(64)) + 1;
      for (int32_t i = 0; i < n && p < size; ++i) buffer[p++] = static_cast<uint8_t>(rnd());
    } else if (kind == 2) {
      const int32_t n = static_cast<int32_t>(rnd_below(16)) + 1;
      const uint8_t fill = rnd_below(2) ? 0xFF : 0x00;
      for (int32_t i = 0; i < n && p < size; ++i) buffer[p++] = fill;
    } else {
      uint8_t h[4];
      random_header(h);
      const int32_t frames = static_cast<int32_t>(rnd_below(4)) + 1;
      for (int32_t f = 0; f < frames && p < size; ++f) {
        for (int32_t i = 0; i < 4 && p + i < size; ++i) buffer[p + i] = h[i];
        int32_t length = header_frame_length(h);
        if (length == 0) length = static_cast<int32_t>(rnd_below(200)) + 4;
        for (int32_t i = 4; i < length && p + i < size; ++i)
          buffer[p + i] = rnd_below(8) ? static_cast<uint8_t>(rnd()) : 0;
        // The tag area behind the side information: 13, 21 or 36 bytes on.
        if (rnd_below(3) == 0) {
          static const int32_t kTagAt[] = {13, 21, 36};
          const int32_t t = kTagAt[rnd_below(3)];
          if (t < left) put_tag(buffer + p + t, size - p - t);
        }
        const int32_t skew = rnd_below(3) ? 0 : static_cast<int32_t>(rnd_below(5)) - 2;
        p += length + skew > 1 ? length + skew : 1;
        if (rnd_below(4) == 0) {
          // the next header changes a field now and then
          const uint8_t keep[4] = {h[0], h[1], h[2], h[3]};
          random_header(h);
          if (rnd_below(2)) {
            h[0] = keep[0];
            h[1] = keep[1];
          }
        }
      }
    }
  }
}

// A region of memory with an inaccessible page on each side.
struct Guarded {
  uint8_t *start = nullptr;  // first usable byte
  size_t usable = 0;
  explicit Guarded(size_t bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usable = (bytes + page - 1) / page * page;
    uint8_t *base = static_cast<uint8_t *>(mmap(nullptr, usable + 2 * page, PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base == MAP_FAILED) abort();
    mprotect(base, page, PROT_NONE);
    mprotect(base + page + usable, page, PROT_NONE);
    start = base + page;
  }
  // Where a buffer of n bytes ends at the upper guard, or begins at the lower.
  uint8_t *at_end(size_t n) const { return start + usable - n; }
  uint8_t *at_start() const { return start; }
};

void check_synthetic(uint64_t rounds) {
  const uint64_t before = g_cases;
  Guarded guarded(4096);
  std::vector<uint8_t> scratch(4096);
  Mp3ParserState lib, ref;
  Mp3ParserFileHeader(&lib, nullptr, 0);
  memset(&lib, 0, sizeof lib);
  Mp3ParserFileHeader(&lib, nullptr, 0);
  memcpy(&ref, &lib, sizeof ref);
  for (uint64_t round = 0; round < rounds; ++round) {
    int32_t size;
    const uint32_t pick = rnd_below(16);
    if (pick == 0) {
      size = static_cast<int32_t>(rnd_below(4));  // 0 to 3
    } else if (pick == 1) {
      size = static_cast<int32_t>(rnd_below(200));
    } else {
      size = static_cast<int32_t>(rnd_below(3000));
    }
    synthesize(scratch.data(), size);
    uint8_t *buffer = (round & 1) ? guarded.at_end(static_cast<size_t>(size)) : guarded.at_start();
    memcpy(buffer, scratch.data(), static_cast<size_t>(size));

    compare_parse(buffer, size, nullptr);
    const Mp3FrameInfo found = model::parse_frame_header(buffer, size, nullptr);
    Mp3FrameInfo r = random_reference(found.frame_offset < size ? &found : nullptr);
    compare_parse(buffer, size, &r);
    if (rnd_below(64) == 0) {
      // Negative sizes read nothing: an inaccessible pointer shows it.
      const int32_t negative = -static_cast<int32_t>(rnd_below(1u << 31) & 0x7FFFFFFF) - 1;
      compare_parse(guarded.at_end(0), negative, nullptr);
      compare_parse(guarded.at_end(0), negative, &r);
      compare_parse(guarded.at_end(0), negative < -3 ? negative : -1, nullptr);
    }

    // The stream parsers, in lockstep over a sequence of such buffers; now
    // and then restarted, or with a state no library call would leave.
    const uint32_t what = rnd_below(64);
    if (what == 0) {
      Mp3ParserFileHeader(&lib, buffer, size);
      model::parser_file_header(&ref);
    } else if (what == 1) {
      lib.frame_count = static_cast<int32_t>(rnd());
      lib.first_frame = random_reference(nullptr);
      // The comparison holds the reserved fields to 0, as every search leaves them.
      lib.first_frame.reserved_a = 0;
      lib.first_frame.reserved_b = 0;
      lib.constant_bit_rate = static_cast<int32_t>(rnd_below(2));
      memcpy(&ref, &lib, sizeof ref);
    }
    step_both(&lib, &ref, buffer, size);
    if (lib.frame_found && rnd_below(2)) {
      const int32_t next = lib.payload_offset + lib.payload_length;
      if (next >= 0 && next <= size) step_both(&lib, &ref, buffer + next, size - next);
    }
  }
  printf("  %-40s %9llu rounds %9llu cases\n", "synthetic buffers",
         static_cast<unsigned long long>(rounds),
         static_cast<unsigned long long>(g_cases - before));
}

void check_tables_and_next_header() {
  const uint64_t before = g_cases;
  static const int32_t kVersions[] = {-1, 0, 1, 2, 3};
  static const int32_t kLayers[] = {0, 1, 2, 3, 4};
  static const int32_t kRates[] = {44100, 48000, 32000, 22050, 24000, 16000,
                                   11025, 12000, 8000,  99999, 0};
  uint8_t h[3];
  for (int b0 : {0xFF, 0xFE}) {
    h[0] = static_cast<uint8_t>(b0);
    for (int b1 = 0; b1 < 256; ++b1) {
      h[1] = static_cast<uint8_t>(b1);
      for (int b2 = 0; b2 < 256; b2 += 1) {
        h[2] = static_cast<uint8_t>(b2);
        for (int32_t v : kVersions)
          for (int32_t l : kLayers)
            for (int32_t r : kRates) {
              ++g_cases;
              if (mp3_check_next_frame_header(h, v, l, r) !=
                  model::check_next_frame_header(h, v, l, r)) {
                fprintf(stderr,
                        "DIFFERENCE in mp3_check_next_frame_header %02X %02X %02X %d %d %d\n", h[0],
                        h[1], h[2], v, l, r);
                exit(1);
              }
            }
      }
    }
  }
  printf("  %-40s %9s       %9llu cases\n", "mp3_check_next_frame_header", "",
         static_cast<unsigned long long>(g_cases - before));
}

}  // namespace

int main(int argc, char **argv) {
  const uint64_t rounds = argc > 1 ? strtoull(argv[1], nullptr, 10) : 2000000;
  const std::string vectors = argc > 2 ? argv[2] : MPAFRAME_VECTORS_DIR;
  printf("library against the model:\n");
  check_tables_and_next_header();

  if (DIR *dir = opendir(vectors.c_str())) {
    std::vector<std::string> names;
    while (dirent *e = readdir(dir))
      if (e->d_name[0] != '.' && strcmp(e->d_name, "README.md") != 0) names.push_back(e->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
      const std::vector<uint8_t> bytes = read_file(vectors + "/" + name);
      Guarded guarded(bytes.size());
      uint8_t *at = guarded.at_end(bytes.size());
      memcpy(at, bytes.data(), bytes.size());
      check_input(at, static_cast<int32_t>(bytes.size()), name.c_str());
    }
  } else {
    fprintf(stderr, "no vectors at %s\n", vectors.c_str());
  }
  for (const std::string &name : bench::stream_names()) {
    if (name.find("60min") != std::string::npos) continue;
    if (const bench::Input *in = bench::stream(name))
      check_input(in->data(), static_cast<int32_t>(in->size()), name.c_str());
  }
  for (const char *name : {"random-4MiB", "noff-4MiB", "dense-1MiB", "scattered-4MiB", "ffrun-1MiB",
                           "offbyone-1MiB"}) {
    const bench::Input *in = bench::junk(name);
    check_input(in->data(), static_cast<int32_t>(in->size()), name);
  }
  check_synthetic(rounds);
  printf("searches: %llu accepted (%llu Xing/Info, %llu VBRI), %llu more data, %llu nothing\n",
         static_cast<unsigned long long>(g_accepted), static_cast<unsigned long long>(g_xing),
         static_cast<unsigned long long>(g_vbri), static_cast<unsigned long long>(g_need_more),
         static_cast<unsigned long long>(g_nothing));
  printf("no difference in %llu cases\n", static_cast<unsigned long long>(g_cases));
  return 0;
}
