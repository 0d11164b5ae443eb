/*
 * Answers a seek from an index saved on disk, and writes such an index. A seek loads the index
 * file, compares the input length it records with the input's own, and then starts a reader at the
 * offset the entries give, so the part before it need not be parsed. Failures travel as text: in
 * the Analysis for a seek, as the returned string elsewhere, where empty means success. Saving
 * goes through SafeFile, so an older index stays until the new one has been synced and read back.
 */
#include "seek_index.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "output.h"
#include "reader_feed.h"
#include "safe_file.h"

namespace mpaframe::tool {

namespace {

using ull = unsigned long long;

bool read_whole(int fd, std::string *bytes) {
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes->append(block, static_cast<size_t>(got));
  }
}

// info and entries may be used only while error is empty.
struct LoadedIndex {
  mpafs_index_info info{};
  std::vector<uint64_t> entries;
  std::string error;
};

// Loads and checks the whole index: first for its facts, then its entries.
LoadedIndex load_index(int index_fd, const std::string &path) {
  LoadedIndex index;
  std::string bytes;
  if (!read_whole(index_fd, &bytes)) {
    index.error = "--index: " + printable(path) + ": read error: " + error_text(errno);
    return index;
  }
  const uint8_t *data = reinterpret_cast<const uint8_t *>(bytes.data());
  // With no array to fill, this call yields the facts alone; info.entries then sizes the vector
  // for the second call. If this one fails, nothing is resized and its result is the one reported.
  int32_t result = mpafs_index_load(data, bytes.size(), &index.info, nullptr, 0);
  if (result == 0) {
    index.entries.resize(index.info.entries);
    result = mpafs_index_load(data, bytes.size(), &index.info, index.entries.data(),
                              index.entries.size());
  }
  if (result != 0) {
    index.error = "--index: " + printable(path) + ": " + mpafs_result_text(result);
  }
  return index;
}

// An index made of another file: its length tells, where the input has one.
std::string index_mismatch(int fd, const LoadedIndex &index) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return "";
  const uint64_t length = static_cast<uint64_t>(info.st_size);
  if (length == index.info.input_bytes) return "";
  return format("--index: made of an input of %llu bytes, this one has %llu",
                static_cast<ull>(index.info.input_bytes), static_cast<ull>(length));
}

// Moves fd to offset: by seeking, or, on a pipe, by reading past the bytes.
bool skip_to(int fd, uint64_t offset) {
  // Seeking is absolute, but the loop below counts from where the pipe stands, so nothing may have
  // been read from it before. With full reads, an offset of 150000 is passed as 65536, 65536 and
  // 18928 bytes.
  if (lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
  char block[65536];
  while (offset > 0) {
    const ssize_t got = ::read(fd, block, std::min<uint64_t>(offset, sizeof block));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    offset -= static_cast<uint64_t>(got);
  }
  return true;
}

Analysis seek_error(std::string message) {
  Analysis analysis;
  analysis.from_index = true;
  analysis.seek_error = std::move(message);
  return analysis;
}

Analysis seek_from(int fd, size_t read_size, const Settings &settings, const LoadedIndex &index) {
  const mpafs_index_info &info = index.info;
  // Seconds to the nearest sample: 1.00001 s at 44100 Hz is 44100.441, so sample 44100.
  const uint64_t sample = static_cast<uint64_t>(llround(settings.seek.value * info.sample_rate));
  // The reader is set up inside this block, which must therefore outlive feed_reader.
  std::unique_ptr<uint64_t[]> block = reader_block();
  mpafs_reader *reader = nullptr;
  uint64_t read_from = 0;
  const int32_t result =
      mpafs_reader_init_seek(block.get(), mpafs_reader_size(), &info, index.entries.data(),
                             index.entries.size(), sample, &reader, &read_from);
  if (result == MPAFS_E_PAST_END) {
    return seek_error("--seek " + settings.seek.text + ": past the end of the stream");
  }
  if (result != 0) return seek_error(std::string("--index: ") + mpafs_result_text(result));
  Analysis analysis;
  analysis.from_index = true;
  if (!skip_to(fd, read_from)) {
    analysis.read_errno = errno != 0 ? errno : EIO;
    return analysis;
  }
  // Reading starts at read_from, and only the seek event is kept, so summary.seek is the one part
  // of the summary filled here.
  analysis.read_errno = feed_reader(reader, fd, read_size, [&](const mpafs_event &e) {
    if (e.type == MPAFS_EVENT_SEEK) {
      analysis.summary.seek = exact_answer(e.u.seek, settings.seek.value, "index");
    }
  });
  return analysis;
}

}  // namespace

std::string save_index(const std::string &path, const mpafs_reader *reader,
                       const std::vector<uint64_t> &entries) {
  mpafs_index_info info;
  int32_t result = mpafs_reader_index_info(reader, &info);
  if (result != 0) return std::string("--index: ") + mpafs_result_text(result);
  std::vector<uint8_t> saved(mpafs_index_saved_size(entries.size()));
  result = mpafs_index_save(&info, entries.data(), entries.size(), saved.data(), saved.size());
  if (result != 0) return std::string("--index: ") + mpafs_result_text(result);
  SafeFile file;
  std::string error;
  if (!file.open(path, &error)) return "--index: " + printable(path) + ": " + error;
  file.write(saved.data(), saved.size());  // a failure is kept, and commit says it
  // Runs inside commit, after the sync and before the rename, so a mismatch leaves path as it was.
  const SafeFile::Check read_back = [&](int fd) {
    return file_holds(fd, saved.data(), saved.size())
               ? std::string()
               : std::string("the index read back is not what was written");
  };
  if (!file.commit(read_back, "", &error)) return "--index: " + printable(path) + ": " + error;
  return "";
}

// stat follows symbolic links, so a link to the input is recognised as well as its own name. An
// index that does not exist yet gives the empty answer.
std::string index_is_input(int fd, const std::string &path) {
  struct stat input;
  struct stat index;
  if (fstat(fd, &input) != 0 || stat(path.c_str(), &index) != 0) return "";
  if (input.st_dev != index.st_dev || input.st_ino != index.st_ino) return "";
  return "--index: " + printable(path) + " is the input itself";
}

// Empty only when the index file does not exist; fd has not been read by then, so the caller can
// still use the input from where it stood.
std::optional<Analysis> seek_with_saved_index(int fd, size_t read_size, const Settings &settings) {
  const std::string &path = settings.index_file;
  const int index_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (index_fd < 0 && errno == ENOENT) return std::nullopt;
  if (index_fd < 0) return seek_error("--index: " + printable(path) + ": " + error_text(errno));
  const LoadedIndex index = load_index(index_fd, path);
  close(index_fd);
  const std::string mismatch = index.error.empty() ? index_mismatch(fd, index) : index.error;
  if (!mismatch.empty()) return seek_error(mismatch);
  return seek_from(fd, read_size, settings, index);
}

}  // namespace mpaframe::tool
