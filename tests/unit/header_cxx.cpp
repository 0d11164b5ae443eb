// Compiles the public header as C++ on its own, where the layout checks are
// static_assert, and checks the records are plain, copyable values.
#include <type_traits>

#include "mpaframe.h"
// What the header leaves defined, checked right after it.
#include "header_leaks.h"

static_assert(std::is_trivially_copyable<Mp3FrameInfo>::value, "Mp3FrameInfo is a plain value");
static_assert(std::is_standard_layout<Mp3ParserState>::value, "Mp3ParserState is plain");

int mpaframe_header_cxx_state_size() { return static_cast<int>(sizeof(Mp3ParserState)); }
