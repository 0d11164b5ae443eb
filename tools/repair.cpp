#include "repair.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "analyse.h"
#include "fix_actions.h"
#include "mpaframe.h"
#include "output.h"
#include "problems.h"
#include "render.h"
#include "safe_file.h"

namespace mpaframe::tool {

namespace {

using ull = unsigned long long;
using Bytes = std::vector<uint8_t>;

// The repaired stream, in order: bytes of the input copied as they are, and
// the place of the tag frame.
struct Piece {
  enum Kind { kCopy, kTag } kind;
  uint64_t offset;  // in the input: the bytes copied, or the old tag frame, or the frame the
                    // new one goes in front of
  uint64_t length;  // the bytes copied, or the old tag frame's (0 where there was none)
};

// The offsets of kept audio frames 0, stride, 2 x stride..., from the first
// one's first byte, in at most 2 x kHalf entries: when they are full every
// other one goes and the stride doubles, so that a stream of any length
// keeps between kHalf and 2 x kHalf of them (far more than the 100 entries
// of the table of contents need).
class FrameOffsets {
 public:
  void add(uint64_t frame, uint64_t offset) {
    if (frame % stride_ != 0) return;
    if (offsets_.size() == 2 * kHalf) {
      for (size_t i = 0; i < kHalf; ++i) offsets_[i] = offsets_[2 * i];
      offsets_.resize(kHalf);
      stride_ *= 2;
      if (frame % stride_ != 0) return;
    }
    offsets_.push_back(offset);
  }
  uint64_t stride() const { return stride_; }
  const std::vector<uint64_t> &offsets() const { return offsets_; }

 private:
  static constexpr size_t kHalf = 512;
  uint64_t stride_ = 1;
  std::vector<uint64_t> offsets_;
};

// FNV-1a over 64-bit values: the frames' places and lengths, to compare the
// frames read back with those kept.
constexpr uint64_t kFnvBasis = 14695981039346656037ull;
uint64_t fnv(uint64_t hash, uint64_t value) { return (hash ^ value) * 1099511628211ull; }

// A stream of the input: the first, and each one joined behind it that
// begins with a tag frame of its own.
struct StreamPiece {
  bool has_tag = false;
  mpafs_tag_params tag{};     // its tag frame's fields
  uint64_t frame_events = 0;  // audio frames read in it, kept or not
  uint64_t frames = 0;        // audio frames kept
  bool starts_whole = false;  // its first audio frame is kept and begins a stream
};

const char *tag_name(uint32_t kind) {
  return kind == MPAFS_TAG_INFO ? "Info" : kind == MPAFS_TAG_VBRI ? "VBRI" : "Xing";
}

// "a Xing", "an Info": a tag the writer writes, with its article.
const char *a_tag_name(uint32_t kind) { return kind == MPAFS_TAG_INFO ? "an Info" : "a Xing"; }

// The repaired stream's bytes in order, from its pieces: read from the input
// a block at a time.
class RepairedBytes {
 public:
  RepairedBytes(int in_fd, const std::vector<Piece> &pieces, const Bytes &tag)
      : in_fd_(in_fd), pieces_(pieces), tag_(tag), block_(kBlock) {}

  // The next bytes, up to the block's size; empty at the end, or null data
  // on a read error.
  bool next(const uint8_t **data, size_t *size) {
    while (piece_ < pieces_.size()) {
      const Piece &p = pieces_[piece_];
      const uint64_t length = p.kind == Piece::kTag ? tag_.size() : p.length;
      if (within_ >= length) {
        ++piece_;
        within_ = 0;
        continue;
      }
      const size_t n = static_cast<size_t>(std::min<uint64_t>(length - within_, kBlock));
      if (p.kind == Piece::kTag) {
        *data = tag_.data() + within_;
      } else {
        const ssize_t got = pread(in_fd_, block_.data(), n, static_cast<off_t>(p.offset + within_));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
          *data = nullptr;
          return false;
        }
        *data = block_.data();
        *size = static_cast<size_t>(got);
        within_ += static_cast<uint64_t>(got);
        return true;
      }
      *size = n;
      within_ += n;
      return true;
    }
    *data = block_.data();
    *size = 0;
    return true;
  }

  // Compares the next size bytes with data.
  bool match(const uint8_t *data, size_t size) {
    while (size > 0) {
      if (held_ == 0 && (!next(&held_data_, &held_) || held_ == 0)) return false;
      const size_t n = std::min(size, held_);
      if (memcmp(data, held_data_, n) != 0) return false;
      data += n;
      size -= n;
      held_data_ += n;
      held_ -= n;
    }
    return true;
  }

  bool at_end() {
    if (held_ > 0) return false;
    const uint8_t *data = nullptr;
    size_t size = 0;
    return next(&data, &size) && size == 0;
  }

 private:
  static constexpr size_t kBlock = 1u << 20;
  int in_fd_;
  const std::vector<Piece> &pieces_;
  const Bytes &tag_;
  Bytes block_;
  size_t piece_ = 0;
  uint64_t within_ = 0;
  const uint8_t *held_data_ = nullptr;
  size_t held_ = 0;
};

// The tag frame of the repaired stream, and the facts a reader of it must
// find.
struct Promise {
  enum Tag { kNoTag, kKeepTag, kWriteTag } tag = kNoTag;
  Bytes frame;                // kWriteTag: the frame, its music CRC still to come
  mpafs_tag_params params{};  // kWriteTag: what it was written from
  std::vector<uint64_t> offsets;
  bool gapless = false;
  uint32_t delay = 0;
  uint32_t padding = 0;
  uint64_t frames = 0;
  uint64_t frames_hash = 0;
  uint64_t tag_bytes = 0;  // leading and trailing tags
  size_t crc_keeps = 0;
  bool vbr_without_tag = false;
};

// Problems the repair keeps, and says it keeps: nothing can repair a frame's
// audio, and no tag serves Layers I and II.
bool kept_problem(const std::string &code) {
  return code == problem_code(ProblemKind::kFrameCrc) ||
         code == problem_code(ProblemKind::kVbrWithoutTag);
}

bool has_problem(const Summary &s, ProblemKind kind) {
  const char *code = problem_code(kind);
  return std::any_of(s.problems.begin(), s.problems.end(),
                     [&](const Problem &p) { return p.code == code; });
}

}  // namespace

// ---- the plan, from the events of the pass over the input --------------------

struct Repair::Plan {
  Plan(const Settings &s, int fd) : settings(s), in_fd(fd) {
    if (fstat(fd, &in_stat) != 0) in_stat = {};
  }

  const Settings &settings;
  const int in_fd;
  struct stat in_stat;  // when the pass began
  std::vector<Piece> pieces;
  std::vector<FixAction> actions;
  std::string refused;  // the first reason it cannot be repaired faithfully
  bool unreadable = false;

  // The input's tag frame, if any.
  bool has_old_tag = false;
  uint64_t old_tag_offset = 0;
  Bytes old_tag;
  mpafs_vbr_tag old_event{};
  std::vector<StreamPiece> streams;

  // The audio frames kept.
  uint64_t kept_frames = 0;
  uint64_t kept_bytes = 0;
  std::vector<Piece> audio;  // the audio frames kept, runs of them in the input
  FrameOffsets offsets;
  uint64_t frames_hash = kFnvBasis;
  int32_t min_bit_rate = 0;
  int32_t max_bit_rate = 0;
  uint8_t first_header[4] = {0, 0, 0, 0};
  uint64_t first_offset = 0;  // in the input
  int32_t version = 0;
  int32_t layer = 0;
  int32_t samples_per_frame = 0;
  int32_t first_bit_rate = 0;
  uint64_t audio_frames_seen = 0;  // FRAME events, kept or not
  bool removed_after_last_kept = false;
  bool truncated = false;
  bool after_first_frame = false;  // a tag frame or an audio frame has come
  size_t crc_keeps = 0;
  uint64_t kept_tag_bytes = 0;  // leading and trailing tags
  uint64_t segments = 0;

  void act(FixKind kind, std::optional<uint64_t> offset, std::optional<uint64_t> length,
           std::string message) {
    actions.push_back({fix_code(kind).code, offset, length, std::move(message)});
  }
  void refuse(std::string why) {
    if (refused.empty()) refused = std::move(why);
  }
  void keep(uint64_t offset, uint64_t length) {
    if (length == 0) return;
    if (!pieces.empty() && pieces.back().kind == Piece::kCopy &&
        pieces.back().offset + pieces.back().length == offset) {
      pieces.back().length += length;
      return;
    }
    pieces.push_back({Piece::kCopy, offset, length});
  }

  void on_vbr_tag(const mpafs_event &e, InputBytes *bytes);
  void on_frame(const mpafs_event &e, InputBytes *bytes);
  void keep_frame(const mpafs_event &e, const uint8_t *b);
  void on_junk(const mpafs_event &e, InputBytes *bytes);
  void keep_tags_in_junk(const mpafs_event &e, InputBytes *bytes);
  bool decide(const Summary &summary, Promise *promise, RepairResult *result, std::string *why);
  RepairResult check_only(const Summary &summary, Promise *promise, RepairResult result);
  bool copy_into(SafeFile *file, Promise *promise);
  RepairResult write(const std::string &path, const Summary &summary, Promise *promise,
                     RepairResult result);
  bool choose_tag(Promise *promise, std::string *why);
  bool old_tag_holds() const;
  bool write_tag(const StreamPiece &first, uint32_t delay, uint32_t padding, Promise *promise,
                 std::string *why);
  void place_tag(const Promise &promise);
};

void Repair::Plan::on_vbr_tag(const mpafs_event &e, InputBytes *bytes) {
  const uint8_t *b = bytes->get(e.offset, static_cast<size_t>(e.length));
  if (b == nullptr) {
    unreadable = true;
    return;
  }
  has_old_tag = true;
  old_tag_offset = e.offset;
  old_tag.assign(b, b + e.length);
  old_event = e.u.vbr_tag;
  StreamPiece first;
  first.has_tag = mpafs_tag_read(b, static_cast<size_t>(e.length), &first.tag) > 0;
  streams.push_back(first);
  pieces.push_back({Piece::kTag, e.offset, e.length});
  after_first_frame = true;
}

void Repair::Plan::on_frame(const mpafs_event &e, InputBytes *bytes) {
  const mpafs_frame &f = e.u.frame;
  const uint8_t *b = bytes->get(e.offset, static_cast<size_t>(e.length));
  if (b == nullptr) {
    unreadable = true;
    return;
  }
  ++audio_frames_seen;
  after_first_frame = true;
  if (streams.empty()) streams.emplace_back();
  ++streams.back().frame_events;
  if (f.header_length > e.length) {
    // Decoders give nothing for it: the header of the next frame stands
    // inside it.
    act(FixKind::kRemoveCutFrame, e.offset, e.length,
        format("frame %llu is %u bytes by its header; the next frame begins %llu bytes into it",
               static_cast<ull>(f.index), f.header_length, static_cast<ull>(e.length)));
    removed_after_last_kept = true;
    return;
  }
  // A tag frame's side information is zero, main_data_begin with it: a
  // frame whose bit reservoir reaches back holds no tag.
  mpafs_tag_params inner;
  if (f.layer == 3 && f.main_data_begin == 0 &&
      mpafs_tag_read(b, static_cast<size_t>(e.length), &inner) > 0) {
    act(FixKind::kRemoveInnerTag, e.offset, e.length,
        format("the %s tag frame of a stream joined behind the first", tag_name(inner.kind)));
    StreamPiece joined;
    joined.has_tag = true;
    joined.tag = inner;
    streams.push_back(joined);
    removed_after_last_kept = true;
    return;
  }
  keep_frame(e, b);
}

void Repair::Plan::keep_frame(const mpafs_event &e, const uint8_t *b) {
  const mpafs_frame &f = e.u.frame;
  StreamPiece &stream = streams.back();
  if (stream.frames == 0) {
    // A stream begins whole at its first frame: none removed before it, and
    // (Layer III) no bit reservoir reaching back before it.
    stream.starts_whole = stream.frame_events == 1 && (f.layer != 3 || f.main_data_begin == 0);
  }
  if (kept_frames == 0) {
    memcpy(first_header, b, sizeof first_header);
    first_offset = e.offset;
    version = f.version;
    layer = f.layer;
    samples_per_frame = f.samples_per_frame;
    first_bit_rate = f.bit_rate;
    min_bit_rate = max_bit_rate = f.bit_rate;
    // The place of a new tag frame: in front of the first audio frame.
    if (!has_old_tag) pieces.push_back({Piece::kTag, e.offset, 0});
  }
  keep(e.offset, e.length);
  if (!audio.empty() && audio.back().offset + audio.back().length == e.offset) {
    audio.back().length += e.length;
  } else {
    audio.push_back({Piece::kCopy, e.offset, e.length});
  }
  offsets.add(kept_frames, kept_bytes);
  frames_hash = fnv(fnv(frames_hash, kept_bytes), e.length);
  kept_bytes += e.length;
  kept_frames += 1;
  stream.frames += 1;
  min_bit_rate = std::min(min_bit_rate, f.bit_rate);
  max_bit_rate = std::max(max_bit_rate, f.bit_rate);
  removed_after_last_kept = false;
  if (f.crc == MPAFS_CRC_MISMATCH) {
    ++crc_keeps;
    act(FixKind::kKeepFrameCrc, e.offset, e.length,
        format("frame %llu: its CRC-16 does not match", static_cast<ull>(f.index)));
  }
}

void Repair::Plan::on_junk(const mpafs_event &e, InputBytes *bytes) {
  const mpafs_junk &j = e.u.junk;
  if (j.kind == MPAFS_JUNK_FREE_FORMAT) {
    refuse(
        format("free-format frames at byte %llu, which the reader does not follow: leaving "
               "them out would lose their audio",
               static_cast<ull>(e.offset)));
    return;
  }
  if (j.kind == MPAFS_JUNK_RIFF) {
    act(FixKind::kRemoveRiffWrapper, e.offset, e.length, "the RIFF/WAVE header");
  } else if (j.trailing) {
    act(FixKind::kRemoveTrailingData, e.offset, e.length,
        j.kind == MPAFS_JUNK_ZEROS ? "zero bytes after the audio"
                                   : "bytes after the audio that are no known tag");
  } else if (!after_first_frame) {
    keep_tags_in_junk(e, bytes);
  } else {
    act(FixKind::kRemoveJunk, e.offset, e.length,
        j.kind == MPAFS_JUNK_DAMAGED_FRAME ? "a frame sync whose header or length does not hold"
                                           : "bytes between frames");
  }
}

namespace {

// Of the junk before the first frame, this much is searched for ID3v2 tags.
constexpr uint64_t kTagSearchBytes = 1u << 20;

// The length (header and footer included) of an ID3v2 tag that begins at b,
// ten bytes of it there, or 0: "ID3", a major version of 2 to 4, a revision
// below 0xFF and a synchsafe size, as no text is by chance.
uint64_t id3v2_at(const uint8_t *b) {
  if (memcmp(b, "ID3", 3) != 0 || b[3] < 2 || b[3] > 4 || b[4] == 0xFF ||
      ((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0) {
    return 0;
  }
  return static_cast<uint32_t>(mp3_parser_get_id3_v2_size(b));
}

}  // namespace

// Junk in front of the first frame may hide an ID3v2 tag that does not
// begin the file (the reader reads tags only where they begin it): the tag
// is kept, and moved to the front as the junk before it goes.
void Repair::Plan::keep_tags_in_junk(const mpafs_event &e, InputBytes *bytes) {
  const size_t searched = static_cast<size_t>(std::min<uint64_t>(e.length, kTagSearchBytes));
  const uint8_t *b = bytes->get(e.offset, searched);
  uint64_t from = 0;  // the junk not yet said, from e.offset
  for (size_t at = 0; b != nullptr && at + 10 <= searched; ++at) {
    const uint64_t length = b[at] == 'I' ? id3v2_at(b + at) : 0;
    if (length == 0) continue;
    if (at + length > e.length) {
      const uint64_t tag_offset = e.offset + at;
      refuse(format("an ID3v2 tag at byte %llu, behind junk, runs into the audio",
                    static_cast<ull>(tag_offset)));
      return;
    }
    if (at > from) act(FixKind::kRemoveJunk, e.offset + from, at - from, "bytes before a tag");
    keep(e.offset + at, length);
    kept_tag_bytes += length;
    from = at + length;
    at = static_cast<size_t>(from) - 1;
  }
  if (from < e.length) {
    act(FixKind::kRemoveJunk, e.offset + from, e.length - from,
        e.u.junk.kind == MPAFS_JUNK_DAMAGED_FRAME
            ? "a frame sync whose header or length does not hold"
            : "bytes before the first frame");
  }
}

Repair::Repair(const Settings &settings, int in_fd)
    : plan_(std::make_unique<Plan>(settings, in_fd)) {}
Repair::~Repair() = default;

void Repair::on_event(const mpafs_event &e, InputBytes *bytes) {
  Plan &p = *plan_;
  switch (e.type) {
    case MPAFS_EVENT_ID3V2:
    case MPAFS_EVENT_TRAILING_TAG:
      p.keep(e.offset, e.length);
      p.kept_tag_bytes += e.length;
      return;
    case MPAFS_EVENT_VBR_TAG:
      return p.on_vbr_tag(e, bytes);
    case MPAFS_EVENT_SEGMENT:
      if (++p.segments > 1) {
        p.refuse(
            format("the stream changes at byte %llu (to %s Layer %s, %d Hz, %d channel%s): "
                   "one tag cannot describe both; cut the file there first",
                   static_cast<ull>(e.offset), version_name(e.u.segment.version),
                   layer_name(e.u.segment.layer), e.u.segment.sample_rate, e.u.segment.channels,
                   e.u.segment.channels == 1 ? "" : "s"));
      }
      return;
    case MPAFS_EVENT_FRAME:
      return p.on_frame(e, bytes);
    case MPAFS_EVENT_JUNK:
      return p.on_junk(e, bytes);
    case MPAFS_EVENT_TRUNCATED:
      p.truncated = true;
      p.act(FixKind::kRemoveTruncatedFrame, e.offset, e.length,
            format("%llu of its %u bytes are there", static_cast<ull>(e.length),
                   e.u.truncated.header_length));
      return;
    default:
      return;
  }
}

// ---- the decision, the writing and the check -----------------------------------

namespace {

// The music CRC of the audio frames kept, read again from the input a block
// at a time. False on a read error.
bool music_crc_of(int in_fd, const std::vector<Piece> &audio, uint16_t *crc) {
  Bytes block(1u << 20);
  *crc = 0;
  for (const Piece &run : audio) {
    for (uint64_t done = 0; done < run.length;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(run.length - done, block.size()));
      const ssize_t got = pread(in_fd, block.data(), n, static_cast<off_t>(run.offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      *crc = mpafs_tag_music_crc(*crc, block.data(), static_cast<size_t>(got));
      done += static_cast<uint64_t>(got);
    }
  }
  return true;
}

// The tag frame written again with its music CRC; the same length.
bool seal_tag(uint16_t crc, Promise *promise) {
  promise->params.music_crc = crc;
  size_t written = 0;
  return mpafs_tag_write(&promise->params, promise->offsets.data(), promise->offsets.size(),
                         promise->frame.data(), promise->frame.size(), &written) == 0 &&
         written == promise->frame.size();
}

// Whether the file on fd holds the repaired stream's bytes and no more.
bool holds_repaired(int fd, RepairedBytes *repaired) {
  Bytes block(1u << 20);
  uint64_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, block.data(), block.size(), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return repaired->at_end();
    if (!repaired->match(block.data(), static_cast<size_t>(got))) return false;
    at += static_cast<uint64_t>(got);
  }
}

// A thread joined when it goes out of scope, whatever the way out.
class JoinedThread {
 public:
  template <typename Work>
  explicit JoinedThread(Work work) : thread_(std::move(work)) {}
  ~JoinedThread() { join(); }
  JoinedThread(const JoinedThread &) = delete;
  JoinedThread &operator=(const JoinedThread &) = delete;
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// A problem the repaired stream has that the repair did not keep, or empty:
// it keeps only the frames whose CRC fails, and a Layer I or II stream's
// varying bit rate.
std::string problem_left(const Summary &s, const Promise &promise) {
  size_t crc_problems = 0;
  for (const Problem &problem : s.problems) {
    const bool kept =
        kept_problem(problem.code) &&
        (problem.code != problem_code(ProblemKind::kVbrWithoutTag) || promise.vbr_without_tag);
    if (!kept) {
      return "it still has a problem: " + problem.code +
             (problem.offset ? format(" at byte %llu", static_cast<ull>(*problem.offset)) : "") +
             ": " + problem.message;
    }
    crc_problems += problem.code == problem_code(ProblemKind::kFrameCrc) ? 1 : 0;
  }
  return crc_problems == promise.crc_keeps ? "" : "its frames' CRCs are not those kept";
}

// Reads the repaired stream on fd with the reader, as the check of any file
// does, and holds what it finds to the promise; with repaired, every byte to
// the stream the repair meant to write as well, on a thread of its own
// meanwhile. Empty, or what differs.
std::string check_repaired(const Settings &settings, int fd, RepairedBytes *repaired,
                           const Promise &promise, uint64_t *samples) {
  Settings plain;
  plain.window = settings.window;
  bool same = true;
  JoinedThread compare([&] { same = repaired == nullptr || holds_repaired(fd, repaired); });
  uint64_t first_audio = 0;
  uint64_t frames = 0;
  uint64_t hash = kFnvBasis;
  const Analysis a = analyse(fd, plain.window, plain, {}, [&](const mpafs_event &e, InputBytes *) {
    if (e.type != MPAFS_EVENT_FRAME) return;
    if (frames++ == 0) first_audio = e.offset;
    hash = fnv(fnv(hash, e.offset - first_audio), e.length);
  });
  compare.join();
  if (a.read_errno != 0) return "read error: " + error_text(a.read_errno);
  if (!same) return "its bytes are not those the repair wrote";
  const Summary &s = a.summary;
  if (s.segments.size() != 1 || s.audio_frames != promise.frames || frames != promise.frames ||
      hash != promise.frames_hash) {
    return format("its audio frames (%llu) are not the %llu frames kept",
                  static_cast<ull>(s.audio_frames), static_cast<ull>(promise.frames));
  }
  if (s.vbr_tag.has_value() != (promise.tag != Promise::kNoTag)) {
    return s.vbr_tag ? "it has a tag frame where none was written" : "its tag frame is not read";
  }
  if (s.encoder_delay.has_value() != promise.gapless ||
      (promise.gapless &&
       (*s.encoder_delay != promise.delay || s.encoder_padding.value_or(0) != promise.padding))) {
    return "its encoder delay and padding are not those written";
  }
  std::string left = problem_left(s, promise);
  if (!left.empty()) return left;
  if (s.id3v2_bytes + s.trailing.bytes != promise.tag_bytes) return "its tags are not those kept";
  *samples = s.samples;
  return "";
}

// The same check of the stream that would be written, without writing it:
// its bytes through a socket to the reader.
std::string check_unwritten(const Settings &settings, RepairedBytes *repaired,
                            const Promise &promise, uint64_t *samples) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return error_text(errno);
  bool read_failed = false;
  std::thread writer([&] {
    const uint8_t *data = nullptr;
    size_t size = 0;
    while (repaired->next(&data, &size) && size > 0) {
      while (size > 0) {
        // No SIGPIPE should the reading side be gone: that ends the tool.
        const ssize_t put = send(ends[1], data, size, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        data += put;
        size -= static_cast<size_t>(put);
      }
      if (size > 0) break;
    }
    read_failed = data == nullptr;
    close(ends[1]);
  });
  std::string failure;
  try {
    failure = check_repaired(settings, ends[0], nullptr, promise, samples);
  } catch (...) {
    close(ends[0]);
    writer.join();
    throw;
  }
  close(ends[0]);
  writer.join();
  if (read_failed) return "the input could not be read again";
  return failure;
}

}  // namespace

// ---- the tag the repaired stream gets -----------------------------------------

namespace {

// The most bytes and frames a Xing tag counts, with its own frame.
constexpr uint64_t kMaxTagged = 0xFFFFFFFFu - MPAFS_TAG_FRAME_MAX;

}  // namespace

// The repaired stream's tag: the old one where it holds, none for a constant
// bit rate without one (nor for Layers I and II), else one written, whose
// delay is true for what remains when it begins where its stream began, the
// padding when it ends where its stream ended: no frame cut or
// left out at its end, and, for a stream that begins whole, as many frames
// as its tag counted (a stream cut at its start, a splitter's later piece
// with the first piece's tag, is taken to end where the stream did unless
// it is cut there too). Otherwise there is none to trim.
bool Repair::Plan::choose_tag(Promise *promise, std::string *why) {
  if (has_old_tag && old_tag_holds()) {
    const mpafs_vbr_tag &t = old_event;
    promise->tag = Promise::kKeepTag;
    promise->gapless = t.has_lame != 0;
    promise->delay = t.has_lame ? t.encoder_delay : 0;
    promise->padding = t.has_lame ? t.encoder_padding : 0;
    return true;
  }
  if (!has_old_tag && min_bit_rate == max_bit_rate) {
    // Every peer times a constant bit rate from the size already; a tag
    // frame would make decoders trim samples they now output.
    return true;
  }
  if (!has_old_tag && layer != 3) {
    promise->vbr_without_tag = true;
    act(FixKind::kKeepVbrWithoutTag, std::nullopt, std::nullopt,
        format("the bit rate varies from %d to %d kbit/s; decoders read VBR tags in Layer III "
               "only",
               min_bit_rate, max_bit_rate));
    return true;
  }
  if (min_bit_rate == 0) {
    // Free-format frames (bit-rate index 0): a tag frame has no such form.
    *why = "its frames are free-format, and no tag frame can be written in that form";
    return false;
  }
  if (kept_frames > kMaxTagged || kept_bytes > kMaxTagged) {
    *why = "the audio has more frames or bytes than a Xing tag can count (2^32)";
    return false;
  }
  const StreamPiece &first = streams.front();
  const StreamPiece &last = streams.back();
  const bool counted_whole =
      !last.has_tag || last.tag.frames == 0 || last.tag.frames == last.frames || !last.starts_whole;
  const bool ends_whole = !truncated && !removed_after_last_kept && counted_whole;
  const uint32_t delay =
      first.starts_whole && first.has_tag && first.tag.has_lame ? first.tag.encoder_delay : 0;
  const uint32_t padding =
      ends_whole && last.has_tag && last.tag.has_lame ? last.tag.encoder_padding : 0;
  return write_tag(first, delay, padding, promise, why);
}

// A tag whose totals are those of the frames kept is theirs (bytes left out
// between frames were no part of what it counted): it stays as it is.
bool Repair::Plan::old_tag_holds() const {
  const mpafs_vbr_tag &t = old_event;
  const uint64_t bytes = old_tag.size() + kept_bytes;
  if (t.has_frames && t.frames != kept_frames) return false;
  if (t.has_bytes && t.bytes != bytes) return false;
  return !t.has_lame ||
         (t.lame_crc != MPAFS_CRC_MISMATCH && (t.music_length == 0 || t.music_length == bytes));
}

bool Repair::Plan::write_tag(const StreamPiece &first, uint32_t delay, uint32_t padding,
                             Promise *promise, std::string *why) {
  const bool constant = min_bit_rate == max_bit_rate;
  mpafs_tag_params params;
  memset(&params, 0, sizeof params);
  // What the old tag kept: its LAME extension field for field, its quality.
  if (first.has_tag) {
    params.has_lame = first.tag.has_lame;
    memcpy(params.lame, first.tag.lame, sizeof params.lame);
    if (first.tag.kind != MPAFS_TAG_VBRI) params.quality = first.tag.quality;
  }
  params.kind = constant ? MPAFS_TAG_INFO : MPAFS_TAG_XING;
  params.frames = kept_frames;
  params.audio_bytes = kept_bytes;
  params.offset_stride = offsets.stride();
  params.encoder_delay = delay;
  params.encoder_padding = padding;
  // The music CRC is counted as the audio is copied (seal_tag).
  // The old tag frame's bit rate keeps the audio where it was; where it is
  // too small for the tag, and for a new tag, the lowest that holds it.
  Bytes frame(MPAFS_TAG_FRAME_MAX);
  size_t written = 0;
  int32_t result = MPAFS_E_ARGUMENT;
  if (has_old_tag) {
    memcpy(params.header, old_tag.data(), sizeof params.header);
    result = mpafs_tag_write(&params, offsets.offsets().data(), offsets.offsets().size(),
                             frame.data(), frame.size(), &written);
  }
  if (result != 0) {
    memcpy(params.header, first_header, sizeof params.header);
    params.header[2] &= 0x0F;
    result = mpafs_tag_write(&params, offsets.offsets().data(), offsets.offsets().size(),
                             frame.data(), frame.size(), &written);
  }
  if (result != 0) {
    *why = std::string("no tag frame could be written: ") + mpafs_result_text(result);
    return false;
  }
  frame.resize(written);
  promise->tag = Promise::kWriteTag;
  promise->frame = frame;
  promise->params = params;
  promise->offsets = offsets.offsets();
  promise->gapless = true;
  promise->delay = delay;
  promise->padding = padding;
  const std::string lame =
      params.has_lame ? format("its LAME extension kept, delay %u, padding %u", delay, padding)
                      : std::string("a LAME extension (\"Lavf\") with delay 0 and padding 0");
  const uint64_t tagged_bytes = kept_bytes + written;
  const std::string totals = format("%llu frames, %llu bytes", static_cast<ull>(kept_frames),
                                    static_cast<ull>(tagged_bytes));
  if (!has_old_tag) {
    act(FixKind::kWriteVbrTag, first_offset, std::nullopt,
        format("%s tag frame of %zu bytes in front of the first frame: %s; %s",
               a_tag_name(params.kind), written, totals.c_str(), lame.c_str()));
    return true;
  }
  const mpafs_vbr_tag &t = old_event;
  std::string stated;
  if (t.has_frames) stated = format("%u frames", t.frames);
  if (t.has_bytes) stated += format("%s%u bytes", stated.empty() ? "" : ", ", t.bytes);
  act(FixKind::kUpdateVbrTag, old_tag_offset, old_tag.size(),
      format("the %s tag%s%s; now %s, in %s tag frame of %zu bytes; %s", tag_name(t.kind),
             stated.empty() ? "" : " gave ", stated.c_str(), totals.c_str(),
             a_tag_name(params.kind), written, lame.c_str()));
  return true;
}

// The tag's piece becomes the old frame's bytes, the new frame, or nothing.
void Repair::Plan::place_tag(const Promise &promise) {
  std::vector<Piece> placed;
  for (const Piece &piece : pieces) {
    if (piece.kind != Piece::kTag) {
      if (!placed.empty() && placed.back().kind == Piece::kCopy &&
          placed.back().offset + placed.back().length == piece.offset) {
        placed.back().length += piece.length;
      } else {
        placed.push_back(piece);
      }
      continue;
    }
    if (promise.tag == Promise::kWriteTag) {
      placed.push_back({Piece::kTag, piece.offset, 0});
    } else if (promise.tag == Promise::kKeepTag && piece.length > 0) {
      if (!placed.empty() && placed.back().kind == Piece::kCopy &&
          placed.back().offset + placed.back().length == piece.offset) {
        placed.back().length += piece.length;
      } else {
        placed.push_back({Piece::kCopy, piece.offset, piece.length});
      }
    }
  }
  pieces = std::move(placed);
}

// ---- the repair ------------------------------------------------------------------

namespace {

// Whether the input is still what the pass read: a file being written to
// must not be replaced by a repair of what it held before.
bool input_unchanged(int fd, const struct stat &before, uint64_t bytes_read) {
  struct stat now;
  return fstat(fd, &now) == 0 && now.st_ino == before.st_ino && now.st_size == before.st_size &&
         static_cast<uint64_t>(now.st_size) == bytes_read &&
         now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

const char kInputChanged[] = "the input changed while it was being repaired; it is left as it is";
const char kReadAgain[] = "read error: the input could not be read again";
const char kUnfaithful[] = "cannot be repaired faithfully: ";

RepairResult failed(RepairResult result, int status, const std::string &error) {
  result.status = status;
  result.error = error;
  return result;
}

// Whether path names the file open on fd.
bool is_open_file(int fd, const std::string &path) {
  struct stat open_file = {};
  struct stat named = {};
  return fstat(fd, &open_file) == 0 && stat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

// What the repaired stream is, from the plan: false, with why, when it
// cannot be made faithfully.
bool Repair::Plan::decide(const Summary &summary, Promise *promise, RepairResult *result,
                          std::string *why) {
  if (has_problem(summary, ProblemKind::kReservedVersion)) {
    refuse("its frames have the reserved version code, which decoders do not read alike");
  }
  if (has_problem(summary, ProblemKind::kId3v2BadSize)) {
    refuse("an ID3v2 tag's size is not synchsafe, so where the tag ends is not sure");
  }
  if (!refused.empty()) {
    *why = refused;
    return false;
  }
  if (!choose_tag(promise, why)) return false;
  place_tag(*promise);
  promise->frames = kept_frames;
  promise->frames_hash = frames_hash;
  promise->tag_bytes = kept_tag_bytes;
  promise->crc_keeps = crc_keeps;
  result->problems_left = crc_keeps + (promise->vbr_without_tag ? 1 : 0);
  std::stable_sort(actions.begin(), actions.end(), [](const FixAction &a, const FixAction &b) {
    return a.offset.value_or(~0ull) < b.offset.value_or(~0ull);
  });
  FixReport &report = result->report;
  report.actions = actions;
  for (const Piece &piece : pieces) {
    report.bytes += piece.kind == Piece::kTag ? promise->frame.size() : piece.length;
  }
  report.changed = !(pieces.size() == 1 && pieces[0].kind == Piece::kCopy &&
                     pieces[0].offset == 0 && pieces[0].length == summary.input_bytes);
  return true;
}

// --dry-run: the stream that would be written is read back all the same.
RepairResult Repair::Plan::check_only(const Summary &summary, Promise *promise,
                                      RepairResult result) {
  uint16_t crc = 0;
  if (promise->tag == Promise::kWriteTag &&
      (!music_crc_of(in_fd, audio, &crc) || !seal_tag(crc, promise))) {
    return failed(std::move(result), kExitError, kReadAgain);
  }
  RepairedBytes repaired(in_fd, pieces, promise->frame);
  const std::string wrong = check_unwritten(settings, &repaired, *promise, &result.report.samples);
  if (!input_unchanged(in_fd, in_stat, summary.input_bytes)) {
    return failed(std::move(result), kExitError, kInputChanged);
  }
  if (!wrong.empty()) {
    return failed(
        std::move(result), kExitUnrepairable,
        kUnfaithful + std::string("the repaired stream would not read as promised: ") + wrong);
  }
  return result;
}

// The repaired stream into file. The music CRC of a tag written is counted
// on a thread of its own while the stream is copied, and the tag frame
// written again with it after. False when the input could not be read again.
bool Repair::Plan::copy_into(SafeFile *file, Promise *promise) {
  uint16_t crc = 0;
  bool counted = true;
  const bool sealed = promise->tag == Promise::kWriteTag;
  JoinedThread crc_count([&] {
    if (sealed) counted = music_crc_of(in_fd, audio, &crc);
  });
  uint64_t tag_at = 0;
  for (const Piece &piece : pieces) {
    if (piece.kind == Piece::kTag) {
      tag_at = file->size();
      file->write(promise->frame.data(), promise->frame.size());
    } else {
      file->copy_from(in_fd, piece.offset, piece.length);
    }
  }
  crc_count.join();
  if (!counted || (sealed && !seal_tag(crc, promise))) return false;
  if (sealed) file->write_at(tag_at, promise->frame.data(), promise->frame.size());
  return true;
}

// -o or --in-place: written, checked, and renamed over the target.
RepairResult Repair::Plan::write(const std::string &path, const Summary &summary, Promise *promise,
                                 RepairResult result) {
  const FixRequest &fix = settings.fix;
  const std::string &target = fix.in_place ? path : fix.output;
  const std::string named = fix.in_place ? "--in-place: " : "-o " + printable(target) + ": ";
  if (!fix.in_place && is_open_file(in_fd, target)) {
    return failed(std::move(result), kExitError,
                  named + "is the input itself (--in-place replaces a file)");
  }
  SafeFile file;
  std::string why;
  if (!file.open(target, &why)) return failed(std::move(result), kExitError, named + why);
  if (!copy_into(&file, promise)) return failed(std::move(result), kExitError, kReadAgain);
  RepairedBytes repaired(in_fd, pieces, promise->frame);
  bool unfaithful = false;
  const SafeFile::Check check = [&](int fd) {
    if (lseek(fd, 0, SEEK_SET) != 0) return "read error: " + error_text(errno);
    const std::string wrong =
        check_repaired(settings, fd, &repaired, *promise, &result.report.samples);
    if (!input_unchanged(in_fd, in_stat, summary.input_bytes)) return std::string(kInputChanged);
    unfaithful = !wrong.empty();
    return unfaithful ? "the repaired file did not read back as promised: " + wrong : wrong;
  };
  const std::string backup =
      fix.in_place && !fix.backup_suffix.empty() ? path + fix.backup_suffix : "";
  if (!file.commit(check, backup, &why)) {
    return unfaithful ? failed(std::move(result), kExitUnrepairable, kUnfaithful + why)
                      : failed(std::move(result), kExitError, named + why);
  }
  result.report.output = target;
  return result;
}

RepairResult Repair::finish(const std::string &path, const Summary &summary) {
  Plan &p = *plan_;
  const FixRequest &fix = p.settings.fix;
  RepairResult result;
  result.report.dry_run = fix.dry_run;
  if (p.unreadable) return failed(std::move(result), kExitError, kReadAgain);
  // Nothing to repair in what holds no audio: the check has said so.
  if (!summary.has_audio() || p.kept_frames == 0) return result;
  Promise promise;
  std::string why;
  if (!p.decide(summary, &promise, &result, &why)) {
    return failed(std::move(result), kExitUnrepairable, kUnfaithful + why);
  }
  if (!result.report.changed && (fix.dry_run || fix.in_place)) {
    result.report.samples = summary.samples;
    return result;
  }
  if (fix.dry_run) return p.check_only(summary, &promise, std::move(result));
  return p.write(path, summary, &promise, std::move(result));
}

}  // namespace mpaframe::tool
