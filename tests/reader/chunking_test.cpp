// The events do not depend on how the input is chunked: every fixture and
// every shared test stream, fed in every chunk size from 1 to 64 bytes, a few
// larger ones and whole, with the seek index and without, gives the events
// of the whole-file run, and the events cover the input exactly once.
#include <gtest/gtest.h>

#include "reader_files.h"
#include "reader_run.h"

namespace mpaframe {
namespace test {
namespace {

void expect_same_events(const ReaderRun &expected, const ReaderRun &got, const std::string &what) {
  ASSERT_EQ(got.error, 0) << what;
  const size_t n = std::min(expected.events.size(), got.events.size());
  for (size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(same_event(expected.events[i], got.events[i]))
        << what << " event " << i << ": " << describe(expected.events[i]) << " vs "
        << describe(got.events[i]);
  }
  ASSERT_EQ(expected.events.size(), got.events.size()) << what;
}

// Every byte is in exactly one tag, frame, junk, truncated or trailing event,
// in order.
void expect_cover(const ReaderRun &run, size_t size, const std::string &what) {
  uint64_t at = 0;
  for (const mpafs_event &e : run.events) {
    const bool covers = e.type == MPAFS_EVENT_ID3V2 || e.type == MPAFS_EVENT_VBR_TAG ||
                        e.type == MPAFS_EVENT_FRAME || e.type == MPAFS_EVENT_JUNK ||
                        e.type == MPAFS_EVENT_TRUNCATED || e.type == MPAFS_EVENT_TRAILING_TAG;
    if (!covers) continue;
    ASSERT_EQ(e.offset, at) << what << ": " << describe(e);
    ASSERT_GT(e.length, 0u) << what << ": " << describe(e);
    at += e.length;
  }
  EXPECT_EQ(at, size) << what;
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back().type, MPAFS_EVENT_END) << what;
}

std::vector<size_t> chunk_sizes(size_t file_size) {
  std::vector<size_t> sizes;
  for (size_t s = 1; s <= 64; ++s) sizes.push_back(s);
  for (size_t s : {100, 417, 1000, 4096, 65536}) sizes.push_back(s);
  sizes.push_back(file_size);
  return sizes;
}

// With the seek index too: its values hold the check of frames' bytes,
// which the reader reads where the chunks and its carry buffer have them.
void check_file(const std::string &path) {
  const std::vector<uint8_t> bytes = read_file(path);
  ASSERT_FALSE(bytes.empty()) << path;
  for (const uint32_t flags : {0u, MPAFS_FLAG_INDEX}) {
    const std::string what = path + (flags != 0 ? " with the index" : "");
    const ReaderRun whole = run_reader(bytes, 0, flags);
    expect_cover(whole, bytes.size(), what);
    for (size_t chunk : chunk_sizes(bytes.size())) {
      expect_same_events(whole, run_reader(bytes, chunk, flags),
                         what + " chunk " + std::to_string(chunk));
    }
  }
}

TEST(Chunking, FixturesGiveTheSameEventsInEveryChunkSize) {
  const std::vector<std::string> names = streams_in(fixtures_dir());
  ASSERT_GT(names.size(), 40u) << fixtures_dir();
  for (const std::string &name : names) {
    check_file(fixtures_dir() + "/" + name);
    if (HasFatalFailure()) return;
  }
}

TEST(Chunking, SharedStreamsGiveTheSameEventsInEveryChunkSize) {
  if (!have_vectors()) GTEST_SKIP() << "no test streams at " << vectors_dir();
  for (const std::string &name : streams_in(vectors_dir())) {
    check_file(vectors_dir() + "/" + name);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
