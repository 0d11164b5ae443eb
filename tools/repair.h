// --fix: the repair of one input, planned from the reader's events in the
// pass that checks it, written through the safe writer, and read back with
// the reader before it replaces anything. The repair only leaves bytes out
// and writes one tag frame: every whole audio frame and every tag is kept
// byte for byte and in order, and no frame is re-encoded or changed.
#ifndef MPAFRAME_TOOLS_REPAIR_H
#define MPAFRAME_TOOLS_REPAIR_H

#include <memory>
#include <string>

#include "cli.h"
#include "mpaframe_stream.h"
#include "reader_feed.h"
#include "summary.h"

namespace mpaframe::tool {

struct RepairResult {
  int status = kExitOk;  // kExitOk, kExitUnrepairable or kExitError
  std::string error;     // why the file was not repaired or not written
  FixReport report;
  size_t problems_left = 0;  // problems the repaired stream still has (frame CRCs)
};

class Repair {
 public:
  // For the input open on in_fd, as it is now: a change to it before the
  // repair is done stops the repair.
  Repair(const Settings &settings, int in_fd);
  ~Repair();
  Repair(const Repair &) = delete;
  Repair &operator=(const Repair &) = delete;

  // Every event of the pass over the input, with its bytes.
  void on_event(const mpafs_event &e, InputBytes *bytes);

  // After a whole pass over the input at path (open on in_fd, a regular
  // file) whose summary is given: decides, writes to -o or in place (not for
  // --dry-run, nor in place when nothing needs repair) and checks.
  RepairResult finish(const std::string &path, const Summary &summary);

 private:
  struct Plan;
  std::unique_ptr<Plan> plan_;
};

}  // namespace mpaframe::tool

#endif  // MPAFRAME_TOOLS_REPAIR_H
