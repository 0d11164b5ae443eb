// The index file of --index: the stream reader's seek index saved after a
// full pass, and loaded again by --seek --exact --index to answer while
// reading only a little of the stream.
#ifndef MPAFRAME_TOOLS_INDEX_FILE_H
#define MPAFRAME_TOOLS_INDEX_FILE_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "analyse.h"
#include "mpaframe_stream.h"

namespace mpaframe::tool {

// Writes the index of a finished pass to path; an error text, or empty.
std::string save_index(const std::string &path, const mpafs_reader *reader,
                       const std::vector<uint64_t> &entries);

// An error text when path names the input on fd itself, else empty.
std::string index_is_input(int fd, const std::string &path);

// With a saved index at settings.index_file, the exact seek answered from
// it; nothing when there is no such file (the full pass then writes it).
std::optional<Analysis> seek_with_saved_index(int fd, size_t read_size, const Settings &settings);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_INDEX_FILE_H
