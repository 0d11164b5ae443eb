// Field-for-field comparison of the library's results with the model's, for
// every program that runs both (fuzz targets, tests, the benchmarks'
// differential check). A difference prints both sides and aborts, so a fuzzer
// keeps the input and a test run stops at the case.
#ifndef MPAFRAME_MODEL_COMPARE_H
#define MPAFRAME_MODEL_COMPARE_H

#include <stdint.h>

#include "mpaframe.h"

namespace mpaframe {
namespace model {

// The state a record returned for a buffer of size bytes is in; kInvalid for
// a record in none of the three.
enum class Outcome { kAccepted, kMoreData, kNothing, kInvalid };
Outcome outcome_of(const Mp3FrameInfo &record, int32_t size);

// One line with every field of the record, to stderr.
void print_record(const char *name, const Mp3FrameInfo &record);

// Aborts, after printing both records, when the library's record differs from
// the model's in any field the rules fix. size is the buffer size of the call.
void expect_same_record(const Mp3FrameInfo &library, const Mp3FrameInfo &model, int32_t size,
                        const char *what);

// The same for the stream parser's state after a call with a buffer of size
// bytes.
void expect_same_state(const Mp3ParserState &library, const Mp3ParserState &model, int32_t size,
                       const char *what);

[[noreturn]] void fail(const char *what, const char *detail);

}  // namespace model
}  // namespace mpaframe

#endif  // MPAFRAME_MODEL_COMPARE_H
