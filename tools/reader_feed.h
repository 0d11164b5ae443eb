// The tool's one duty to the stream reader: hand it the bytes of a file
// descriptor until it is done, and pass each event on.
#ifndef MPAFRAME_TOOLS_READER_FEED_H
#define MPAFRAME_TOOLS_READER_FEED_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <vector>

#include "mpaframe_stream.h"
#include "summary.h"

namespace mpaframe::tool {

// A block for one reader: mpafs_reader_size() bytes, 8-byte aligned.
std::unique_ptr<uint64_t[]> reader_block();

using EventHandler = std::function<void(const mpafs_event &)>;

// Reads fd, read_size bytes at a time at most, into the reader until it is
// done; each event goes to on_event. The read buffer starts small and
// doubles only while reads fill it, so a short input or a pipe never costs
// the whole read size. Returns 0, or the errno of a failed read.
int feed_reader(mpafs_reader *reader, int fd, size_t read_size, const EventHandler &on_event);

// Where the bytes come from when they are not read from a descriptor (a
// buffer in memory, a host's file object): asked for the next chunk each
// time the reader has used every byte of the last, it points *data at the
// chunk and returns its length, 0 at the end of the input, or -1 with errno
// set. A chunk stays valid until the next call.
using ChunkSource = std::function<ssize_t(const uint8_t **data)>;

// The same duty with the bytes of a chunk source. Returns 0, or the errno of
// a failed chunk (EIO when the source set none).
int feed_reader(mpafs_reader *reader, const ChunkSource &next_chunk, const EventHandler &on_event);

// The name the output gives an approximate seek's method (MPAFS_SEEK_*).
const char *approximate_method_name(uint32_t method);

// The input's bytes while its events are handled: those of the last two
// reads in place, and older ones read again from the file.
class InputBytes {
 public:
  InputBytes(int fd, size_t read_size);
  // Reads the next bytes into the buffer not read last, so that the bytes
  // of the read before stay. The bytes read (0 at the end), or -1 with errno.
  ssize_t read_next();
  const uint8_t *last_read() const { return buffers_[current_].data(); }
  // The bytes [offset, offset + length) of the input, in one piece, valid
  // until the next call: in place where one read holds them, else copied,
  // or read again where the last two reads do not reach back to them. Null
  // when they cannot be had (a pipe, a read error).
  const uint8_t *get(uint64_t offset, size_t length);

 private:
  int fd_;
  std::vector<uint8_t> buffers_[2];
  uint64_t start_[2] = {0, 0};  // input offset of each buffer's first byte
  size_t filled_[2] = {0, 0};
  int current_ = 0;
  uint64_t end_ = 0;  // bytes read so far
  std::vector<uint8_t> scratch_;
};

using BytesEventHandler = std::function<void(const mpafs_event &, InputBytes *)>;

// feed_reader, with the bytes of each event at hand.
int feed_reader(mpafs_reader *reader, int fd, size_t read_size, const BytesEventHandler &on_event);

// The answer of a SEEK event, method named.
SeekAnswer exact_answer(const mpafs_seek &seek, double time, const char *method);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_READER_FEED_H
