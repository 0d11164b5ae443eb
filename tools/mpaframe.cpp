// mpaframe: inspect and check MPEG audio files. Prints, per file, what the
// stream is made of and the problems found in it, as text or JSON.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <new>

#include "batch.h"
#include "cli.h"
#include "inputs.h"
#include "output.h"
#include "safe_file.h"

namespace {

using namespace mpaframe::tool;

// A standard descriptor that is closed gets /dev/null, opened for the other
// direction: no file the tool opens can land on it (so "-" is standard input
// only), and a use of it fails with EBADF as it would have, closed.
void hold_standard_descriptors() {
  const int unusable_mode[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = open("/dev/null", unusable_mode[fd]);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

int run(int argc, char **argv) {
  Settings settings;
  StandardOutput out;
  switch (parse_command_line(argc, argv, &settings)) {
    case Action::kUsageError:
      return kExitError;
    case Action::kHelp:
      out.write(help_text());
      break;
    case Action::kVersion:
      out.write(version_text());
      break;
    case Action::kRun: {
      const std::vector<Input> inputs = expand_inputs(settings.files, settings.recursive);
      if (!settings.index_file.empty() && inputs.size() != 1) {
        usage_error("--index takes one input file");
        return kExitError;
      }
      if (!settings.fix.output.empty() && inputs.size() != 1) {
        usage_error("-o takes one input file");
        return kExitError;
      }
      // Before the jobs start: a signal then finds every temporary file.
      if (!settings.index_file.empty() || settings.fix.wanted) remove_temporaries_on_signals();
      return run_batch(settings, inputs, &out);
    }
  }
  if (out.failed()) {
    out.say_failure();
    return kExitError;
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char **argv) {
  hold_standard_descriptors();
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    say("mpaframe: out of memory");
    return kExitError;
  }
}
