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
};

// The inputs named by the arguments. Without recursive, each argument is one
// input (a folder among them fails when it is read). With it, a folder
// stands for the files in it and in its subfolders, depth first, entries in
// byte order of their names. Links to files are read; links to folders met
// inside a folder are not followed, which keeps a loop from being walked
// for ever; a folder named as an argument is read even through a link.
std::vector<Input> expand_inputs(const std::vector<std::string> &arguments, bool recursive);

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_INPUTS_H
