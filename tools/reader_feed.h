// The tool's one duty to the stream reader: hand it the bytes of a file
// descriptor until it is done, and pass each event on.
#ifndef MPAFRAME_TOOLS_READER_FEED_H
#define MPAFRAME_TOOLS_READER_FEED_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>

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

// The answer of a SEEK event, method named.
SeekAnswer exact_answer(const mpafs_seek &seek, double time, const char *method);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_READER_FEED_H
