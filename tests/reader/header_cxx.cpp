// The reader's public header alone as C++: its layout checks in that
// language, and its declarations with C linkage.
#include "mpaframe_stream.h"

static_assert(sizeof(mpafs_event) == 216, "mpafs_event is 216 bytes");
