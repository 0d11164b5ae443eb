#include "inputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace mpaframe::tool {

namespace fs = std::filesystem;

namespace {

void list_folder(const fs::path &folder, std::vector<Input> *inputs);

// One entry of a folder: a subfolder is descended into, a link to a folder
// is left out, anything else is an input (and fails when read, if it is a
// device or a broken link).
void add_entry(const fs::path &entry, std::vector<Input> *inputs) {
  std::error_code error;
  const fs::file_status own = fs::symlink_status(entry, error);
  if (!error && fs::is_directory(own)) {
    list_folder(entry, inputs);
    return;
  }
  if (!error && fs::is_symlink(own) && fs::is_directory(fs::status(entry, error))) return;
  inputs->push_back({entry.string(), ""});
}

void list_folder(const fs::path &folder, std::vector<Input> *inputs) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) {
    inputs->push_back({folder.string(), error.message()});
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::path &a, const fs::path &b) { return a.native() < b.native(); });
  for (const fs::path &entry : entries) add_entry(entry, inputs);
}

}  // namespace

std::vector<Input> expand_inputs(const std::vector<std::string> &arguments, bool recursive) {
  std::vector<Input> inputs;
  for (const std::string &argument : arguments) {
    std::error_code error;
    if (recursive && argument != "-" && fs::is_directory(fs::status(argument, error))) {
      list_folder(argument, &inputs);
    } else {
      inputs.push_back({argument, ""});
    }
  }
  return inputs;
}

}  // namespace mpaframe::tool
