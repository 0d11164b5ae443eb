// The cost of an exact seek from the seek index in a 10-hour VBR stream:
// the stream reader builds the index in one pass, then seeks to random
// targets each set up a reader from the index (mpafs_reader_init_seek) and
// feed it from where it says until it answers. Prints the CPU time per seek
// (the mean of a run timed whole, and of a run timed seek by seek with its
// worst), the bytes each was handed, and the index's size per second of
// audio.
//   mpaframe_seek_bench [SEEKS]       timed seeks, default 2000
//   mpaframe_seek_bench --counted [N] N seeks (default 1) inside
//     collected_seek and nothing else timed, for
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
#include "mpaframe_stream.h"
#include "seek_index.h"
#include "seek_tracker.h"

namespace {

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

// A reader's block, 8-byte aligned.
struct Block {
  std::vector<uint64_t> words = std::vector<uint64_t>((mpafs_reader_size() + 7) / 8);
  void *data() { return words.data(); }
  size_t size() const { return words.size() * 8; }
};

constexpr size_t kChunk = 4096;  // what a host reads at a time

// Hands the reader the mapped input from offset on, chunk by chunk, and each
// event to on_event until it returns false or the reader is done. Returns the
// bytes handed in.
template <typename OnEvent>
uint64_t feed(mpafs_reader *reader, const Mapped &m, uint64_t offset, OnEvent on_event) {
  uint64_t position = offset;
  mpafs_event event;
  for (;;) {
    const int32_t got = mpafs_reader_next(reader, &event);
    if (got == MPAFS_EVENT) {
      if (!on_event(event)) break;
      continue;
    }
    if (got != MPAFS_NEED_INPUT) break;
    if (position >= m.size) {
      mpafs_reader_end_input(reader);
      continue;
    }
    const size_t take = m.size - position < kChunk ? size_t(m.size - position) : kChunk;
    mpafs_reader_input(reader, m.data + position, take);
    position += take;
  }
  return position - offset;
}

struct Built {
  mpafs_index_info info{};
  std::vector<uint64_t> entries;
};

// The full pass with MPAFS_FLAG_INDEX.
Built build_index(const Mapped &m) {
  Built b;
  Block block;
  mpafs_reader *reader = nullptr;
  mpafs_reader_init(block.data(), block.size(), MPAFS_FLAG_INDEX, &reader);
  feed(reader, m, 0, [&b](const mpafs_event &e) {
    if (e.type == MPAFS_EVENT_SEEK_POINT) b.entries.push_back(e.u.seek_point.entry);
    return true;
  });
  mpafs_reader_index_info(reader, &b.info);
  return b;
}

struct SeekCost {
  mpafs_seek seek{};
  uint64_t bytes_read = 0;
};

}  // namespace

// One exact seek from the index as a host makes it: a reader set up from the
// index, fed from where it says until it answers.
extern "C" __attribute__((noinline)) SeekCost collected_seek(const Built *b, const Mapped *m,
                                                             void *memory, size_t size,
                                                             uint64_t target) {
  SeekCost cost;
  mpafs_reader *reader = nullptr;
  uint64_t read_from = 0;
  if (mpafs_reader_init_seek(memory, size, &b->info, b->entries.data(), b->entries.size(), target,
                             &reader, &read_from) != 0) {
    return cost;
  }
  cost.seek.result = 1;  // no answer
  cost.bytes_read = feed(reader, *m, read_from, [&cost](const mpafs_event &e) {
    if (e.type != MPAFS_EVENT_SEEK) return true;
    cost.seek = e.u.seek;
    return false;
  });
  return cost;
}

int main(int argc, char **argv) {
  const bool counted = argc > 1 && strcmp(argv[1], "--counted") == 0;
  const int seeks = counted ? (argc > 2 ? atoi(argv[2]) : 1) : argc > 1 ? atoi(argv[1]) : 2000;
  const std::string path = stream_path();
  const Mapped m = map_file(path);
  if (m.data == nullptr) {
    fprintf(stderr, "no stream (sox and lame make it)\n");
    return 2;
  }
  const Built b = build_index(m);
  const double seconds =
      double(b.info.audio_frames) * b.info.samples_per_frame / double(b.info.sample_rate);
  printf("stream: %s, %.0f MB, %.2f h, %llu frames\n", path.c_str(), double(m.size) / 1e6,
         seconds / 3600, static_cast<unsigned long long>(b.info.audio_frames));
  printf("index: %llu entries of %u frames, %zu bytes saved, %.2f bytes per second of audio\n",
         static_cast<unsigned long long>(b.info.entries), b.info.frames_per_entry,
         mpafs_index_saved_size(b.entries.size()), double(b.entries.size() * 8) / seconds);
  printf("reader: %zu bytes, whatever the length (the seek tracker %zu of them)\n",
         mpafs_reader_size(), sizeof(mpaframe::stream::SeekTracker));
  Block block;

  std::mt19937_64 random(42);
  if (counted) {
    uint64_t bytes = 0;
    for (int i = 0; i < seeks; ++i) {
      const SeekCost c =
          collected_seek(&b, &m, block.data(), block.size(), random() % b.info.samples);
      if (c.seek.result != 0) return 1;
      bytes += c.bytes_read;
    }
    printf("%d seeks counted, %llu bytes handed in\n", seeks,
           static_cast<unsigned long long>(bytes));
    return 0;
  }
  // The mean from the seeks timed as one run: the clock's own cost (a system
  // call, most of a microsecond on some machines) then falls on the run, not
  // on each seek. The worst from a second run to other targets, each seek
  // timed alone with the clock's cost in it.
  uint64_t most_bytes = 0;
  uint64_t all_bytes = 0;
  bool failed = false;
  const auto one_seek = [&](uint64_t target) {
    const SeekCost c = collected_seek(&b, &m, block.data(), block.size(), target);
    if (c.seek.result != 0 || c.bytes_read == 0) {
      fprintf(stderr, "seek to %llu failed\n", static_cast<unsigned long long>(target));
      failed = true;
    }
    if (c.bytes_read > most_bytes) most_bytes = c.bytes_read;
    all_bytes += c.bytes_read;
  };
  const auto micros = [](const timespec &from, const timespec &to) {
    return double(to.tv_sec - from.tv_sec) * 1e6 + double(to.tv_nsec - from.tv_nsec) / 1e3;
  };
  timespec t0;
  timespec t1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
  for (int i = 0; i < seeks; ++i) one_seek(random() % b.info.samples);
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
  const double run_mean = micros(t0, t1) / seeks;
  double alone = 0;
  double worst = 0;
  double clock_cost = 0;
  for (int i = 0; i < seeks; ++i) {
    const uint64_t target = random() % b.info.samples;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    one_seek(target);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    const double us = micros(t0, t1);
    alone += us;
    if (us > worst) worst = us;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
    clock_cost += micros(t0, t1);
  }
  if (failed) return 1;
  printf(
      "%d seeks: CPU %.2f us mean; one at a time %.2f us mean, %.1f us worst (the clock's own "
      "%.2f us in each); bytes handed in %.0f mean, %llu most (in reads of %zu; limit %llu)\n",
      seeks, run_mean, alone / seeks, worst, clock_cost / seeks, double(all_bytes) / (2 * seeks),
      static_cast<unsigned long long>(most_bytes), kChunk,
      static_cast<unsigned long long>(mpaframe::stream::kSeekReadLimit));
  // Handed in whole reads: the limit, rounded up to one.
  return most_bytes <= mpaframe::stream::kSeekReadLimit + kChunk ? 0 : 1;
}
