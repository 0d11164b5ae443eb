// One pass over an input: its bytes read and handed on, and the summary
// built from what comes back.
#ifndef MPAFRAME_TOOLS_ANALYSE_H
#define MPAFRAME_TOOLS_ANALYSE_H

#include <stddef.h>

#include <functional>
#include <string>

#include "cli.h"
#include "reader_feed.h"
#include "summary.h"

namespace mpaframe::tool {

using FrameListener = std::function<void(const FrameLine &)>;

struct Analysis {
  Summary summary;
  int read_errno = 0;       // a read failed
  std::string failure;      // the input could not be used at all
  std::string seek_error;   // --seek could not be answered (past the end, say)
  std::string write_error;  // --index could not be written
  bool from_index = false;  // answered from a saved index: only summary.seek is known
};

// Reads fd to its end, read_size bytes at a time at most; lists each frame
// to on_frame when set; answers --seek and writes --index; hands every event
// with its bytes to also when it is set. With --seek --exact and a saved
// --index, reads only what the seek needs. Throws std::bad_alloc when memory
// runs out.
Analysis analyse(int fd, size_t read_size, const Settings &settings, const FrameListener &on_frame,
                 const BytesEventHandler &also = {});

// The same pass over the bytes of a chunk source, for hosts that hold the
// input otherwise (the Python package: a buffer, a file object): frames
// listed and an exact --seek answered as above; an approximate --seek and
// --index are not. Throws std::bad_alloc when memory runs out.
Analysis analyse_chunks(const ChunkSource &source, const Settings &settings,
                        const FrameListener &on_frame);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_ANALYSE_H
