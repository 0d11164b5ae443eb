// The host loop around the stream parser: reads a stream in bounded windows,
// skips leading ID3v2 tags, walks the frames with Mp3ParserFrame, carries the
// bytes the library has not examined into the next window, reads a frame that
// reaches past the window whole before going on, and at the end of the input
// presents the final bytes followed by zero bytes so that the last frames are
// decided. Memory is constant whatever the length of the input.
#ifndef MPAFRAME_TOOLS_HOST_H
#define MPAFRAME_TOOLS_HOST_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

namespace mpahost {

// Where the bytes come from. read() returns the number of bytes stored (at
// most capacity, possibly fewer, as from a pipe), 0 at the end of the input,
// or -1 with errno set on a read error.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual long read(uint8_t *dst, size_t capacity) = 0;
};

// Reads a file descriptor; retries reads interrupted by a signal.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  long read(uint8_t *dst, size_t capacity) override;

 private:
  int fd_;
};

// Reads bytes held in memory, at most max_chunk bytes per call, the way a
// pipe hands them out.
class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t *data, size_t size, size_t max_chunk = SIZE_MAX)
      : data_(data), size_(size), max_chunk_(max_chunk) {}
  long read(uint8_t *dst, size_t capacity) override;

 private:
  const uint8_t *data_;
  size_t size_;
  size_t max_chunk_;
  size_t position_ = 0;
};

// Window bytes: the default, and the least a window may hold. The least must
// fit the longest frame the tables allow (MPEG-2 Layer II at 160 kbit/s and
// 8000 Hz: 2881 bytes) plus the 4 bytes of the header that confirms it, so
// that any undecided candidate can be decided once it starts the window.
constexpr size_t kDefaultWindow = 64 * 1024;
constexpr size_t kMinWindow = 4096;

// Zero bytes placed behind the final bytes of the input. A candidate the
// library leaves undecided asks for at most its frame length plus 4 bytes
// (confirmation) or 4 + 32 + 116 bytes (Layer III tag area) from its header;
// 4096 covers both for every frame the tables allow.
constexpr size_t kEndPadding = 4096;

struct Options {
  size_t window = kDefaultWindow;  // raised to kMinWindow when smaller
};

// One frame as the host reports it. Offsets count from the first byte of the
// input; the zero bytes added at the end are never counted.
struct FrameRecord {
  uint64_t index;       // 0 for the first frame
  uint64_t offset;      // of the first header byte
  uint32_t length;      // from the header, header included
  uint32_t present;     // bytes of it in the input: length unless truncated
  int32_t bit_rate;     // kbit/s
  int32_t sample_rate;  // Hz
  int32_t samples_per_frame;
  bool truncated;  // the input ended inside the frame
  bool vbr_tag;    // the first frame carries a Xing, Info or VBRI tag
};

enum class TagKind { kNone, kXing, kInfo, kVbri };

struct StreamSummary {
  // Input.
  uint64_t input_bytes = 0;  // bytes read, the zero padding excluded
  bool read_failed = false;
  int read_errno = 0;

  // Leading ID3v2 tags (consecutive ones are all skipped).
  uint64_t id3v2_bytes = 0;
  uint32_t id3v2_tags = 0;
  bool id3v2_truncated = false;  // the input ended inside a tag

  // The first frame.
  int32_t version = 0;  // index: 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  int32_t layer = 0;
  int32_t sample_rate = 0;
  int32_t channel_mode = 0;  // header bits: 0 stereo, 1 joint, 2 dual, 3 single
  int32_t samples_per_frame = 0;
  int32_t first_bit_rate = 0;
  uint64_t first_frame_offset = 0;
  uint32_t first_frame_length = 0;

  // Frames. frames counts every whole frame, the tag frame included;
  // audio_frames leaves the tag frame out; a truncated last frame is in
  // neither and is described by truncated_*.
  uint64_t frames = 0;
  uint64_t audio_frames = 0;
  uint64_t audio_bytes = 0;  // bytes of the audio frames
  int32_t min_bit_rate = 0;
  int32_t max_bit_rate = 0;
  bool constant_bit_rate = true;  // every audio frame has the same bit rate
  bool truncated_frame = false;
  uint64_t truncated_offset = 0;
  uint32_t truncated_length = 0;   // from its header
  uint32_t truncated_present = 0;  // bytes of it in the input

  // VBR tag of the first frame.
  TagKind tag = TagKind::kNone;
  uint32_t tag_frames = 0;  // 0 when the tag gives none
  uint32_t tag_bytes = 0;
  bool tag_has_frames = false;
  bool tag_has_bytes = false;
  bool tag_has_toc = false;
  uint8_t toc[100] = {};

  // Bytes that held no frame: before the first frame and between frames.
  uint64_t junk_bytes = 0;
  uint64_t junk_ranges = 0;

  // Bytes after the last frame, and what they were recognised as.
  uint64_t trailing_bytes = 0;
  uint64_t trailing_id3v1 = 0;
  uint64_t trailing_apev2 = 0;
  uint64_t trailing_unknown = 0;

  // Any frame at all, the tag frame or a truncated one included.
  bool has_frames() const { return frames > 0 || truncated_frame; }
  // At least one whole frame of audio: a tag frame alone holds none.
  bool has_audio() const { return audio_frames > 0; }
  double duration() const;          // audio_frames x samples per frame / rate, s
  double tag_duration() const;      // tag frame count x samples per frame / rate, s
  double average_bit_rate() const;  // audio bytes x 8 / duration, kbit/s
};

using FrameCallback = std::function<void(const FrameRecord &)>;

// Walks the whole input; calls on_frame (when set) for every frame in order,
// the truncated last one included. Returns when the input ends or a read fails.
StreamSummary scan_stream(ByteSource &source, const Options &options,
                          const FrameCallback &on_frame);

// Byte offset at which to start reading to play from time seconds, or -1
// when the stream gives no way to tell. method names the rule used: "toc"
// (Xing table of contents over the tag's byte total), "cbr" (constant bit
// rate) or "average" (the average bit rate of a variable stream).
int64_t seek_offset(const StreamSummary &summary, double time, std::string *method);

const char *version_name(int32_t version);
const char *channel_mode_name(int32_t mode);
const char *tag_name(TagKind tag);

}  // namespace mpahost

#endif  // MPAFRAME_TOOLS_HOST_H
