// Runs a fuzz target's entry point once on each file named on the command
// line, or on each file of a named directory: the regression replay for
// hosts and builds without libFuzzer. A disagreement or sanitizer report
// aborts the program; otherwise it prints how many inputs it ran.
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool run_file(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
  // A vector's data() may be null when empty; the target copies into its own
  // allocation anyway.
  static const uint8_t kEmpty = 0;
  LLVMFuzzerTestOneInput(bytes.empty() ? &kEmpty : bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  size_t inputs = 0;
  for (int i = 1; i < argc; i++) {
    const std::filesystem::path arg(argv[i]);
    std::error_code error;
    if (std::filesystem::is_directory(arg, error)) {
      std::vector<std::filesystem::path> files;
      for (const auto &entry : std::filesystem::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto &file : files) {
        if (!run_file(file)) return 1;
        inputs++;
      }
    } else {
      if (!run_file(arg)) return 1;
      inputs++;
    }
  }
  printf("%zu inputs replayed\n", inputs);
  return inputs == 0 ? 1 : 0;
}
