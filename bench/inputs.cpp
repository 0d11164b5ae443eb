#include "inputs.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>

#include "mpaframe.h"

namespace bench {
namespace {

constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;
constexpr double kPi = 3.14159265358979323846;

uint64_t splitmix(uint64_t *state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The test signal, in 10-second scenes that repeat: noise, a sweep from 20 Hz
// to 16 kHz, a chord of tones, and the three mixed. It keeps the encoders
// busy across the bit-rate range in VBR mode.
class Signal {
 public:
  void next(int16_t *frame) {
    const int64_t scene_length = 10LL * kSampleRate;
    const int scene = static_cast<int>((n_ / scene_length) % 4);
    const double t = static_cast<double>(n_ % scene_length) / kSampleRate;
    double left = 0, right = 0;
    const double noise_l = (static_cast<double>(splitmix(&seed_) >> 11) / 9007199254740992.0) - 0.5;
    const double noise_r = (static_cast<double>(splitmix(&seed_) >> 11) / 9007199254740992.0) - 0.5;
    // sweep: exponential from 20 Hz to 16 kHz over the scene
    const double k = log(16000.0 / 20.0) / 10.0;
    const double sweep = sin(2 * kPi * 20.0 * (exp(k * t) - 1.0) / k);
    const double chord = (sin(2 * kPi * 220.0 * t) + sin(2 * kPi * 277.18 * t) +
                          sin(2 * kPi * 329.63 * t) + sin(2 * kPi * 3520.0 * t)) /
                         4;
    switch (scene) {
      case 0:
        left = noise_l;
        right = noise_r;
        break;
      case 1:
        left = sweep;
        right = sweep * 0.8;
        break;
      case 2:
        left = chord;
        right = chord * 0.5 + noise_r * 0.05;
        break;
      default:
        left = (noise_l + sweep + chord) / 3;
        right = (noise_r + chord) / 2;
        break;
    }
    frame[0] = static_cast<int16_t>(left * 20000);
    frame[1] = static_cast<int16_t>(right * 20000);
    ++n_;
  }

 private:
  int64_t n_ = 0;
  uint64_t seed_ = 12345;
};

struct Encode {
  const char *name;
  int minutes;
  const char *command;  // %s: output file
};

// lame reads raw 16-bit little-endian stereo PCM from stdin.
const Encode kEncodes[] = {
    {"l3-cbr-1min", 1,
     "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 - '%s'"},
    {"l3-cbr-60min", 60,
     "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -b 128 - '%s'"},
    {"l3-vbr-1min", 1,
     "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -V 2 - '%s'"},
    {"l3-vbr-60min", 60,
     "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j -V 2 - '%s'"},
    {"l2-1min", 1, "twolame --quiet -r -s 44100 -N 2 -b 192 -d - '%s'"},
    // The smallest frames (72 bytes) and the largest unpadded Layer III ones (960).
    {"l3-8k-1min", 1,
     "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m m --resample 8 -b 8 - "
     "'%s'"},
    {"l3-320-1min", 1,
     "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j --resample 48 -b 320 - "
     "'%s'"},
    {"l3-320-60min", 60,
     "lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian -m j --resample 48 -b 320 - "
     "'%s'"},
};

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

bool read_file(const std::string &path, std::vector<uint8_t> *bytes) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  fseek(f, 0, SEEK_END);
  const long size = ftell(f);
  fseek(f, 0, SEEK_SET);
  bytes->assign(static_cast<size_t>(size) + kTailPadding, 0);
  const bool ok =
      fread(bytes->data(), 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  fclose(f);
  return ok;
}

// Runs the missing encodes of the streams named at once, feeding them the
// same signal in step, so that they use as many cores as there are encodes.
// Each stream is the signal from its start, so it comes out the same made
// alone or with others.
void encode_missing(const std::vector<std::string> &names) {
  const std::string dir = data_dir();
  mkdir(dir.c_str(), 0755);
  struct Job {
    const Encode *encode;
    std::string path;
    FILE *pipe;
    int64_t frames_left;
  };
  std::vector<Job> jobs;
  for (const Encode &e : kEncodes) {
    const std::string path = dir + "/" + e.name + ".mp3";
    if (std::find(names.begin(), names.end(), e.name) == names.end() || file_exists(path)) continue;
    char command[512];
    snprintf(command, sizeof command, e.command, (path + ".tmp").c_str());
    FILE *pipe = popen(command, "w");
    if (!pipe) continue;
    fprintf(stderr, "bench: encoding %s (%d min)\n", e.name, e.minutes);
    jobs.push_back({&e, path, pipe, int64_t{e.minutes} * 60 * kSampleRate});
  }
  if (jobs.empty()) return;
  Signal signal;
  std::vector<int16_t> chunk;
  constexpr int kChunkFrames = 4096;
  bool any = true;
  while (any) {
    chunk.resize(kChunkFrames * kChannels);
    for (int i = 0; i < kChunkFrames; ++i) signal.next(&chunk[static_cast<size_t>(i) * kChannels]);
    any = false;
    for (Job &job : jobs) {
      if (job.frames_left <= 0) continue;
      const int64_t n = job.frames_left < kChunkFrames ? job.frames_left : kChunkFrames;
      fwrite(chunk.data(), sizeof(int16_t) * kChannels, static_cast<size_t>(n), job.pipe);
      job.frames_left -= n;
      if (job.frames_left <= 0) {
        const int status = pclose(job.pipe);
        const std::string tmp = job.path + ".tmp";
        if (status == 0) {
          rename(tmp.c_str(), job.path.c_str());
        } else {
          fprintf(stderr, "bench: encoder for %s failed\n", job.encode->name);
          remove(tmp.c_str());
        }
      } else {
        any = true;
      }
    }
  }
}

void fill_random(std::vector<uint8_t> *bytes, size_t size, uint64_t seed) {
  bytes->assign(size + kTailPadding, 0);
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t r = splitmix(&seed);
    memcpy(bytes->data() + i, &r, size - i < 8 ? size - i : 8);
  }
}

void repeat(std::vector<uint8_t> *bytes, size_t size, const std::vector<uint8_t> &unit) {
  bytes->assign(size + kTailPadding, 0);
  for (size_t i = 0; i < size; ++i) (*bytes)[i] = unit[i % unit.size()];
}

// Acceptable headers (a layer, a bit rate neither free nor bad, a sampling
// rate not reserved) 8 to 88 bytes apart over noise. No byte but a header's
// first is 0xFF, and no header begins within a byte of where an earlier one's
// frame ends, so no candidate is confirmed and each is refused only after the
// whole of its test: header, tag area (Layer III), follower.
void scatter_headers(std::vector<uint8_t> *bytes, size_t size, uint64_t seed) {
  bytes->assign(size + kTailPadding, 0);
  for (size_t i = 0; i < size; ++i) (*bytes)[i] = static_cast<uint8_t>(splitmix(&seed) % 255);
  std::vector<bool> blocked(size + 2, false);
  size_t p = 0;
  while (p + 4 <= size) {
    if (blocked[p]) {
      ++p;
      continue;
    }
    const uint64_t r = splitmix(&seed);
    const int version_code = static_cast<int>(r & 3);
    const int layer_code = 1 + static_cast<int>((r >> 2) % 3);
    const int bit_rate_index = 1 + static_cast<int>((r >> 8) % 14);
    const int rate_index = static_cast<int>((r >> 16) % 3);
    const int padding = static_cast<int>((r >> 20) & 1);
    // b1 0xFF (MPEG-1 Layer I without CRC) would be a sync of its own.
    const uint8_t b1 =
        static_cast<uint8_t>(0xE0 | (version_code << 3) | (layer_code << 1) |
                             (version_code == 3 && layer_code == 3 ? 0 : (r >> 21) & 1));
    const uint8_t b2 = static_cast<uint8_t>((bit_rate_index << 4) | (rate_index << 2) |
                                            (padding << 1) | ((r >> 22) & 1));
    const uint8_t b3 = static_cast<uint8_t>((r >> 24) % 255);
    const int version = version_code == 3 ? 0 : version_code == 0 ? 2 : 1;
    const int layer = 4 - layer_code;
    const int column = version == 0 ? layer - 1 : layer + 2;
    const int bit_rate = mp3_bit_rate[bit_rate_index * 6 + column];
    const int rate = sampling_rate[rate_index * 3 + version];
    const int samples = sample_per_frame[(layer - 1) * 3 + version];
    const size_t length =
        static_cast<size_t>(layer == 1 ? ((bit_rate * 12000) / rate + padding) * 4
                                       : ((samples / 8) * bit_rate * 1000) / rate + padding);
    const uint8_t header[4] = {0xFF, b1, b2, b3};
    memcpy(bytes->data() + p, header, 4);
    for (size_t n = p + length - 1; n <= p + length + 1 && n < blocked.size(); ++n)
      blocked[n] = true;
    p += 8 + (splitmix(&seed) % 81);
  }
}

std::unique_ptr<Input> make_junk(const std::string &name) {
  auto in = std::make_unique<Input>();
  in->name = name;
  const size_t mib = 1u << 20;
  const size_t size = name.find("64MiB") != std::string::npos   ? 64 * mib
                      : name.find("16MiB") != std::string::npos ? 16 * mib
                      : name.find("4MiB") != std::string::npos  ? 4 * mib
                                                                : 1 * mib;
  if (name.rfind("random-", 0) == 0 || name.rfind("noff-", 0) == 0) {
    fill_random(&in->bytes, size, 0xC0FFEE);
    if (name.rfind("noff-", 0) == 0) {
      for (size_t i = 0; i < size; ++i)
        if (in->bytes[i] == 0xFF) in->bytes[i] = 0xFE;
    }
  } else if (name.rfind("dense-", 0) == 0) {
    // FF FB 40 C0: MPEG-1 Layer III, 56 kbit/s, 44100 Hz, single channel:
    // 182 bytes, so one frame on (182 = 2 mod 4) lies on "40", between
    // "FB" and "C0", and no sync is within a byte of it.
    repeat(&in->bytes, size, {0xFF, 0xFB, 0x40, 0xC0});
  } else if (name.rfind("scattered-", 0) == 0) {
    scatter_headers(&in->bytes, size, 0x5CA77E2);
  } else if (name.rfind("ffrun-", 0) == 0) {
    repeat(&in->bytes, size, {0xFF});
  } else if (name.rfind("offbyone-", 0) == 0) {
    // FF FD 30 C0: MPEG-1 Layer II 56 kbit/s 44100 Hz, 182 bytes; then at 183
    // FF FD 34 C0: the same at 48000 Hz, 168 bytes; then the first again at
    // 183 + 169. Each follower is one byte late and disagrees in sampling rate.
    std::vector<uint8_t> unit(183 + 169, 0);
    const uint8_t h44[] = {0xFF, 0xFD, 0x30, 0xC0};
    const uint8_t h48[] = {0xFF, 0xFD, 0x34, 0xC0};
    memcpy(unit.data(), h44, 4);
    memcpy(unit.data() + 183, h48, 4);
    repeat(&in->bytes, size, unit);
  } else {
    return nullptr;
  }
  return in;
}

std::map<std::string, std::unique_ptr<Input>> &cache() {
  static std::map<std::string, std::unique_ptr<Input>> inputs;
  return inputs;
}

}  // namespace

std::string data_dir() {
  const char *env = getenv("MPAFRAME_BENCH_DATA");
  if (env && *env) return env;
  return MPAFRAME_BENCH_DATA_DEFAULT;
}

std::vector<std::string> stream_names() {
  std::vector<std::string> names;
  for (const Encode &e : kEncodes) names.push_back(e.name);
  names.push_back("l3-cbr-1min-flipped");
  names.push_back("l3-cbr-1min-junk64k");
  return names;
}

std::vector<std::string> junk_names() {
  return {"random-4MiB", "random-64MiB",  "noff-4MiB",      "noff-64MiB",
          "dense-1MiB",  "dense-16MiB",   "scattered-4MiB", "ffrun-1MiB",
          "ffrun-16MiB", "offbyone-1MiB", "offbyone-16MiB"};
}

namespace {

// Damaged copies of an encoded stream, named by a suffix:
//   -flipped: every 500th byte inverted, so that about one frame in a hundred
//     loses its header and the walk resyncs
//   -junk64k: 64 KiB of random bytes after every 100 frames
std::unique_ptr<Input> make_damaged(const std::string &name) {
  const size_t dash = name.rfind('-');
  const Input *base = dash == std::string::npos ? nullptr : stream(name.substr(0, dash));
  if (!base) return nullptr;
  const std::string kind = name.substr(dash + 1);
  auto in = std::make_unique<Input>();
  in->name = name;
  if (kind == "flipped") {
    in->bytes = base->bytes;
    for (size_t i = 499; i < base->size(); i += 500) in->bytes[i] ^= 0xFF;
    return in;
  }
  if (kind != "junk64k") return nullptr;
  // Frame boundaries from the clean stream, walked with the library.
  std::vector<uint8_t> junk;
  uint64_t seed = 0x64;
  fill_random(&junk, 64 * 1024, seed);
  junk.resize(64 * 1024);
  Mp3ParserState state;
  Mp3ParserFileHeader(&state, nullptr, 0);
  size_t pos = 0, copied = 0, frames = 0;
  while (pos < base->size()) {
    Mp3ParserFrame(&state, base->data() + pos, static_cast<int32_t>(base->size() - pos));
    if (!state.frame_found) break;
    pos += static_cast<size_t>(state.payload_offset + state.payload_length);
    if (++frames % 100 == 0 && pos <= base->size()) {
      in->bytes.insert(in->bytes.end(), base->data() + copied, base->data() + pos);
      in->bytes.insert(in->bytes.end(), junk.begin(), junk.end());
      copied = pos;
    }
  }
  in->bytes.insert(in->bytes.end(), base->data() + copied, base->data() + base->size());
  in->bytes.insert(in->bytes.end(), kTailPadding, 0);
  return in;
}

}  // namespace

namespace {

bool is_damaged(const std::string &name) {
  return name.size() > 8 &&
         (name.find("-flipped") != std::string::npos || name.find("-junk64k") != std::string::npos);
}

}  // namespace

void make_streams(const std::vector<std::string> &names) {
  std::vector<std::string> encoded;
  for (const std::string &name : names) {
    encoded.push_back(is_damaged(name) ? name.substr(0, name.rfind('-')) : name);
  }
  encode_missing(encoded);
}

const Input *stream(const std::string &name) {
  auto &inputs = cache();
  auto it = inputs.find(name);
  if (it != inputs.end()) return it->second.get();
  if (is_damaged(name)) {
    auto damaged = make_damaged(name);
    if (!damaged) return nullptr;
    return (inputs[name] = std::move(damaged)).get();
  }
  const std::string path = data_dir() + "/" + name + ".mp3";
  if (!file_exists(path)) encode_missing({name});
  auto in = std::make_unique<Input>();
  in->name = name;
  if (!read_file(path, &in->bytes)) return nullptr;
  return (inputs[name] = std::move(in)).get();
}

const Input *junk(const std::string &name) {
  auto &inputs = cache();
  auto it = inputs.find(name);
  if (it != inputs.end()) return it->second.get();
  auto in = make_junk(name);
  if (!in) return nullptr;
  return (inputs[name] = std::move(in)).get();
}

const Input *input(const std::string &name) {
  const Input *in = junk(name);
  return in ? in : stream(name);
}

}  // namespace bench
