// The rules a host loop had to get right, now the reader's: headers at every
// place against a chunk's edge, junk and tags longer than the carry buffer,
// frames longer than a chunk, short Layer III frames at the end, a last frame
// cut short, a partial header at the end, a lone frame, and tiny inputs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "mpaframe.h"
#include "reader_run.h"
#include "support/guarded_buffer.h"
#include "support/mpeg_bytes.h"

namespace mpaframe {
namespace test {
namespace {

const mpafs_end &end_of(const ReaderRun &run) { return run.events.back().u.end; }

std::vector<uint64_t> frame_offsets(const ReaderRun &run) {
  std::vector<uint64_t> out;
  for (const mpafs_event &e : of_type(run, MPAFS_EVENT_FRAME)) out.push_back(e.offset);
  return out;
}

std::vector<uint64_t> steps(uint64_t first, uint64_t step, size_t count) {
  std::vector<uint64_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(first + i * step);
  return out;
}

// MPEG-1 Layer II, 32 kbit/s, 48000 Hz: 96-byte frames behind 0 to 95 junk
// bytes, in chunks of 4096 and of 100: every header lies before, across and
// behind a chunk's edge somewhere.
TEST(ChunkEdges, HeaderAtEveryPlace) {
  const Header h = make_header(0, 2, 1, 1);
  for (size_t shift = 0; shift < 96; ++shift) {
    std::vector<uint8_t> bytes(shift, 0x00);
    append(&bytes, frames(h, 100));
    for (size_t chunk : {4096, 100}) {
      const ReaderRun run = run_reader(bytes, chunk);
      ASSERT_EQ(frame_offsets(run), steps(shift, 96, 100)) << shift << " chunk " << chunk;
      EXPECT_EQ(end_of(run).totals.junk_bytes, shift);
      EXPECT_EQ(end_of(run).totals.junk_ranges, shift > 0 ? 1u : 0u);
    }
  }
}

// Junk longer than the carry buffer, while looking for the first frame and
// while following a stream, with the header behind it at every place against
// the edges of 4096-byte chunks.
TEST(ChunkEdges, HeaderAfterJunkLongerThanTheCarry) {
  const Header h = make_header(0, 2, 1, 1);
  for (size_t before : {0, 5}) {
    for (size_t junk = 12000; junk < 12000 + 4100; junk += 13) {
      std::vector<uint8_t> bytes = frames(h, static_cast<int>(before));
      bytes.insert(bytes.end(), junk, 'j');
      append(&bytes, frames(h, 4));
      const ReaderRun run = run_reader(bytes, 4096);
      const std::vector<uint64_t> offsets = frame_offsets(run);
      ASSERT_EQ(offsets.size(), before + 4) << junk;
      ASSERT_EQ(offsets[before], before * 96 + junk) << junk;
      ASSERT_EQ(end_of(run).totals.junk_bytes, junk);
    }
  }
}

// A reader asked again after MPAFS_NEED_INPUT, before any new input, reads
// nothing of the chunk it gave back: here the chunk ends inside the CRC-
// covered bytes of a protected frame that follows plain ones, where the
// header and the two bytes behind it are in the chunk but the rest is not.
// The chunk is unmapped before the second ask; the frames are all found.
TEST(ChunkEdges, NothingReadOfAChunkGivenBack) {
  const Header plain = make_header(0, 3, 9, 0);  // 417 bytes, no CRC
  Header protected_header = plain;
  protected_header.protection_bit = 0;
  std::vector<uint8_t> bytes = frames(plain, 5);
  append(&bytes, frames(protected_header, 1));
  append(&bytes, frames(plain, 3));
  const size_t cut = 5 * 417 + 10;  // header, CRC word and 4 bytes of side information
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  mpafs_reader_init(block.data(), block.size(), MPAFS_FLAG_INDEX, &reader);
  ASSERT_NE(reader, nullptr);
  std::vector<uint64_t> offsets;
  mpafs_event event;
  auto drain = [&] {
    int32_t got;
    while ((got = mpafs_reader_next(reader, &event)) == MPAFS_EVENT) {
      if (event.type == MPAFS_EVENT_FRAME) offsets.push_back(event.offset);
    }
    return got;
  };
  {
    GuardedBuffer first(bytes.data(), cut);
    ASSERT_EQ(mpafs_reader_input(reader, first.data(), cut), 0);
    ASSERT_EQ(drain(), MPAFS_NEED_INPUT);
  }
  ASSERT_EQ(drain(), MPAFS_NEED_INPUT);
  GuardedBuffer rest(bytes.data() + cut, bytes.size() - cut);
  ASSERT_EQ(mpafs_reader_input(reader, rest.data(), bytes.size() - cut), 0);
  ASSERT_EQ(drain(), MPAFS_NEED_INPUT);
  ASSERT_EQ(mpafs_reader_end_input(reader), 0);
  ASSERT_EQ(drain(), MPAFS_DONE);
  EXPECT_EQ(offsets, steps(0, 417, 9));
}

// The longest frames (MPEG-2.5 Layer II 160 kbit/s at 8000 Hz, 2880 bytes)
// and a leading tag, junk and a picture-like tag longer than any chunk.
TEST(ChunkEdges, LongFramesJunkAndTags) {
  const Header longest = make_header(2, 2, 14, 2);
  ASSERT_EQ(frame_bytes(longest), 2880);
  for (size_t chunk : {1, 1000, 4096}) {
    const ReaderRun run = run_reader(frames(longest, 12), chunk);
    EXPECT_EQ(frame_offsets(run), steps(0, 2880, 12)) << chunk;
  }
  const Header l3 = make_header(0, 3, 9, 0);                          // 417 bytes
  std::vector<uint8_t> bytes = {'I', 'D', '3', 4, 0, 0, 0, 1, 0, 0};  // 2^14 bytes of tag
  bytes.resize(10 + 16384, 0xFF);  // sync-like bytes inside the tag are passed over
  append(&bytes, frames(l3, 20));
  bytes.insert(bytes.end(), 20000, 'j');
  append(&bytes, frames(l3, 20));
  const ReaderRun run = run_reader(bytes, 4096);
  EXPECT_EQ(end_of(run).id3v2_bytes, 16394u);
  const std::vector<uint64_t> offsets = frame_offsets(run);
  ASSERT_EQ(offsets.size(), 40u);
  EXPECT_EQ(offsets[0], 16394u);
  EXPECT_EQ(offsets[20], 16394u + 20 * 417 + 20000);
  EXPECT_EQ(end_of(run).totals.junk_bytes, 20000u);
  EXPECT_EQ(end_of(run).totals.junk_ranges, 1u);
}

// Frames shorter than the tag area the core asks for behind a Layer III
// header: the last ones are found at the end of the input all the same.
TEST(EndOfInput, ShortLastFramesAreAllFound) {
  const Header cases[] = {make_header(0, 3, 1, 1), make_header(1, 3, 1, 1), make_header(2, 3, 1, 2),
                          make_header(0, 2, 1, 1), make_header(0, 1, 1, 1)};
  for (const Header &h : cases) {
    for (int count : {2, 3, 7, 500}) {
      const ReaderRun run = run_reader(frames(h, count));
      const size_t length = static_cast<size_t>(frame_bytes(h));
      EXPECT_EQ(frame_offsets(run), steps(0, length, static_cast<size_t>(count)))
          << length << " x" << count;
      EXPECT_EQ(end_of(run).trailing_bytes, 0u);
      EXPECT_TRUE(of_type(run, MPAFS_EVENT_TRUNCATED).empty());
    }
  }
}

// The input ends inside the last frame: TRUNCATED with the bytes there, not
// counted as a frame.
TEST(EndOfInput, LastFrameCutShort) {
  const Header cases[] = {make_header(0, 3, 9, 0), make_header(1, 3, 8, 0),
                          make_header(0, 2, 10, 1), make_header(0, 1, 4, 0)};
  for (const Header &h : cases) {
    const std::vector<uint8_t> one = frame(h);
    for (size_t kept : std::vector<size_t>{4, 5, 100, one.size() / 2, one.size() - 1}) {
      std::vector<uint8_t> bytes = frames(h, 10);
      bytes.insert(bytes.end(), one.begin(), one.begin() + static_cast<long>(kept));
      const ReaderRun run = run_reader(bytes);
      const std::string what = std::to_string(one.size()) + " keeping " + std::to_string(kept);
      EXPECT_EQ(frame_offsets(run).size(), 10u) << what;
      const std::vector<mpafs_event> cut = of_type(run, MPAFS_EVENT_TRUNCATED);
      ASSERT_EQ(cut.size(), 1u) << what;
      EXPECT_EQ(cut[0].offset, 10 * one.size()) << what;
      EXPECT_EQ(cut[0].length, kept) << what;
      EXPECT_EQ(cut[0].u.truncated.header_length, one.size()) << what;
      EXPECT_EQ(end_of(run).frames, 10u) << what;
      EXPECT_EQ(end_of(run).trailing_bytes, 0u) << what;
    }
  }
}

// One to three bytes of a header at the very end are trailing junk.
TEST(EndOfInput, PartialHeaderIsTrailingJunk) {
  const Header h = make_header(0, 2, 1, 1);
  const std::vector<uint8_t> one = frame(h);
  for (size_t kept = 1; kept <= 3; ++kept) {
    std::vector<uint8_t> bytes = frames(h, 5);
    bytes.insert(bytes.end(), one.begin(), one.begin() + static_cast<long>(kept));
    const ReaderRun run = run_reader(bytes);
    EXPECT_EQ(frame_offsets(run).size(), 5u) << kept;
    EXPECT_TRUE(of_type(run, MPAFS_EVENT_TRUNCATED).empty()) << kept;
    const std::vector<mpafs_event> junk = of_type(run, MPAFS_EVENT_JUNK);
    ASSERT_EQ(junk.size(), 1u) << kept;
    EXPECT_EQ(junk[0].length, kept);
    EXPECT_EQ(junk[0].u.junk.trailing, 1u);
    EXPECT_EQ(junk[0].u.junk.kind, kept >= 2 ? MPAFS_JUNK_DAMAGED_FRAME : MPAFS_JUNK_UNKNOWN);
  }
}

// A first frame needs a header one frame on (or its VBR tag); the end of the
// input is none, and nothing stands in for the missing bytes of a header
// cut short there. Two whole frames are two frames.
TEST(EndOfInput, LoneFrameIsJunk) {
  const Header h = make_header(0, 2, 10, 0);  // 192 kbit/s, 44100 Hz
  const std::vector<uint8_t> one = frame(h);
  for (size_t kept = 0; kept <= 3; ++kept) {
    std::vector<uint8_t> bytes = one;
    bytes.insert(bytes.end(), one.begin(), one.begin() + static_cast<long>(kept));
    const ReaderRun run = run_reader(bytes);
    EXPECT_EQ(end_of(run).totals.audio_frames, 0u) << kept;
    EXPECT_EQ(end_of(run).totals.junk_bytes, bytes.size()) << kept;
  }
  EXPECT_EQ(end_of(run_reader(frames(h, 2))).totals.audio_frames, 2u);
}

TEST(EndOfInput, EmptyAndTinyInputs) {
  for (size_t size = 0; size < 12; ++size) {
    const std::vector<uint8_t> bytes(size, 0xFF);
    const ReaderRun run = run_reader(bytes);
    ASSERT_EQ(run.error, 0);
    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(end_of(run).totals.audio_frames, 0u) << size;
    EXPECT_EQ(end_of(run).input_bytes, size);
    EXPECT_EQ(end_of(run).totals.junk_bytes, size);
    EXPECT_EQ(end_of(run).segments, 0u);
  }
}

// The handshake: a block is refused, with the reason, for a header of
// another major version, of a newer minor version, or with another event
// size; a header of an older minor version of this major one is served.
TEST(Contract, VersionHandshake) {
  struct Case {
    uint32_t header_version;
    size_t event_size;
    int32_t result;
  };
  const uint32_t ours = MPAFS_VERSION_NUMBER;
  const Case cases[] = {
      {ours, sizeof(mpafs_event), MPAFS_OK},
      {MPAFS_VERSION_MAJOR * 10000, sizeof(mpafs_event), MPAFS_OK},
      {ours + 100, sizeof(mpafs_event), MPAFS_E_VERSION},
      {ours + 10000, sizeof(mpafs_event), MPAFS_E_VERSION},
      {ours - 10000, sizeof(mpafs_event), MPAFS_E_VERSION},
      {ours, sizeof(mpafs_event) - 8, MPAFS_E_VERSION},
      {ours, sizeof(mpafs_event) + 8, MPAFS_E_VERSION},
  };
  for (const Case &c : cases) {
    ReaderBlock block;
    auto *reader = reinterpret_cast<mpafs_reader *>(block.data());  // not null
    EXPECT_EQ(mpafs_reader_init_version(block.data(), block.size(), 0, &reader, c.header_version,
                                        c.event_size),
              c.result)
        << c.header_version << " " << c.event_size;
    EXPECT_EQ(reader == nullptr, c.result != MPAFS_OK);
    mpafs_index_info info{};
    uint64_t read_from = 0;
    if (c.result != MPAFS_OK) {
      EXPECT_EQ(mpafs_reader_init_seek_version(block.data(), block.size(), &info, nullptr, 0, 0,
                                               &reader, &read_from, c.header_version, c.event_size),
                c.result);
    }
  }
}

// Why a block does not serve, said by the result.
TEST(Contract, InitSaysWhy) {
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  EXPECT_EQ(mpafs_reader_init(nullptr, block.size(), 0, &reader), MPAFS_E_MEMORY);
  EXPECT_EQ(mpafs_reader_init(block.data(), mpafs_reader_size() - 1, 0, &reader), MPAFS_E_MEMORY);
  EXPECT_EQ(mpafs_reader_init(reinterpret_cast<uint8_t *>(block.data()) + 4, block.size() - 8, 0,
                              &reader),
            MPAFS_E_MEMORY);
  EXPECT_EQ(mpafs_reader_init(block.data(), block.size(), 0x80u, &reader), MPAFS_E_ARGUMENT);
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(mpafs_reader_init(block.data(), block.size(), 0, nullptr), MPAFS_E_ARGUMENT);
  EXPECT_EQ(mpafs_reader_init(block.data(), block.size(), MPAFS_FLAG_INDEX, &reader), MPAFS_OK);
  EXPECT_NE(reader, nullptr);
}

// The edges a host trips on. An empty chunk (the 0 of an end-of-file read
// passed on) is refused rather than taken, which left the reader asking for
// input for ever; a null chunk of no bytes is refused without being read.
// The input can still be ended after it, and the pass ends as for no input.
TEST(Contract, EmptyInputIsRefusedAndSaysWhy) {
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  ASSERT_EQ(mpafs_reader_init(block.data(), block.size(), 0, &reader), MPAFS_OK);
  mpafs_event event;
  ASSERT_EQ(mpafs_reader_next(reader, &event), MPAFS_NEED_INPUT);
  const uint8_t byte = 0xFF;
  EXPECT_EQ(mpafs_reader_input(reader, nullptr, 0), MPAFS_E_EMPTY_INPUT);
  EXPECT_EQ(mpafs_reader_input(reader, &byte, 0), MPAFS_E_EMPTY_INPUT);
  EXPECT_EQ(mpafs_reader_input(reader, nullptr, 1), MPAFS_E_ARGUMENT);
  EXPECT_EQ(mpafs_reader_next(reader, &event), MPAFS_NEED_INPUT);
  ASSERT_EQ(mpafs_reader_end_input(reader), MPAFS_OK);
  ASSERT_EQ(mpafs_reader_next(reader, &event), MPAFS_EVENT);
  EXPECT_EQ(event.type, MPAFS_EVENT_END);
  EXPECT_EQ(event.u.end.input_bytes, 0u);
  EXPECT_EQ(mpafs_reader_next(reader, &event), MPAFS_DONE);
}

// A second seek in one pass would silently replace the first: refused.
TEST(Contract, OneSeekAPass) {
  ReaderBlock block;
  mpafs_reader *reader = nullptr;
  ASSERT_EQ(mpafs_reader_init(block.data(), block.size(), 0, &reader), MPAFS_OK);
  EXPECT_EQ(mpafs_reader_seek_to(reader, 1000), MPAFS_OK);
  EXPECT_EQ(mpafs_reader_seek_to(reader, 2000), MPAFS_E_STATE);
}

// Every result has its own words: 0 is success, not "more input needed",
// which has a value of its own; the library reports its versions.
TEST(Contract, ResultTextsAndVersions) {
  const int32_t results[] = {MPAFS_OK,
                             MPAFS_EVENT,
                             MPAFS_DONE,
                             MPAFS_NEED_INPUT,
                             MPAFS_E_ARGUMENT,
                             MPAFS_E_MEMORY,
                             MPAFS_E_STATE,
                             MPAFS_E_INDEX_FORMAT,
                             MPAFS_E_INDEX_DAMAGED,
                             MPAFS_E_PAST_END,
                             MPAFS_E_VERSION,
                             MPAFS_E_EMPTY_INPUT,
                             MPAFS_E_INDEX_VERSION,
                             MPAFS_E_INDEX_MISMATCH};
  std::vector<std::string> texts;
  for (int32_t r : results) {
    const std::string text = mpafs_result_text(r);
    EXPECT_NE(text, "unknown result") << r;
    for (const std::string &other : texts) EXPECT_NE(text, other) << r;
    texts.push_back(text);
  }
  EXPECT_STREQ(mpafs_result_text(MPAFS_OK), "success");
  EXPECT_STREQ(mpafs_result_text(MPAFS_NEED_INPUT), "more input needed");
  EXPECT_STREQ(mpafs_result_text(-100), "unknown result");
  EXPECT_EQ(mpafs_version(), uint32_t{MPAFS_VERSION_NUMBER});
  EXPECT_EQ(mpafs_core_version(), uint32_t{MPAFRAME_VERSION_NUMBER});
}

// The host sizes the reader's block by mpafs_reader_size(); the docs say
// what that is, in KiB, and must keep saying it as the reader changes.
TEST(Block, TheDocsGiveItsSize) {
  std::ifstream in(std::string(MPAFRAME_SOURCE_DIR) + "/docs/reader.md");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::smatch said;
  ASSERT_TRUE(std::regex_search(text, said, std::regex(R"(bytes \(about (\d+) KiB\))")));
  EXPECT_EQ(std::stoul(said[1].str()), (mpafs_reader_size() + 512) / 1024);
}

}  // namespace
}  // namespace test
}  // namespace mpaframe
