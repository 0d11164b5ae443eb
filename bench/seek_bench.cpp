// The cost of an exact seek from the seek index in a 10-hour VBR stream:
// the index is built in one pass, then seeks to random targets each set up a
// seek from the index and walk the frames from its entry to the answer, as
// the stream reader does. Prints the CPU time per seek (mean and worst), the
// bytes each read, and the index's size per second of audio.
//   mpaframe_seek_bench [SEEKS]       timed seeks, default 2000
//   mpaframe_seek_bench --once        one seek inside collected_seek, for
//     valgrind --tool=callgrind --toggle-collect=collected_seek
// The stream (lame -V 2 of a minute of noise and tones, 600 times over) is
// made on the first run in the bench data folder ($MPAFRAME_BENCH_DATA).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "inputs.h"
#include "mpaframe.h"
#include "seek_index.h"
#include "seek_tracker.h"

namespace {

using mpaframe::stream::FrameFacts;
using mpaframe::stream::SeekStream;
using mpaframe::stream::SeekTracker;

constexpr int kCopies = 600;  // of one minute: 10 hours

std::string stream_path() {
  const std::string dir = bench::data_dir();
  const std::string path = dir + "/l3-vbr-10h.mp3";
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  const std::string minute = dir + "/l3-vbr-1min-notag.mp3";
  const std::string make =
      "mkdir -p '" + dir + "' && sox -n -r 44100 -c 2 '" + dir +
      "/seek-source.wav' synth 60 pinknoise synth 60 sine mix 200-5000 tremolo 3 60 gain -6 && "
      "lame --quiet -t -V2 '" +
      dir + "/seek-source.wav' '" + minute + "' && rm -f '" + dir +
      "/seek-source.wav' && for i in $(seq " + std::to_string(kCopies) + "); do cat '" + minute +
      "'; done > '" + path + ".part' && mv '" + path + ".part' '" + path + "'";
  fprintf(stderr, "making %s\n", path.c_str());
  if (system(make.c_str()) != 0) return "";
  return path;
}

struct Mapped {
  const uint8_t *data = nullptr;
  size_t size = 0;
};

Mapped map_file(const std::string &path) {
  Mapped m;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return m;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    void *p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      m.data = static_cast<const uint8_t *>(p);
      m.size = size_t(st.st_size);
    }
  }
  close(fd);
  return m;
}

// Frame walker over the core's stream parser, from an offset on: the facts
// the tracker is fed, as the reader's walk gives them.
class Walk {
 public:
  Walk(const Mapped &m, uint64_t from) : m_(m), position_(from) {
    Mp3ParserFileHeader(&state_, nullptr, 0);
  }
  bool next(FrameFacts *facts) {
    if (position_ + 4 > m_.size) return false;
    const uint64_t left = m_.size - position_;
    const int32_t window = left > (1u << 20) ? (1 << 20) : int32_t(left);
    Mp3ParserFrame(&state_, m_.data + position_, window);
    if (!state_.frame_found) return false;
    const uint64_t offset = position_ + uint64_t(state_.payload_offset) - 4;
    const uint32_t length = uint32_t(state_.payload_length) + 4;
    const uint8_t *h = m_.data + offset;
    const int32_t version = state_.first_frame.version;
    const int32_t channels = (h[3] >> 6) == 3 ? 1 : 2;
    const uint32_t crc = (h[1] & 1) ? 0 : 2;
    const uint32_t overhead = 4 + crc + uint32_t(lay3_side_info_size[(2 - channels) * 3 + version]);
    const uint8_t *side = h + 4 + crc;
    *facts = FrameFacts{offset, count_++, length, length > overhead ? length - overhead : 0,
                        version == 0 ? (side[0] << 1 | side[1] >> 7) : side[0]};
    position_ = offset + length;
    return true;
  }
  const Mp3ParserState &state() const { return state_; }

 private:
  const Mapped &m_;
  uint64_t position_;
  uint64_t count_ = 0;
  Mp3ParserState state_;
};

struct Built {
  mpafs_index_info info{};
  std::vector<uint64_t> entries;
  SeekStream stream{};
};

Built build_index(const Mapped &m) {
  Built b;
  Walk walk(m, 0);
  FrameFacts facts;
  SeekTracker tracker;
  uint64_t frames = 0;
  while (walk.next(&facts)) {
    if (frames == 0) {
      const Mp3FrameInfo &first = walk.state().first_frame;
      b.stream =
          SeekStream{first.version, first.layer, first.sample_rate, first.samples_per_frame, 0, 0};
      tracker.start(b.stream, true, false, 0);
    }
    ++frames;
    if (tracker.on_frame(facts) & mpaframe::stream::kSeekPointReady) {
      mpafs_seek_point point;
      tracker.take_seek_point(&point);
      b.entries.push_back(point.entry);
    }
  }
  const uint64_t samples = frames * uint64_t(b.stream.samples_per_frame);
  if (tracker.on_segment_end(frames, samples) & mpaframe::stream::kSeekPointReady) {
    mpafs_seek_point point;
    tracker.take_seek_point(&point);
    b.entries.push_back(point.entry);
  }
  b.info = mpafs_index_info{m.size,
                            0,
                            frames,
                            samples,
                            b.entries.size(),
                            b.stream.version,
                            b.stream.layer,
                            b.stream.sample_rate,
                            b.stream.samples_per_frame,
                            tracker.frames_per_entry(),
                            0};
  return b;
}

struct SeekCost {
  mpafs_seek seek{};
  uint64_t bytes_read = 0;
};

}  // namespace

// One exact seek from the index: set up, then the walk from the entry's
// frame to the target's.
extern "C" __attribute__((noinline)) SeekCost collected_seek(const Built *b, const Mapped *m,
                                                             uint64_t target) {
  SeekCost cost;
  SeekTracker tracker;
  uint64_t read_from = 0;
  uint64_t first = 0;
  if (tracker.start_from_index(b->info, b->entries.data(), b->entries.size(), target, &read_from,
                               &first) != 0) {
    return cost;
  }
  Walk walk(*m, read_from);
  FrameFacts facts;
  while (walk.next(&facts)) {
    if (tracker.on_frame(facts) & mpaframe::stream::kSeekReady) {
      tracker.take_seek(&cost.seek);
      cost.bytes_read = facts.offset + facts.length - read_from;
      break;
    }
  }
  return cost;
}

int main(int argc, char **argv) {
  const bool once = argc > 1 && strcmp(argv[1], "--once") == 0;
  const int seeks = !once && argc > 1 ? atoi(argv[1]) : 2000;
  const std::string path = stream_path();
  const Mapped m = map_file(path);
  if (m.data == nullptr) {
    fprintf(stderr, "no stream (sox and lame make it)\n");
    return 2;
  }
  const Built b = build_index(m);
  const double seconds =
      double(b.info.audio_frames) * b.stream.samples_per_frame / double(b.stream.sample_rate);
  printf("stream: %s, %.0f MB, %.2f h, %llu frames\n", path.c_str(), double(m.size) / 1e6,
         seconds / 3600, static_cast<unsigned long long>(b.info.audio_frames));
  printf("index: %llu entries of %u frames, %zu bytes saved, %.2f bytes per second of audio\n",
         static_cast<unsigned long long>(b.info.entries), b.info.frames_per_entry,
         mpafs_index_saved_size(b.entries.size()), double(b.entries.size() * 8) / seconds);
  printf("tracker: %zu bytes, whatever the length\n", sizeof(SeekTracker));

  std::mt19937_64 random(42);
  if (once) {
    const SeekCost c = collected_seek(&b, &m, random() % b.info.samples);
    printf("seek: offset %llu, %llu bytes read\n", static_cast<unsigned long long>(c.seek.offset),
           static_cast<unsigned long long>(c.bytes_read));
    return c.seek.result == 0 ? 0 : 1;
  }
  double total = 0;
  double worst = 0;
  uint64_t most_bytes = 0;
  uint64_t all_bytes = 0;
  for (int i = 0; i < seeks; ++i) {
    const uint64_t target = random() % b.info.samples;
    timespec t0;
    timespec t1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    const SeekCost c = collected_seek(&b, &m, target);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    if (c.seek.result != 0 || c.bytes_read == 0) {
      fprintf(stderr, "seek to %llu failed\n", static_cast<unsigned long long>(target));
      return 1;
    }
    const double us = double(t1.tv_sec - t0.tv_sec) * 1e6 + double(t1.tv_nsec - t0.tv_nsec) / 1e3;
    total += us;
    if (us > worst) worst = us;
    if (c.bytes_read > most_bytes) most_bytes = c.bytes_read;
    all_bytes += c.bytes_read;
  }
  printf(
      "%d seeks: CPU %.1f us mean, %.1f us worst; bytes read %.0f mean, %llu most (limit %llu)\n",
      seeks, total / seeks, worst, double(all_bytes) / seeks,
      static_cast<unsigned long long>(most_bytes),
      static_cast<unsigned long long>(mpaframe::stream::kSeekReadLimit));
  return most_bytes <= mpaframe::stream::kSeekReadLimit ? 0 : 1;
}
