#include "inputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace mpaframe::tool {

namespace fs = std::filesystem;

namespace {

// The entries of a folder in byte order of their names, or an error.
std::error_code sorted_entries(const fs::path &folder, std::vector<fs::path> *entries) {
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries->push_back(it->path());
  }
  std::sort(entries->begin(), entries->end(),
            [](const fs::path &a, const fs::path &b) { return a.native() < b.native(); });
  return error;
}

// Depth first, with a stack of what is still to visit (pushed in reverse so
// that it comes off in order): a subfolder is listed where it stands, and
// anything else, a link to a folder too, is an input met in a folder.
void list_tree(const fs::path &top, std::vector<Input> *inputs) {
  std::vector<fs::path> to_visit = {top};
  bool is_top = true;
  while (!to_visit.empty()) {
    const fs::path path = std::move(to_visit.back());
    to_visit.pop_back();
    std::error_code error;
    const fs::file_status own = is_top ? fs::status(path, error) : fs::symlink_status(path, error);
    const bool in_folder = !is_top;
    is_top = false;
    if (error || !fs::is_directory(own)) {
      inputs->push_back({path.string(), "", in_folder});
      continue;
    }
    std::vector<fs::path> entries;
    error = sorted_entries(path, &entries);
    if (error) {
      inputs->push_back({path.string(), error.message(), in_folder});
      continue;
    }
    to_visit.insert(to_visit.end(), entries.rbegin(), entries.rend());
  }
}

}  // namespace

std::vector<Input> expand_inputs(const std::vector<std::string> &arguments, bool recursive) {
  std::vector<Input> inputs;
  for (const std::string &argument : arguments) {
    std::error_code error;
    if (recursive && argument != "-" && fs::is_directory(fs::status(argument, error))) {
      list_tree(argument, &inputs);
    } else {
      inputs.push_back({argument, "", false});
    }
  }
  return inputs;
}

}  // namespace mpaframe::tool
