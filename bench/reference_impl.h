// The library's behaviour before the speed work, frozen (see reference_impl.cpp).
#ifndef MPAFRAME_BENCH_REFERENCE_IMPL_H
#define MPAFRAME_BENCH_REFERENCE_IMPL_H

#include "mpaframe.h"

namespace reference {

int32_t check_next_frame_header(const uint8_t *header, int32_t version, int32_t layer,
                                int32_t sample_rate);
Mp3FrameInfo parse_frame_header(const uint8_t *buffer, int32_t size, const Mp3FrameInfo *ref);
int32_t parser_file_header(Mp3ParserState *state, const uint8_t *buffer, int32_t size);
int32_t parser_frame(Mp3ParserState *state, const uint8_t *buffer, int32_t size);

}  // namespace reference

#endif
