// The events do not depend on how the input is chunked: every fixture and
// every shared test stream, fed in every chunk size from 1 to 64 bytes, a few
// larger ones and whole, with the seek index and without, gives the events
// of the whole-file run, and the events cover the input exactly once. Nor
// do they depend on what the reader's block held before, nor, but for the
// FRAME events, on MPAFS_FLAG_TOTALS_ONLY.
#include <gtest/gtest.h>
#include <string.h>

#include <random>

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

// A block that held anything gives the events of a fresh one: bytes of one
// value, and a reader of another stream left mid-walk with events queued.
TEST(Chunking, EventsDoNotDependOnWhatTheBlockHeld) {
  std::vector<std::string> paths;
  for (const std::string &name : streams_in(fixtures_dir()))
    paths.push_back(fixtures_dir() + "/" + name);
  if (have_vectors()) {
    for (const std::string &name : streams_in(vectors_dir()))
      paths.push_back(vectors_dir() + "/" + name);
  }
  const std::vector<uint8_t> other = read_file(fixtures_dir() + "/tag-apev2-id3v1.mp3");
  ASSERT_FALSE(other.empty());
  for (const std::string &path : paths) {
    const std::vector<uint8_t> bytes = read_file(path);
    const ReaderRun fresh = run_reader(bytes);
    for (const int fill : {0xA5, 0xFF}) {
      ReaderBlock block;
      memset(block.data(), fill, block.size());
      expect_same_events(fresh, run_reader_in(block, bytes, 1000, 0),
                         path + " fill " + std::to_string(fill));
      if (HasFatalFailure()) return;
    }
    // Another reader left in the block after its walk stopped with a chunk
    // of one byte in hand: its queue, carry and tail hold its bytes.
    ReaderBlock block;
    mpafs_reader *reader = nullptr;
    ASSERT_EQ(mpafs_reader_init(block.data(), block.size(), MPAFS_FLAG_INDEX, &reader), MPAFS_OK);
    mpafs_event event;
    size_t position = 0;
    while (position < other.size()) {
      const int32_t got = mpafs_reader_next(reader, &event);
      if (got == MPAFS_NEED_INPUT) mpafs_reader_input(reader, other.data() + position++, 1);
      if (got != MPAFS_EVENT && got != MPAFS_NEED_INPUT) break;
    }
    expect_same_events(fresh, run_reader_in(block, bytes, 417, 0), path + " after another");
    if (HasFatalFailure()) return;
  }
}

// Inputs damaged three ways from a fixture: every 300th byte inverted,
// random bytes put in after every seventh 1000 bytes, and cut short at an
// odd place.
std::vector<std::vector<uint8_t>> damaged(const std::vector<uint8_t> &bytes) {
  std::vector<std::vector<uint8_t>> out(3);
  out[0] = bytes;
  for (size_t i = 299; i < out[0].size(); i += 300) out[0][i] ^= 0xFF;
  std::mt19937 random(7);
  for (size_t i = 0; i < bytes.size(); i += 1000) {
    const size_t end = std::min(bytes.size(), i + 1000);
    out[1].insert(out[1].end(), bytes.begin() + static_cast<long>(i),
                  bytes.begin() + static_cast<long>(end));
    if (i % 7000 == 0) {
      for (uint32_t n = random() % 700; n > 0; --n)
        out[1].push_back(static_cast<uint8_t>(random()));
    }
  }
  out[2].assign(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() * 2 / 3 + 1));
  return out;
}

// Without FRAME events every other event comes as it does with them, the
// index's and the END totals among them, in any chunking.
void expect_totals_only_alike(const std::vector<uint8_t> &bytes, const std::string &what) {
  for (const uint32_t index : {0u, MPAFS_FLAG_INDEX}) {
    ReaderRun told = run_reader(bytes, 0, index);
    ASSERT_EQ(told.error, 0) << what;
    ReaderRun expected;
    for (const mpafs_event &e : told.events) {
      if (e.type != MPAFS_EVENT_FRAME) expected.events.push_back(e);
    }
    for (const size_t chunk : {size_t{1}, size_t{7}, size_t{100}, size_t{4096}, size_t{0}}) {
      expect_same_events(
          expected, run_reader(bytes, chunk, index | MPAFS_FLAG_TOTALS_ONLY),
          what + " flags " + std::to_string(index) + " chunk " + std::to_string(chunk));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(Chunking, TotalsOnlyGivesEveryEventButTheFrames) {
  for (const std::string &name : streams_in(fixtures_dir())) {
    const std::vector<uint8_t> bytes = read_file(fixtures_dir() + "/" + name);
    expect_totals_only_alike(bytes, name);
    if (HasFatalFailure()) return;
    int kind = 0;
    for (const std::vector<uint8_t> &bad : damaged(bytes)) {
      expect_totals_only_alike(bad, name + " damaged " + std::to_string(kind++));
      if (HasFatalFailure()) return;
    }
  }
  if (!have_vectors()) return;
  for (const std::string &name : streams_in(vectors_dir())) {
    expect_totals_only_alike(read_file(vectors_dir() + "/" + name), name);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
