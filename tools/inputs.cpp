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

bool is_folder_link(const fs::path &path, const fs::file_status &own) {
  std::error_code error;
  return fs::is_symlink(own) && fs::is_directory(fs::status(path, error));
}

// Depth first, with a stack of what is still to visit (pushed in reverse so
// that it comes off in order): a subfolder is listed where it stands, a
// link to a folder is left out, anything else is an input (and fails when
// read, if it is a device or a broken link).
void list_tree(const fs::path &top, std::vector<Input> *inputs) {
  std::vector<fs::path> to_visit = {top};
  bool is_top = true;
  while (!to_visit.empty()) {
    const fs::path path = std::move(to_visit.back());
    to_visit.pop_back();
    std::error_code error;
    const fs::file_status own = is_top ? fs::status(path, error) : fs::symlink_status(path, error);
    is_top = false;
    if (!error && is_folder_link(path, own)) continue;
    if (error || !fs::is_directory(own)) {
      inputs->push_back({path.string(), ""});
      continue;
    }
    std::vector<fs::path> entries;
    error = sorted_entries(path, &entries);
    if (error) {
      inputs->push_back({path.string(), error.message()});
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
      inputs.push_back({argument, ""});
    }
  }
  return inputs;
}

}  // namespace mpaframe::tool
