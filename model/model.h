// A second, deliberately plain implementation of the frame locator, the
// stream parser, the ID3v2 size and the agreement check, against which the
// fuzz targets, the tests and the benchmarks' differential check compare the
// library. It shares no code with src/: every table and formula is written
// out again from the format, step by step, with 64-bit positions so that no
// offset arithmetic can overflow.
#ifndef MPAFRAME_MODEL_MODEL_H
#define MPAFRAME_MODEL_MODEL_H

#include <stdint.h>

#include "mpaframe.h"

namespace mpaframe {
namespace model {

int32_t check_next_frame_header(const uint8_t *header, int32_t version, int32_t layer,
                                int32_t sample_rate);

// reference may be null. Header fields of a "nothing found" record are left
// as the scan last wrote them; they carry no meaning in that state.
Mp3FrameInfo parse_frame_header(const uint8_t *buffer, int32_t size, const Mp3FrameInfo *reference);

int32_t id3_v2_size(const uint8_t *buffer);

void parser_file_header(Mp3ParserState *state);
void parser_frame(Mp3ParserState *state, const uint8_t *buffer, int32_t size);

}  // namespace model
}  // namespace mpaframe

#endif  // MPAFRAME_MODEL_MODEL_H
