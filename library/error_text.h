// The one way a message reaches a caller's error buffer.
#pragma once

#include "mxk7.h"

namespace k7 {

// Copies text into a caller's buffer of at least MXK7_ERROR_SIZE bytes, cut to 255 bytes
// plus a terminating zero; does nothing when buffer is null. The text is copied, never
// used as a format.
void copy_error(char* buffer, const char* text);

// The same for buffers of another size (the MXK7_INFO_SIZE identity buffers).
void copy_text(char* buffer, int size, const char* text);

}  // namespace k7
