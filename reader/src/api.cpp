// The C interface: arguments checked here, the work done by the Reader that
// lives in the caller's block.
#include <stdint.h>

#include "mpaframe.h"
#include "mpaframe_stream.h"
#include "reader.h"

using mpaframe::stream::Reader;

// Turns C calls into calls on a Reader kept in a block of memory that the caller supplies; nothing
// here allocates. An init call comes first: it checks the header version and the block, sets up
// the Reader and hands back a pointer into that same block as the handle. Later calls pass the
// handle through reader_of, which yields null for a null handle or a Reader that does not report
// itself valid, and they answer that with MPAFS_E_ARGUMENT. Results of the Reader's own methods go
// back to the caller unchanged.
struct mpafs_reader {
  Reader reader;
};

namespace {

// The block's address must be a multiple of this many bytes.
constexpr uintptr_t kAlignment = 8;
constexpr uint32_t kKnownFlags = MPAFS_FLAG_INDEX | MPAFS_FLAG_TOTALS_ONLY;
constexpr uint32_t kVersionsPerMajor = 10000;  // MPAFS_VERSION_NUMBER: major x 10000 + ...

// A header of this major version and of this minor version or an older one,
// with this event size, is served: within a major version the library only
// grows (the header's rules of growth).
bool serves(uint32_t header_version, size_t event_size) {
  // With a library at 10200, a header at 10100 is served, while 10300 (newer minor) and 20000
  // (other major) are refused. The event size must match exactly because mpafs_reader_next passes
  // the caller's own mpafs_event to the Reader.
  return header_version / kVersionsPerMajor == MPAFS_VERSION_MAJOR &&
         header_version <= MPAFS_VERSION_NUMBER && event_size == sizeof(mpafs_event);
}

// The block is judged before the flags, so a bad block with bad flags gives MPAFS_E_MEMORY.
// Nothing is written to the block or to *reader until every check has passed.
int32_t init_in(void *memory, size_t size, uint32_t flags, mpafs_reader **reader) {
  if (memory == nullptr || size < sizeof(mpafs_reader)) return MPAFS_E_MEMORY;
  if (reinterpret_cast<uintptr_t>(memory) % kAlignment != 0) return MPAFS_E_MEMORY;
  if ((flags & ~kKnownFlags) != 0) return MPAFS_E_ARGUMENT;
  mpafs_reader *r = static_cast<mpafs_reader *>(memory);
  r->reader.init(flags);
  *reader = r;
  return MPAFS_OK;
}

// The null test must stay first, as valid() reads the block itself.
Reader *reader_of(mpafs_reader *r) {
  return r != nullptr && r->reader.valid() ? &r->reader : nullptr;
}
const Reader *reader_of(const mpafs_reader *r) {
  return r != nullptr && r->reader.valid() ? &r->reader : nullptr;
}

}  // namespace

extern "C" {

// The texts are string literals: the caller must not free them, and a code not listed still gets a
// text, not null.
MPAFS_API const char *mpafs_result_text(int32_t result) {
  switch (result) {
    case MPAFS_OK:
      return "success";
    case MPAFS_EVENT:
      return "an event";
    case MPAFS_DONE:
      return "done";
    case MPAFS_NEED_INPUT:
      return "more input needed";
    case MPAFS_E_ARGUMENT:
      return "invalid argument";
    case MPAFS_E_MEMORY:
      return "memory block null, too small or misaligned";
    case MPAFS_E_STATE:
      return "call out of order";
    case MPAFS_E_INDEX_FORMAT:
      return "not a seek index of this format";
    case MPAFS_E_INDEX_DAMAGED:
      return "damaged seek index";
    case MPAFS_E_PAST_END:
      return "seek target past the end";
    case MPAFS_E_VERSION:
      return "header version not served by this library";
    case MPAFS_E_EMPTY_INPUT:
      return "no bytes given: end the input with mpafs_reader_end_input";
    case MPAFS_E_INDEX_VERSION:
      return "seek index of another format version: make it again";
    case MPAFS_E_INDEX_MISMATCH:
      return "the stream is not the one the seek index was made of";
    default:
      return "unknown result";
  }
}

MPAFS_API uint32_t mpafs_version(void) { return MPAFS_VERSION_NUMBER; }

MPAFS_API uint32_t mpafs_core_version(void) { return MPAFRAME_VERSION_NUMBER; }

// Measured when the library is built, so callers can size the block at run time; init_in refuses a
// smaller one.
MPAFS_API size_t mpafs_reader_size(void) { return sizeof(mpafs_reader); }

MPAFS_API int32_t mpafs_reader_init_version(void *memory, size_t size, uint32_t flags,
                                            mpafs_reader **reader, uint32_t header_version,
                                            size_t event_size) {
  // Tested first because the next statement writes through it. Clearing the handle there means a
  // failed init leaves null, which later calls refuse.
  if (reader == nullptr) return MPAFS_E_ARGUMENT;
  *reader = nullptr;
  if (!serves(header_version, event_size)) return MPAFS_E_VERSION;
  return init_in(memory, size, flags, reader);
}

MPAFS_API int32_t mpafs_reader_input(mpafs_reader *reader, const uint8_t *data, size_t size) {
  Reader *r = reader_of(reader);
  // Only the handle is checked here; data and size reach the Reader as given.
  return r == nullptr ? MPAFS_E_ARGUMENT : r->input(data, size);
}

MPAFS_API int32_t mpafs_reader_end_input(mpafs_reader *reader) {
  Reader *r = reader_of(reader);
  return r == nullptr ? MPAFS_E_ARGUMENT : r->end_input();
}

MPAFS_API int32_t mpafs_reader_next(mpafs_reader *reader, mpafs_event *event) {
  Reader *r = reader_of(reader);
  if (r == nullptr || event == nullptr) return MPAFS_E_ARGUMENT;
  return r->next(event);
}

MPAFS_API int32_t mpafs_reader_approximate_seek(const mpafs_reader *reader, uint64_t sample,
                                                uint64_t *offset, uint32_t *method) {
  const Reader *r = reader_of(reader);
  // Reader::approximate_seek writes through both pointers without testing them. When it returns
  // MPAFS_E_STATE, neither has been written.
  if (r == nullptr || offset == nullptr || method == nullptr) return MPAFS_E_ARGUMENT;
  return r->approximate_seek(sample, offset, method);
}

MPAFS_API int32_t mpafs_reader_seek_to(mpafs_reader *reader, uint64_t sample) {
  Reader *r = reader_of(reader);
  return r == nullptr ? MPAFS_E_ARGUMENT : r->seek_to(sample);
}

MPAFS_API int32_t mpafs_reader_index_info(const mpafs_reader *reader, mpafs_index_info *info) {
  const Reader *r = reader_of(reader);
  if (r == nullptr || info == nullptr) return MPAFS_E_ARGUMENT;
  return r->index_info(info);
}

MPAFS_API int32_t mpafs_reader_init_seek_version(void *memory, size_t size,
                                                 const mpafs_index_info *info,
                                                 const uint64_t *entries, uint64_t count,
                                                 uint64_t sample, mpafs_reader **reader,
                                                 uint64_t *read_from, uint32_t header_version,
                                                 size_t event_size) {
  // entries is not tested here but goes on to init_seek together with its count.
  if (info == nullptr || reader == nullptr || read_from == nullptr) return MPAFS_E_ARGUMENT;
  *reader = nullptr;
  if (!serves(header_version, event_size)) return MPAFS_E_VERSION;
  // A local handle keeps the caller's null until init_seek has succeeded too, although the block
  // is already initialised by then.
  mpafs_reader *r = nullptr;
  // This entry point takes no flags, so the Reader starts with none set.
  const int32_t made = init_in(memory, size, 0, &r);
  if (made != MPAFS_OK) return made;
  const int32_t result = r->reader.init_seek(*info, entries, count, sample, read_from);
  if (result != MPAFS_OK) return result;
  *reader = r;
  return MPAFS_OK;
}

}  // extern "C"
