/*
 * Drives an mpafs_reader to its end: a loop asks for events, hands them to a callback and supplies
 * bytes only on MPAFS_NEED_INPUT. One loop takes chunks from a source, and Feeder makes a
 * descriptor into such a source. The other reads through InputBytes, which keeps the last two
 * reads so that a handler can fetch the bytes behind an event. A read of 0 is passed on as the end
 * of input, and the loop goes on until the reader wants nothing more.
 */
#include "reader_feed.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace mpaframe::tool {

namespace {

constexpr size_t kFirstRead = 64u << 10;

// Reads into a buffer that grows only as reads fill it.
class Feeder {
 public:
  Feeder(int fd, size_t read_size) : fd_(fd), read_size_(read_size) {
    buffer_.resize(std::min(read_size_, kFirstRead));
  }
  // Bytes read (0 at the end), or -1 with errno set.
  ssize_t read_some() {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got > 0 && static_cast<size_t>(got) == buffer_.size() && buffer_.size() < read_size_) {
        // Only noted here: next_chunk has already taken data(), and a resize now could move the
        // buffer away from that pointer.
        grow_ = true;
      }
      return got;
    }
  }
  const uint8_t *data() const { return buffer_.data(); }
  // Called once the reader has used the bytes: a full read asks for more.
  void maybe_grow() {
    if (!grow_) return;
    grow_ = false;
    // With a read_size of 150 KiB the buffer goes from 64 to 128 to 150 KiB.
    buffer_.resize(std::min(read_size_, buffer_.size() * 2));
  }

 private:
  int fd_;
  size_t read_size_;
  std::vector<uint8_t> buffer_;
  bool grow_ = false;
};

}  // namespace

std::unique_ptr<uint64_t[]> reader_block() {
  // Rounds up to whole 64-bit words: 17 bytes would take (17 + 7) / 8 = 3.
  return std::make_unique<uint64_t[]>((mpafs_reader_size() + 7) / 8);
}

int feed_reader(mpafs_reader *reader, int fd, size_t read_size, const EventHandler &on_event) {
  Feeder feeder(fd, read_size);
  const ChunkSource next_chunk = [&feeder](const uint8_t **data) {
    // Must come before data(), since growing can move the buffer.
    feeder.maybe_grow();
    *data = feeder.data();
    return feeder.read_some();
  };
  return feed_reader(reader, next_chunk, on_event);
}

int feed_reader(mpafs_reader *reader, const ChunkSource &next_chunk, const EventHandler &on_event) {
  mpafs_event event;
  for (;;) {
    const int32_t got = mpafs_reader_next(reader, &event);
    if (got == MPAFS_EVENT) {
      on_event(event);
      continue;
    }
    // MPAFS_DONE; the calls are made in order, so no error can come.
    if (got != MPAFS_NEED_INPUT) return 0;
    const uint8_t *data = nullptr;
    const ssize_t n = next_chunk(&data);
    if (n < 0) return errno != 0 ? errno : EIO;
    if (n > 0) {
      mpafs_reader_input(reader, data, static_cast<size_t>(n));
    } else {
      // No return here: the reader may still have events to give before it is done.
      mpafs_reader_end_input(reader);
    }
  }
}

const char *approximate_method_name(uint32_t method) {
  switch (method) {
    case MPAFS_SEEK_XING_TOC:
      return "xing-toc";
    case MPAFS_SEEK_VBRI_TOC:
      return "vbri-toc";
    case MPAFS_SEEK_CBR:
      return "cbr";
    case MPAFS_SEEK_AVERAGE:
      return "average";
    default:
      return "unknown";
  }
}

InputBytes::InputBytes(int fd, size_t read_size) : fd_(fd) {
  buffers_[0].resize(read_size);
  buffers_[1].resize(read_size);
}

ssize_t InputBytes::read_next() {
  const int next = 1 - current_;
  for (;;) {
    const ssize_t got = ::read(fd_, buffers_[next].data(), buffers_[next].size());
    if (got < 0 && errno == EINTR) continue;
    // At the end or on an error the bookkeeping stays as it was, so get can still serve the last
    // two reads to the events that follow.
    if (got <= 0) return got;
    current_ = next;
    start_[next] = end_;
    filled_[next] = static_cast<size_t>(got);
    end_ += static_cast<uint64_t>(got);
    return got;
  }
}

const uint8_t *InputBytes::get(uint64_t offset, size_t length) {
  const int last = current_;
  const int before = 1 - current_;
  for (int i : {last, before}) {
    if (offset >= start_[i] && offset + length <= start_[i] + filled_[i]) {
      return buffers_[i].data() + (offset - start_[i]);
    }
  }
  scratch_.resize(length);
  const uint64_t joined_start = start_[before];
  // After the first read the other buffer is still empty, so there is nothing to join.
  const bool adjacent = filled_[before] > 0 && start_[before] + filled_[before] == start_[last];
  if (adjacent && offset >= joined_start && offset + length <= start_[last] + filled_[last]) {
    // Neither buffer holds the whole range, so the split lies inside it. With 50 bytes from offset
    // 100 in the older buffer and the newer one starting at 150, 10 bytes at 145 take 5 from each.
    const size_t head = static_cast<size_t>(start_[last] - offset);
    memcpy(scratch_.data(), buffers_[before].data() + (offset - joined_start), head);
    memcpy(scratch_.data() + head, buffers_[last].data(), length - head);
    return scratch_.data();
  }
  size_t done = 0;
  while (done < length) {
    // pread does not move the descriptor's position, so read_next carries on where it stopped.
    // Offsets count from the first byte read, which must therefore be the start of the file.
    const ssize_t got =
        pread(fd_, scratch_.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // A range that runs past the end also lands here; a partly filled scratch_ is not handed out.
    if (got <= 0) return nullptr;
    done += static_cast<size_t>(got);
  }
  return scratch_.data();
}

int feed_reader(mpafs_reader *reader, int fd, size_t read_size, const BytesEventHandler &on_event) {
  InputBytes bytes(fd, read_size);
  mpafs_event event;
  for (;;) {
    const int32_t got = mpafs_reader_next(reader, &event);
    if (got == MPAFS_EVENT) {
      on_event(event, &bytes);
      continue;
    }
    if (got != MPAFS_NEED_INPUT) return 0;
    const ssize_t n = bytes.read_next();
    if (n < 0) return errno;
    if (n > 0) {
      mpafs_reader_input(reader, bytes.last_read(), static_cast<size_t>(n));
    } else {
      mpafs_reader_end_input(reader);
    }
  }
}

SeekAnswer exact_answer(const mpafs_seek &seek, double time, const char *method) {
  SeekAnswer answer;
  // Makes seek_text and seek_json show the discard, frame and preroll values.
  answer.exact = true;
  answer.time = time;
  answer.sample = seek.sample;
  answer.offset = seek.offset;
  answer.discard_samples = seek.discard_samples;
  answer.frame = seek.frame;
  answer.preroll_frames = seek.preroll_frames;
  answer.method = method;
  return answer;
}

}  // namespace mpaframe::tool
