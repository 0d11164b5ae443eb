// Helpers of the host tests: files, crafted frame streams, and a run of the
// host loop that keeps every frame it reports.
#ifndef MPAFRAME_TESTS_HOST_SUPPORT_H
#define MPAFRAME_TESTS_HOST_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "host.h"

namespace hosttest {

std::vector<uint8_t> read_file(const std::string &path);
std::string fixtures_dir();
std::string vectors_dir();
// Whether the shared test streams are there; tests on them skip when not.
bool have_vectors();

struct HostRun {
  mpahost::StreamSummary summary;
  std::vector<mpahost::FrameRecord> frames;
};

// Runs the host loop over bytes with the given window, handing out at most
// chunk bytes per read the way a pipe does.
HostRun run_host(const std::vector<uint8_t> &bytes, size_t window = mpahost::kDefaultWindow,
                 size_t chunk = SIZE_MAX);

// A frame header: version code (3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5), layer 1-3,
// bit-rate index, sampling-rate index, padding, channel mode.
std::vector<uint8_t> frame_header(int version_code, int layer, int bit_rate_index, int rate_index,
                                  int padding, int mode);

// A whole frame: the header above followed by zero bytes up to its length
// (computed by the format's own formula, independent of the library).
std::vector<uint8_t> frame(int version_code, int layer, int bit_rate_index, int rate_index,
                           int padding = 0, int mode = 0);
size_t frame_length(int version_code, int layer, int bit_rate_index, int rate_index, int padding);

void append(std::vector<uint8_t> *to, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> repeat(const std::vector<uint8_t> &bytes, size_t times);

}  // namespace hosttest

#endif  // MPAFRAME_TESTS_HOST_SUPPORT_H
