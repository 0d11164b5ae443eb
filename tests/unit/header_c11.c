/* Compiles the public header as C11, where the layout checks are
 * _Static_assert. */
#include "mpaframe.h"
/* What the header leaves defined, checked right after it. */
#include "header_leaks.h"

int mpaframe_header_c11_frame_info_size(void) { return (int)sizeof(Mp3FrameInfo); }
