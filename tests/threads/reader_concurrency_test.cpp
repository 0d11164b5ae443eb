// The stream reader from many threads at once: each thread has readers of
// its own, in blocks of its own, and all of them read the same read-only
// buffers (and, through the core, the same read-only tables). Every thread
// walks each buffer with the seek index on, in a chunk size of its own,
// asks for an exact seek in the pass, and seeks again from the saved index;
// everything must equal a single-threaded run. Built under ThreadSanitizer
// by the tsan stage, where any write the readers share is reported.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "adversarial.h"
#include "at_once.h"
#include "exact/reader_seek.h"
#include "mpaframe_stream.h"
#include "reader/reader_files.h"
#include "reader/reader_run.h"

namespace mpaframe::test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kThreads = 8;
constexpr int kRounds = 2;
// Chunk sizes the threads hand the input in (0: whole); the events do not
// depend on them.
constexpr size_t kChunks[] = {0, 1, 7, 417, 4096};

// Everything the reader says about one buffer.
struct Trace {
  ReaderRun events;
  FullPass pass;
  mpafs_seek in_pass{};
  SeekFromIndex from_index;
};

bool same_seek(const mpafs_seek &a, const mpafs_seek &b) {
  return a.sample == b.sample && a.offset == b.offset && a.discard_samples == b.discard_samples &&
         a.frame == b.frame && a.preroll_frames == b.preroll_frames && a.result == b.result;
}

bool operator==(const Trace &a, const Trace &b) {
  if (a.events.error != b.events.error || a.events.events.size() != b.events.events.size()) {
    return false;
  }
  for (size_t i = 0; i < a.events.events.size(); ++i) {
    if (!same_event(a.events.events[i], b.events.events[i])) return false;
  }
  return a.pass.result == b.pass.result && a.pass.entries == b.pass.entries &&
         a.pass.frame_offsets == b.pass.frame_offsets &&
         memcmp(&a.pass.info, &b.pass.info, sizeof a.pass.info) == 0 &&
         same_seek(a.in_pass, b.in_pass) && a.from_index.result == b.from_index.result &&
         same_seek(a.from_index.seek, b.from_index.seek) &&
         a.from_index.bytes_read == b.from_index.bytes_read;
}

Trace run(const Bytes &buffer, size_t chunk) {
  Trace trace;
  trace.events = run_reader(buffer, chunk, MPAFS_FLAG_INDEX);
  trace.pass = full_pass(buffer);
  // A target inside the stream where there is one, else sample 0 (answered
  // past the end).
  const uint64_t target = trace.pass.info.samples / 2;
  trace.in_pass = seek_in_pass(buffer, target);
  if (trace.pass.result == 0 && !trace.pass.entries.empty()) {
    trace.from_index = seek_from_index(buffer, trace.pass, target);
  }
  return trace;
}

class ReaderConcurrentUse : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name :
         {"l3-cbr-48000-stereo.mp3", "l2-twolame-48000.mp2", "l1-mpeg1-44100.mp1",
          "l3-vbr-xing-44100.mp3", "l3-vbri-44100.mp3", "tag-apev2-id3v1.mp3",
          "junk-front-between.mp3", "joined-44100-48000.mp3"}) {
      buffers_.push_back(read_file(fixtures_dir() + "/" + name));
      ASSERT_FALSE(buffers_.back().empty()) << "cannot read " << name;
    }
    for (const Pattern &pattern : patterns()) buffers_.push_back(fill(pattern, 16384));
    for (const Bytes &buffer : buffers_) expected_.push_back(run(buffer, 0));
  }

  std::vector<Bytes> buffers_;
  std::vector<Trace> expected_;
};

TEST_F(ReaderConcurrentUse, EveryThreadSeesTheSingleThreadedResults) {
  expect_same_at_once(kThreads, kRounds, expected_, [this](int thread, size_t buffer) {
    return run(buffers_[buffer], kChunks[size_t(thread) % (sizeof kChunks / sizeof kChunks[0])]);
  });
}

// The single-threaded run must have read frames, built an index and answered
// both seeks in the fixtures, or the comparison above would be between
// empty traces.
TEST_F(ReaderConcurrentUse, TheReferenceRunReadsFramesAndSeeks) {
  for (size_t i = 0; i < 8; i++) {
    const Trace &trace = expected_[i];
    EXPECT_EQ(trace.events.error, 0) << "buffer " << i;
    EXPECT_GT(of_type(trace.events, MPAFS_EVENT_FRAME).size(), 10u) << "buffer " << i;
    EXPECT_FALSE(trace.pass.entries.empty()) << "buffer " << i;
    EXPECT_EQ(trace.in_pass.result, 0) << "buffer " << i;
    EXPECT_EQ(trace.from_index.result, 0) << "buffer " << i;
    EXPECT_TRUE(same_seek(trace.in_pass, trace.from_index.seek)) << "buffer " << i;
  }
}

}  // namespace
}  // namespace mpaframe::test
