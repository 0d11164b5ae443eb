/* The reader's public header alone as C11: its layout checks in that
 * language. */
#include "mpaframe_stream.h"
