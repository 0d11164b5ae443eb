// Frame walking and junk search: the library against its peers and two limits
// (memchr, an ideal header-only walker), all in one run. After the Google
// Benchmark output a summary gives, per input, each walker's time as a ratio
// to the library's (above 1: slower than the library) and to the fastest
// peer's (below 1: faster than every peer).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "inputs.h"
#include "walkers.h"

namespace {

struct Entry {
  std::string input;
  std::string walker;
  bench::Walker walk;
};

// Only the body of the state loop is timed, so the input lookup before it, which may build a junk
// buffer on first use, stays out of the figures. count is overwritten on each iteration and ends
// as the result of one walk, not a sum.
void run_walk(benchmark::State &state, const Entry &entry) {
  const bench::Input *in = bench::input(entry.input);
  if (!in) {
    // A run skipped this way carries the error flag, and ReportRuns leaves it out of the ratios
    // table.
    state.SkipWithError("input not available");
    return;
  }
  uint64_t count = 0;
  for (auto _ : state) {
    count = entry.walk(in->data(), in->size());
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(in->size()));
  // ReportRuns looks this counter up by name, so both must change together.
  state.counters["count"] = static_cast<double>(count);
  // kIsRate divides by the elapsed time, so the total over all iterations is passed here, not the
  // count of one walk.
  state.counters["count/s"] =
      benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Remembers each run and prints the ratios table at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Splits the name that add() built: "walk/l3-cbr-1min/library/real_time" gives the key
  // "walk/l3-cbr-1min" and the walker "library". What follows the third slash is appended by the
  // benchmark library and is cut off.
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const size_t slash1 = name.find('/');
      const size_t slash2 = name.find('/', slash1 + 1);
      if (slash1 == std::string::npos || slash2 == std::string::npos) continue;
      Result r;
      // The adjusted time is per iteration in the run's own unit; the multiplier is units per
      // second, so 2.5 ms / 1000 gives 0.0025 s.
      r.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto count = run.counters.find("count");
      r.count = count == run.counters.end() ? 0 : count->second.value;
      const std::string key = name.substr(0, slash2);
      std::string walker = name.substr(slash2 + 1);
      const size_t extra = walker.find('/');
      if (extra != std::string::npos) walker = walker.substr(0, extra);
      // Must come before the assignment below, which creates the key and would make this test
      // fail.
      if (!results_.count(key)) order_.push_back(key);
      results_[key][walker] = r;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\n%-32s %-9s %12s %14s %14s %9s %9s\n", "case/input", "walker", "ms/walk", "frames/s",
           "MB/s", "x library", "x fastest");
    for (const std::string &key : order_) {
      const auto &walkers = results_[key];
      // A command-line filter can leave the library out; its ratio column then prints 0.
      auto lib = walkers.find("library");
      // The fastest peer: the limits (ideal, memchr) and the stream reader
      // are no peers.
      double fastest = 0;
      // Here 0 means no peer seen yet. If none ran it stays 0, and the last column prints 0
      // instead of dividing by it.
      for (const auto &w : walkers)
        if (w.first != "library" && w.first != "reader" && w.first != "ideal" &&
            w.first != "memchr" && (fastest == 0 || w.second.seconds < fastest))
          fastest = w.second.seconds;
      for (const auto &w : walkers) {
        const Result &r = w.second;
        const double ratio = lib == walkers.end() ? 0 : r.seconds / lib->second.seconds;
        const double bytes = bytes_of(key);
        printf("%-32s %-9s %12.3f %14.0f %14.1f %9.2f %9.2f\n", key.c_str(), w.first.c_str(),
               r.seconds * 1e3, r.count / r.seconds, bytes / r.seconds / 1e6, ratio,
               fastest > 0 ? r.seconds / fastest : 0);
      }
    }
  }

 private:
  struct Result {
    double seconds = 0;
    double count = 0;
  };
  static double bytes_of(const std::string &key) {
    // Drops the family: "walk/l3-cbr-1min" looks up "l3-cbr-1min".
    const bench::Input *in = bench::input(key.substr(key.find('/') + 1));
    return in ? static_cast<double>(in->size()) : 0;
  }
  // Keys in the order they first ran, since the map below sorts by name.
  std::vector<std::string> order_;
  std::map<std::string, std::map<std::string, Result>> results_;
};

std::vector<Entry> &entries() {
  static std::vector<Entry> list;
  return list;
}

void add(const std::string &family, const std::string &input, const std::string &walker,
         bench::Walker walk) {
  entries().push_back({input, walker, walk});
  // The lambda captures its own copy, because a later push_back may reallocate the list and would
  // leave a reference dangling.
  const Entry entry = entries().back();
  benchmark::RegisterBenchmark((family + "/" + input + "/" + walker).c_str(),
                               [entry](benchmark::State &s) { run_walk(s, entry); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.3)
      ->UseRealTime();
}

void add_peers(const std::string &family, const std::string &input) {
  // The peer table ends at the entry whose name is null.
  for (const bench::WalkerInfo *p = bench::kPeers; p->name; ++p)
    add(family, input, p->name, p->walk);
  add(family, input, "memchr", bench::walk_memchr);
}

}  // namespace

int main(int argc, char **argv) {
  // Walking streams: the host loop.
  for (const std::string &name : bench::stream_names()) {
    add("walk", name, "library", bench::walk_library);
    add("walk", name, "reader", bench::walk_reader);
    add("walk", name, "ideal", bench::walk_ideal);
    add_peers("walk", name);
  }
  // First-frame search through junk, and the adversarial buffers.
  for (const std::string &name : bench::junk_names()) {
    // rfind with position 0 is a prefix test: "noff-4MiB" goes to search, "dense-1MiB" to
    // adversarial.
    const std::string family =
        name.rfind("random", 0) == 0 || name.rfind("noff", 0) == 0 ? "search" : "adversarial";
    // Junk inputs use search_library under the same label "library", which Finalize needs for its
    // ratios.
    add(family, name, "library", bench::search_library);
    add(family, name, "reader", bench::walk_reader);
    add_peers(family, name);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Make the streams before anything is timed.
  bench::make_streams(bench::stream_names());
  // Loads each stream into the cache, so that run_walk's lookup finds it ready.
  for (const std::string &name : bench::stream_names()) bench::stream(name);
  bench::prepare_walkers();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
