// Files the reader's tests read: the committed fixtures and the shared test
// streams (whose cases skip where the folder is absent). Header-only.
#ifndef MPAFRAME_TESTS_READER_READER_FILES_H
#define MPAFRAME_TESTS_READER_READER_FILES_H

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mpaframe {
namespace test {

inline std::string fixtures_dir() { return std::string(MPAFRAME_SOURCE_DIR) + "/tests/fixtures"; }
inline std::string vectors_dir() { return MPAFRAME_VECTORS_DIR; }
inline bool have_vectors() {
  struct stat st;
  return stat(MPAFRAME_VECTORS_DIR, &st) == 0 && S_ISDIR(st.st_mode);
}

inline std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t block[65536];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  fclose(file);
  return bytes;
}

// The streams of a folder (not its notes and scripts), sorted by name.
inline std::vector<std::string> streams_in(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent *item = readdir(d)) {
    const std::string name = item->d_name;
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (name[0] == '.' || ext == ".md" || ext == ".py" || ext == ".sh" || ext == ".txt") continue;
    names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace test
}  // namespace mpaframe

#endif  // MPAFRAME_TESTS_READER_READER_FILES_H
