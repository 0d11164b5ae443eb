// The reader's state, laid out in the caller's block: the window over the
// caller's chunk and the carry buffer, the walk's position and rules, the
// stream being followed, the events not yet handed out, and the totals.
#ifndef MPAFRAME_READER_READER_H
#define MPAFRAME_READER_READER_H

#include <stdint.h>

#include "frame_header.h"
#include "id3v2.h"
#include "junk.h"
#include "mpaframe_stream.h"
#include "seek_tracker.h"
#include "tag_frame.h"
#include "trailing.h"

namespace mpaframe {
namespace stream {

// The carry holds the undecided bytes between chunks. The most a decision
// asks for from its first byte is a candidate of a new stream confirmed by
// the three headers behind it: three of the longest frames and a header
// (4 x 2881 + 4 bytes), with room to spare.
constexpr uint32_t kCarryBytes = 12288;
static_assert(kCarryBytes >= 4 * kMaxFrameBytes + kHeaderBytes,
              "a candidate and three confirming frames of the longest length fit");
constexpr uint32_t kQueueCapacity = 16;

// Confirming headers behind a candidate, each exactly one frame on from the
// last: one for the input's first frame; two for a frame found again after
// sync was lost, for junk full of valid-looking headers holds pairs by
// chance (about one a MiB); three for one that starts another stream, so
// that noise cannot start segments; three for a free-format frame, whose
// length is the distance to the first of them (confirmations_for).
constexpr int kConfirmFirstFrame = 1;
constexpr int kConfirmAfterLoss = 2;
constexpr int kConfirmNewStream = 3;
constexpr int kConfirmFreeFormat = 3;
// After audio, the bytes a candidate's chain may begin after its end.
constexpr uint64_t kMaxGap = 2;
// After a lost sync the search starts again this far into the pending frame,
// at the byte after the refused candidate's first: the bytes from there on
// are kept while a frame is pending.
constexpr uint64_t kSearchAgainAt = 1;

inline uint64_t min_u64(uint64_t a, uint64_t b) { return a < b ? a : b; }

// A contiguous run of input bytes from some offset.
struct View {
  const uint8_t *bytes;
  uint64_t size;
};

// Sixteen or 32 bytes of a plain frame's event, copied whole to an offset of
// mpafs_frame that is a multiple of 16.
struct alignas(16) FrameRun {
  uint8_t bytes[16];
};
struct alignas(16) FrameRuns {
  uint8_t bytes[32];
};

// The stream being followed: its first header, and what every frame of it
// is read with, looked up once (the lengths need a division).
struct FollowedSegment {
  FrameHeader first;
  int32_t index;
  uint64_t first_sample;  // untrimmed samples of the segments before it
  // Its next audio frame's index and first sample, as they lie in mpafs_frame,
  // and what each frame adds to them (1, its samples).
  alignas(16) uint64_t next_place[2];
  alignas(16) uint64_t place_step[2];
  int32_t bit_rates[16];  // by bit-rate index, once a frame has had it
  // Frame lengths by b2 bits 7-1 (bit-rate index, sampling-rate index,
  // padding bit), as they come out of the header word; 0 for the free-format
  // and bad bit-rate indexes, for other sampling rates, and until a frame
  // has had them (bit key of known_b2 clear: know_lengths).
  uint32_t lengths_by_b2[128];
  uint32_t known_b2[4];
  uint8_t first_bytes[4];  // its first header, b0 b1 b2 b3
  // A plain frame's event (a follower without CRC) is its segment's but for
  // the place, the length and the fields of header bytes 2 and 3; frame
  // bytes 16 to 63 come in two runs, each chosen by the header bits that
  // vary within it (write_plain_frame): the bit-rate index (bit_rate to
  // version), and the padding bit and channel mode (layer to resync).
  struct {
    int32_t type;
    int32_t segment;
  } event_head;  // event bytes 0-7
  struct RateRecord {
    FrameRun run;   // frame bytes 16-31
    uint32_t seen;  // 1 once a frame with this bit-rate index has come
  } by_rate[16];    // by b2 bits 7-4
  // Frame bytes 32-63, by b2 bits 1-0 and b3 bits 7-6.
  FrameRuns by_mode_padding[16];
  uint32_t fast_key;    // header bits its frames without CRC share, b0 in the top byte
  mpafs_totals totals;  // bit rates settled from by_rate's seen (settle_bit_rates)
  bool tracked;         // the seek side is fed its frames (when an index or a seek is asked)
  // Layer III bytes before the main data, by protected_crc x 2 + channels
  // - 1; ~0u for Layers I and II, which have none.
  uint32_t main_data_overhead[4];
  // Layer III main_data_begin out of b4 b5 as a big-endian word: 9 bits
  // (MPEG-1) or 8 (MPEG-2, 2.5) from its top; mask 0 for Layers I and II.
  uint32_t main_data_shift;
  uint32_t main_data_mask;
  uint32_t plain_size_mask;  // ~0u for Layer III, 0 for Layers I and II
};

// A segment's lowest and highest bit rate from the indexes its frames have
// had: bit rates rise with the index in every column of the table.
inline void settle_bit_rates(const FollowedSegment &s, mpafs_totals *t) {
  int32_t lowest = -1;
  int32_t highest = -1;
  for (int32_t index = 0; index < 16; ++index) {
    if (s.by_rate[index].seen == 0) continue;
    if (lowest < 0) lowest = index;
    highest = index;
  }
  if (lowest < 0) return;
  t->min_bit_rate = s.bit_rates[lowest];
  t->max_bit_rate = s.bit_rates[highest];
}

// The last frame accepted; its length becomes final when the next one is
// found (a next frame inside it shortens it) or when the input ends. A plain
// frame (a follower without CRC, not a segment's first) is kept as its
// header word and main_data_begin, the rest being its segment's; any other
// keeps its event's fields in frame.
struct Pending {
  uint64_t offset;
  uint32_t header_length;
  uint32_t is_tag;  // the VBR tag frame
  uint32_t plain;
  uint32_t word;  // its header, b0 in the top byte
  int32_t main_data_begin;
  mpafs_frame frame;
};

class Reader {
 public:
  // Sets up a reader in a block that may hold anything, a reader of an
  // earlier stream among others.
  void init(uint32_t flags);
  bool valid() const { return magic_ == kMagic; }
  int32_t input(const uint8_t *data, size_t size);
  int32_t end_input();
  // The next event. The common case, the followed stream's next frame in
  // the caller's chunk, is decided here without a call; the rest takes the
  // steps.
  int32_t next(mpafs_event *event);
  int32_t approximate_seek(uint64_t sample, uint64_t *offset, uint32_t *method) const;
  int32_t seek_to(uint64_t sample);
  int32_t index_info(mpafs_index_info *info) const;
  // Sets up an answer from a saved index: the input then begins at
  // *read_from, a frame of the indexed stream.
  int32_t init_seek(const mpafs_index_info &info, const uint64_t *entries, uint64_t count,
                    uint64_t sample, uint64_t *read_from);

 private:
  enum Phase : uint32_t { kLeadingTag, kSkipTag, kSeekStart, kSearch, kFollow, kFinish, kDone };
  enum Progress : uint32_t { kContinue, kNeedInput };
  enum Verdict : uint32_t { kRejected, kAccepted, kUndecided };
  enum HeaderKind : uint32_t { kRefused, kHeader, kFreeFormat };
  static constexpr uint32_t kMagic = 0x6D706673;  // "mpfs"

  // The input window (window.cpp).
  bool view(uint64_t at, uint64_t want, View *v);
  void top_up(uint64_t need_end);
  void compact();
  void keep_undecided_bytes();

  // The steps of the walk, phase by phase (walk.cpp).
  int32_t next_steps(mpafs_event *event);
  int32_t take_queued(mpafs_event *event);
  int32_t walk_steps(mpafs_event *event);
  Progress step();

  // The fast path (fast_path.cpp).
  int32_t take_fast_frame(mpafs_event *event, uint64_t at, const uint8_t *b, uint32_t word,
                          uint32_t length);
  int32_t take_plain_frame(mpafs_event *__restrict event, uint64_t at, uint32_t length,
                           uint32_t word, int32_t main_data_begin);
  int32_t track_fast_frame(const mpafs_event &e);
  int32_t track_checked_or_watched_frame(const mpafs_event &e);
  int32_t next_unknown(mpafs_event *event);
  // Off, fast_begin_ is ~0 and fast_span_ 0, which no position passes.
  // Inline, for every event pushed turns it off.
  void fast_off() {
    fast_begin_ = ~uint64_t{0};
    fast_span_ = 0;
  }
  bool may_take_plain() const;
  void refresh_fast();
  bool count_plain_frames();

  // Leading ID3v2 tags (leading_tag.cpp).
  Progress step_leading_tag();
  Progress step_skip_tag();
  Progress walk_tag();
  Progress walk_tag_step(uint64_t stated_end);
  Progress walk_tag_frame(uint64_t stated_end);
  Progress walk_tag_padding(uint64_t stated_end);
  Verdict stream_begins_at(uint64_t at);

  // The search and its confirmations (search.cpp; free format in
  // free_format.cpp).
  Progress step_search();
  uint64_t pass_refused(const View &v, uint64_t limit);
  Verdict try_candidate();
  Verdict try_free_format(const FrameHeader &header);
  bool lone_cut_frame(const FrameHeader &h) const;
  int confirmations_for(const FrameHeader &h) const;
  bool refused(const uint8_t *b, uint64_t size);
  void remember_header(const uint8_t *b);
  HeaderKind decode_header(const uint8_t *b, FrameHeader *h);
  Verdict confirmed(const FrameHeader &h, int confirmations);
  Verdict chain(const FrameHeader &h, uint64_t next, int count);
  void accept(const FrameHeader &h, bool is_tag);
  void drop_cut_short(uint64_t end, bool trailing);
  // Lowest offset a decision about the frames after the pending one reads:
  // its header in a free-format segment (lose_sync), else what follows it.
  uint64_t pending_keep() const;
  void lose_sync();

  // The followed stream and the pending frame (follow.cpp).
  bool follows_segment(const uint8_t *b) const;
  bool read_frame_header(const uint8_t *b, FrameHeader *h) const;
  uint32_t facts_bytes(const uint8_t *b) const;
  Progress step_follow();
  void make_plain_pending(uint64_t at, uint32_t word, uint32_t length, int32_t main_data_begin);
  void make_pending(uint64_t at, const uint8_t *b, uint64_t available, uint32_t resync);
  void flush_pending(uint64_t length, bool followed);
  void count_tag_frame_as_audio(uint64_t length, bool followed);
  void emit_frame(mpafs_event *e, uint64_t length, bool followed);
  uint64_t pending_end() const { return pending_.offset + pending_.header_length; }

  // A plain frame's length and event, inline (plain_frame.h).
  void write_frame(mpafs_event *e, uint64_t length);
  void write_plain_frame(mpafs_event *__restrict e, uint64_t length);
  void write_plain_event(mpafs_event *__restrict e, uint64_t offset, uint64_t length,
                         uint32_t header_length, uint32_t word, int32_t main_data_begin);
  void count_frame(uint64_t length);
  uint32_t plain_length(uint32_t word) const;
  int32_t plain_main_data_begin(const uint8_t *b) const;
  uint32_t plain_main_data_size(uint32_t length, int32_t channels) const;
  void know_lengths(const uint8_t *b);
  bool knows_lengths(uint32_t key) const;

  // Events for the host (events.cpp).
  bool tells(int32_t type) const;
  bool tells_frames() const { return (flags_ & MPAFS_FLAG_TOTALS_ONLY) == 0 && !seek_only_; }
  mpafs_event *push(int32_t type, uint64_t offset, uint64_t length);
  void emit_junk(uint64_t end, bool trailing);

  // Segments and totals (segments.cpp).
  void learn_lengths(uint32_t key);
  void start_segment(const FrameHeader &h, const uint8_t *b, uint64_t at);
  void end_segment();
  void count_junk(uint64_t length);
  void emit_end();

  // The end of the input (end_of_input.cpp).
  bool search_tail_again();
  void finish();

  // The seek side (seeking.cpp).
  bool tracks_seek() const;
  void start_tracker();
  void track_segment(const FrameHeader &h, uint64_t at);
  void track_frame(const mpafs_event &e, bool followed);
  void feed_tracker(const mpafs_event &e, bool followed);
  // A frame that is not routine: checked first when the tracker wants its
  // bytes' CRC, then fed. Returns SeekReady bits.
  uint32_t feed_decided_frame(uint64_t offset, uint64_t length, uint32_t main_data_size,
                              int32_t main_data_begin, bool followed) {
    if (tracker_.wants_check()) check_frame(offset, length, followed);
    return tracker_.on_frame(offset, main_data_size, main_data_begin);
  }
  void check_frame(uint64_t offset, uint64_t length, bool followed);
  bool frame_check(uint64_t offset, uint64_t length, uint32_t *check) const;
  void take_seek_events(uint32_t ready);
  Progress step_seek_start();

  // Where the walk stands (walk.cpp), and what it has met.
  uint32_t magic_;
  uint32_t flags_;
  Phase phase_;
  bool ended_;
  bool awaiting_input_;
  bool has_pending_;
  bool has_segment_;
  bool had_frame_;
  bool has_vbr_tag_;
  bool searched_tail_;  // the trailing junk searched again at the end (search_tail_again)

  // The input window (window.cpp). The caller's chunk: input offsets
  // [chunk_base_, input_end_); its first chunk_taken_ bytes are in the carry.
  const uint8_t *chunk_;
  uint64_t chunk_base_;
  uint64_t chunk_size_;
  uint64_t chunk_taken_;
  uint64_t input_end_;
  uint64_t end_tags_start_;  // at the end: where the trailing tags begin, or input_end_
  // Lowest input offset a later decision may still read.
  uint64_t keep_;
  uint64_t carry_base_;
  uint32_t carry_size_;
  uint32_t segments_;  // segments begun (segments.cpp); beside carry_size_ for the padding

  // The leading ID3v2 tag being passed over (leading_tag.cpp): its length, and the length
  // its size states (more when audio begins where its frames end), walked
  // frame by frame from tag_walk_.
  enum TagWalk : uint32_t { kWalkExtended, kWalkFrames, kWalkPadding, kWalkAudio, kWalkDone };
  uint64_t tag_offset_;
  uint64_t tag_length_;
  uint64_t tag_stated_length_;
  uint64_t tag_walk_;
  TagWalk tag_walk_state_;
  Id3v2Layout tag_layout_;
  bool tag_bad_size_;
  uint8_t tag_header_[kId3v2HeaderBytes];
  uint64_t scan_;  // next candidate position of a search (search.cpp)
  // The fast path (fast_path.cpp). Following a stream, the next header is due at pending_end(); the
  // fast path in next() takes it when it lies in [fast_begin_, fast_begin_ + fast_span_], where the
  // caller's chunk holds its header and b4 b5, and nothing is queued and the pending frame is plain
  // (refresh_fast(); an empty range otherwise, fast_off()). A header there has the prefetch
  // policy's lines in the chunk when it lies before prefetch_end_.
  uint64_t fast_begin_;
  uint64_t fast_span_;
  uint64_t prefetch_end_;

  // The followed stream (follow.cpp, segments.cpp, plain_frame.h).
  FollowedSegment segment_;  // 16-byte aligned, as the rest before it ends
  Pending pending_;
  // The search's last decoded header word (search.cpp, decode_header).
  struct {
    FrameHeader header;
    uint32_t word;
    HeaderKind kind;
    bool used;
  } memo_;
  JunkRun junk_;  // the junk run being read (events.cpp closes it)

  // Counts over the input (segments.cpp, events.cpp).
  // Audio frames handed out and their untrimmed samples, counted from the
  // current segment's totals; the base is where a walk from an index starts.
  uint64_t base_index_;
  uint64_t base_sample_;
  uint64_t audio_index() const { return has_segment_ ? segment_.next_place[0] : base_index_; }
  uint64_t sample_position() const { return has_segment_ ? segment_.next_place[1] : base_sample_; }
  uint64_t first_frame_offset_;
  uint64_t last_end_;    // end of the last frame
  uint64_t tag_frames_;  // VBR tag frames handed out (whole frames but not audio)
  uint64_t id3v2_bytes_;
  uint64_t trailing_bytes_;
  // A RIFF wrapper in front: the end of its data chunk and its own end, 0
  // when there is none.
  uint64_t riff_data_end_;
  uint64_t riff_end_;
  mpafs_totals all_;
  mpafs_totals unsegmented_;  // junk before the first frame

  // The first segment and its VBR tag, for the approximate seek
  // (approximate_seek.cpp).
  FrameHeader first_stream_;
  uint64_t tag_frame_length_;
  uint64_t audio_start_;  // offset of the first audio frame

  mpafs_vbr_tag vbr_tag_;

  // The events waiting for the host (events.cpp, walk.cpp).
  uint32_t queue_head_;
  uint32_t queue_size_;

  // The seek side (seeking.cpp): fed every audio frame when an index or a
  // seek is asked for.
  bool tracker_started_;
  bool has_target_;
  bool seek_only_;  // set up by init_seek: the SEEK event is the only one
  bool seek_answered_;
  uint64_t target_;
  IndexStart seek_start_;      // init_seek's: where and in what stream the walk starts
  mpafs_totals first_totals_;  // of the first segment, once it has ended

  // Buffers whose bytes are each written before they are read, as the
  // counts before them say: init clears everything before them and leaves
  // their contents as they are.
  mpafs_event queue_[kQueueCapacity];      // queue_size_ events from queue_head_
  mpafs_event scratch_;                    // where events no one is told of are written
  SeekTracker tracker_;                    // its ring, from each start on
  Tail tail_;                              // its ring, up to total
  alignas(8) uint8_t carry_[kCarryBytes];  // carry_size_ bytes
  VbriToc vbri_toc_;                       // sizes up to its stored count
};

}  // namespace stream
}  // namespace mpaframe

#endif  // MPAFRAME_READER_READER_H
