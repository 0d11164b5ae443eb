#include "index_file.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "output.h"
#include "reader_feed.h"
#include "safe_file.h"

namespace mpaframe::tool {

namespace {

using ull = unsigned long long;

// Reads up to size bytes into bytes (appended); false on a read error.
bool read_up_to(int fd, size_t size, std::string *bytes) {
  char block[65536];
  while (size > 0) {
    const ssize_t got = ::read(fd, block, std::min(size, sizeof block));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(block, static_cast<size_t>(got));
    size -= static_cast<size_t>(got);
  }
  return true;
}

struct LoadedIndex {
  mpafs_index_info info{};
  std::vector<uint64_t> entries;
  std::string error;
};

// The length of the input on fd, when it is a regular file.
std::optional<uint64_t> regular_length(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

std::string index_error(const std::string &path, int32_t result) {
  std::string why = mpafs_result_text(result);
  if (result == MPAFS_E_INDEX_VERSION) why += " (remove " + printable(path) + " to make it anew)";
  return "--index: " + printable(path) + ": " + why;
}

// Loads and checks the whole index: no more bytes than its head says it
// has, nor than an index of the input can have (a device or a file of
// another kind is not read on), then its facts, then its values.
LoadedIndex load_index(int index_fd, const std::string &path, std::optional<uint64_t> input) {
  LoadedIndex index;
  const std::string name = "--index: " + printable(path) + ": ";
  const uint64_t limit = input ? mpafs_index_size_limit(*input) : ~uint64_t{0};
  const std::optional<uint64_t> length = regular_length(index_fd);
  if (length && *length > limit) {
    index.error = name + format("%llu bytes, more than an index of this input can have",
                                static_cast<ull>(*length));
    return index;
  }
  std::string bytes;
  uint64_t saved = 0;
  int32_t result = 0;
  if (!read_up_to(index_fd, MPAFS_INDEX_HEAD_BYTES, &bytes)) {
    index.error = name + "read error: " + error_text(errno);
    return index;
  }
  const uint8_t *head = reinterpret_cast<const uint8_t *>(bytes.data());
  result = mpafs_index_peek(head, bytes.size(), &saved);
  if (result == 0 && saved > limit) {
    index.error = name + format("says it has %llu bytes, more than an index of this input can have",
                                static_cast<ull>(saved));
    return index;
  }
  // One byte past what the head says: an index longer than it says is
  // damaged.
  if (result == 0 && !read_up_to(index_fd, static_cast<size_t>(saved - bytes.size() + 1), &bytes)) {
    index.error = name + "read error: " + error_text(errno);
    return index;
  }
  const uint8_t *data = reinterpret_cast<const uint8_t *>(bytes.data());
  if (result == 0) result = mpafs_index_load(data, bytes.size(), &index.info, nullptr, 0);
  if (result == 0) {
    index.entries.resize(index.info.entries);
    result = mpafs_index_load(data, bytes.size(), &index.info, index.entries.data(),
                              index.entries.size());
  }
  if (result != 0) index.error = index_error(path, result);
  return index;
}

// An index made of another file: its length tells, where the input has one.
std::string index_mismatch(std::optional<uint64_t> input, const LoadedIndex &index) {
  if (!input || *input == index.info.input_bytes) return "";
  return format("--index: made of an input of %llu bytes, this one has %llu",
                static_cast<ull>(index.info.input_bytes), static_cast<ull>(*input));
}

enum class Skip { kDone, kEnded, kFailed };

// Moves fd to offset: by seeking, or, on a pipe, by reading past the bytes;
// kEnded when the input ends before it, kFailed (errno set) on a read error.
Skip skip_to(int fd, uint64_t offset) {
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) return Skip::kDone;
  char block[65536];
  while (offset > 0) {
    const ssize_t got = ::read(fd, block, std::min<uint64_t>(offset, sizeof block));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Skip::kFailed;
    if (got == 0) return Skip::kEnded;
    offset -= static_cast<uint64_t>(got);
  }
  return Skip::kDone;
}

// The words for an input that is not the stream indexed, and how it shows.
std::string not_indexed(const std::string &path, const std::string &how) {
  return "--index: " + printable(path) + ": the input is not the stream it was made of (" + how +
         ")";
}

Analysis seek_error(std::string message) {
  Analysis analysis;
  analysis.from_index = true;
  analysis.seek_error = std::move(message);
  return analysis;
}

// TIME is the nearest sample at the first segment's sampling rate, as in a
// full pass.
Analysis seek_from(int fd, size_t read_size, const Settings &settings, const LoadedIndex &index) {
  const mpafs_index_info &info = index.info;
  const std::string &path = settings.index_file;
  const uint64_t sample = static_cast<uint64_t>(llround(settings.seek.value * info.sample_rate));
  std::unique_ptr<uint64_t[]> block = reader_block();
  mpafs_reader *reader = nullptr;
  uint64_t read_from = 0;
  const int32_t result =
      mpafs_reader_init_seek(block.get(), mpafs_reader_size(), &info, index.entries.data(),
                             index.entries.size(), sample, &reader, &read_from);
  if (result == MPAFS_E_PAST_END) {
    return seek_error("--seek " + settings.seek.text + ": past the end of the stream");
  }
  if (result != 0) return seek_error(index_error(path, result));
  Analysis analysis;
  analysis.from_index = true;
  const Skip skipped = skip_to(fd, read_from);
  if (skipped == Skip::kFailed) {
    analysis.read_errno = errno != 0 ? errno : EIO;
    return analysis;
  }
  if (skipped == Skip::kEnded) {
    return seek_error(
        not_indexed(path, format("it ends before byte %llu, where the index has a frame",
                                 static_cast<ull>(read_from))));
  }
  std::optional<mpafs_seek> answer;
  analysis.read_errno = feed_reader(reader, fd, read_size, [&](const mpafs_event &e) {
    if (e.type == MPAFS_EVENT_SEEK) answer = e.u.seek;
  });
  if (analysis.read_errno != 0) return analysis;
  // Only an answer of the stream indexed is an answer.
  if (!answer || answer->result != 0) {
    return seek_error(not_indexed(path, format("its bytes from byte %llu on are not those indexed",
                                               static_cast<ull>(read_from))));
  }
  analysis.summary.seek = exact_answer(*answer, settings.seek.value, "index");
  return analysis;
}

}  // namespace

std::string save_index(const std::string &path, const mpafs_reader *reader,
                       const std::vector<uint64_t> &entries) {
  mpafs_index_info info;
  int32_t result = mpafs_reader_index_info(reader, &info);
  if (result == MPAFS_E_STATE || (result == 0 && info.audio_frames == 0)) {
    return "--index: " + printable(path) + " not written: the input holds no audio frame";
  }
  if (result != 0) return std::string("--index: ") + mpafs_result_text(result);
  std::vector<uint8_t> saved(mpafs_index_saved_size(entries.size()));
  result = mpafs_index_save(&info, entries.data(), entries.size(), saved.data(), saved.size());
  if (result != 0) return std::string("--index: ") + mpafs_result_text(result);
  SafeFile file;
  std::string error;
  if (!file.open(path, &error)) return "--index: " + printable(path) + ": " + error;
  file.write(saved.data(), saved.size());  // a failure is kept, and commit says it
  const SafeFile::Check read_back = [&](int fd) {
    return file_holds(fd, saved.data(), saved.size())
               ? std::string()
               : std::string("the index read back is not what was written");
  };
  if (!file.commit(read_back, "", &error)) return "--index: " + printable(path) + ": " + error;
  return "";
}

std::string index_is_input(int fd, const std::string &path) {
  struct stat input;
  struct stat index;
  if (fstat(fd, &input) != 0 || stat(path.c_str(), &index) != 0) return "";
  if (input.st_dev != index.st_dev || input.st_ino != index.st_ino) return "";
  return "--index: " + printable(path) + " is the input itself";
}

std::optional<Analysis> seek_with_saved_index(int fd, size_t read_size, const Settings &settings) {
  const std::string &path = settings.index_file;
  const int index_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (index_fd < 0 && errno == ENOENT) return std::nullopt;
  if (index_fd < 0) return seek_error("--index: " + printable(path) + ": " + error_text(errno));
  const std::optional<uint64_t> input = regular_length(fd);
  const LoadedIndex index = load_index(index_fd, path, input);
  close(index_fd);
  const std::string mismatch = index.error.empty() ? index_mismatch(input, index) : index.error;
  if (!mismatch.empty()) return seek_error(mismatch);
  return seek_from(fd, read_size, settings, index);
}

}  // namespace mpaframe::tool
