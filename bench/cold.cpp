// Out-of-cache walks: each walker walks each input once per round, right
// after the caches were flushed by reading a buffer several times their size,
// so that every walk starts cold. The order of the walkers turns from round
// to round, so that none always runs at the same moment.
//   mpaframe_cold [ROUNDS] [INPUT...]   (default 7 rounds, the 60-minute streams)
// MPAFRAME_COLD_WALKERS narrows the walkers (space-separated names).
// Prints per input and walker the minimum, median and maximum time per frame
// and, against the fastest peer (by minimum): the ratio of the minima and the
// lowest and highest ratio of the two walks of one round.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "inputs.h"
#include "walkers.h"

namespace {

// Several times any last-level cache of the machines this runs on.
constexpr size_t kFlushBytes = size_t{256} << 20;

uint64_t flush_caches(std::vector<uint64_t> *flush) {
  uint64_t sum = 0;
  for (uint64_t &word : *flush) {
    word += 1;
    sum += word;
  }
  return sum;
}

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Walker {
  std::string name;
  bench::Walker walk;
  bool peer;
  std::vector<double> ns_per_frame;  // one a round
  uint64_t count = 0;
};

bool wanted(const std::string &name) {
  const char *list = getenv("MPAFRAME_COLD_WALKERS");
  if (!list || !*list) return true;
  const std::string padded = " " + std::string(list) + " ";
  return padded.find(" " + name + " ") != std::string::npos;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 7;
  std::vector<std::string> inputs;
  for (int i = 2; i < argc; ++i) inputs.push_back(argv[i]);
  if (inputs.empty()) inputs = {"l3-cbr-60min", "l3-vbr-60min", "l3-320-60min"};
  if (rounds < 1) {
    fprintf(stderr, "usage: %s [ROUNDS] [INPUT...]\n", argv[0]);
    return 2;
  }
  bench::prepare_walkers();
  std::vector<uint64_t> flush(kFlushBytes / sizeof(uint64_t), 1);
  uint64_t sink = 0;

  printf("%-14s %-9s %10s %9s %9s %9s %8s %15s\n", "input", "walker", "frames", "min ns/f",
         "med ns/f", "max ns/f", "x peer", "round spread");
  bench::make_streams(inputs);
  for (const std::string &name : inputs) {
    const bench::Input *in = bench::input(name);
    if (!in) {
      fprintf(stderr, "input %s not available\n", name.c_str());
      continue;
    }
    std::vector<Walker> walkers;
    if (wanted("library")) walkers.push_back({"library", bench::walk_library, false, {}});
    if (wanted("reader")) walkers.push_back({"reader", bench::walk_reader, false, {}});
    if (wanted("ideal")) walkers.push_back({"ideal", bench::walk_ideal, false, {}});
    if (wanted("memchr")) walkers.push_back({"memchr", bench::walk_memchr, false, {}});
    for (const bench::WalkerInfo *p = bench::kPeers; p->name; ++p)
      if (wanted(p->name)) walkers.push_back({p->name, p->walk, true, {}});
    for (int round = 0; round < rounds; ++round) {
      for (size_t k = 0; k < walkers.size(); ++k) {
        Walker &w = walkers[(k + static_cast<size_t>(round)) % walkers.size()];
        sink += flush_caches(&flush);
        const double start = now_seconds();
        w.count = w.walk(in->data(), in->size());
        const double seconds = now_seconds() - start;
        w.ns_per_frame.push_back(seconds * 1e9 / static_cast<double>(w.count ? w.count : 1));
      }
    }
    // The fastest peer by its best round.
    const Walker *fastest = nullptr;
    for (const Walker &w : walkers)
      if (w.peer && (!fastest || *std::min_element(w.ns_per_frame.begin(), w.ns_per_frame.end()) <
                                     *std::min_element(fastest->ns_per_frame.begin(),
                                                       fastest->ns_per_frame.end())))
        fastest = &w;
    for (const Walker &w : walkers) {
      const double lo = *std::min_element(w.ns_per_frame.begin(), w.ns_per_frame.end());
      const double hi = *std::max_element(w.ns_per_frame.begin(), w.ns_per_frame.end());
      char ratio[16] = "-", spread[32] = "-";
      if (fastest) {
        const double best =
            *std::min_element(fastest->ns_per_frame.begin(), fastest->ns_per_frame.end());
        double rlo = 1e30, rhi = 0;
        for (int r = 0; r < rounds; ++r) {
          const double q = w.ns_per_frame[static_cast<size_t>(r)] /
                           fastest->ns_per_frame[static_cast<size_t>(r)];
          rlo = std::min(rlo, q);
          rhi = std::max(rhi, q);
        }
        snprintf(ratio, sizeof ratio, "%.2f", lo / best);
        snprintf(spread, sizeof spread, "%.2f-%.2f", rlo, rhi);
      }
      printf("%-14s %-9s %10llu %9.1f %9.1f %9.1f %8s %15s\n", name.c_str(), w.name.c_str(),
             static_cast<unsigned long long>(w.count), lo, median(w.ns_per_frame), hi, ratio,
             spread);
    }
    if (fastest) printf("%-14s fastest peer: %s\n", name.c_str(), fastest->name.c_str());
    fflush(stdout);
  }
  return sink == 42 ? 1 : 0;
}
