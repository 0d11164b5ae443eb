// The inputs of a run: the file arguments, with the folders among them
// listed (with -r) in sorted order.
#ifndef MPAFRAME_TOOLS_INPUTS_H
#define MPAFRAME_TOOLS_INPUTS_H

#include <string>
#include <vector>

namespace mpaframe::tool {

struct Input {
  std::string path;   // as given or as found; "-" is standard input
  std::string error;  // set when a folder could not be listed
  // Met inside a folder rather than named: it may be skipped (see check.h).
  bool in_folder = false;
};

// The inputs named by the arguments. Without recursive, each argument is one
// input (a folder among them fails when it is read). With it, a folder
// stands for the entries in it and in its subfolders, depth first, in byte
// order of their names: every entry that is not a folder is an input, links
// included, and links to folders are not followed, which keeps a loop from
// being walked for ever; a folder named as an argument is read even through
// a link. What is read of the entries is for check_file to say.
std::vector<Input> expand_inputs(const std::vector<std::string> &arguments, bool recursive);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_INPUTS_H
