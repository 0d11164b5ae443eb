#include "reader_feed.h"

#include <errno.h>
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
  return std::make_unique<uint64_t[]>((mpafs_reader_size() + 7) / 8);
}

int feed_reader(mpafs_reader *reader, int fd, size_t read_size, const EventHandler &on_event) {
  Feeder feeder(fd, read_size);
  const ChunkSource next_chunk = [&feeder](const uint8_t **data) {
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

SeekAnswer exact_answer(const mpafs_seek &seek, double time, const char *method) {
  SeekAnswer answer;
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
