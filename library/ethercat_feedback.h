// The gripper's 26-byte input image and its decoding into a status record.
#pragma once

#include <array>

#include "mxk7.h"

namespace k7 {

constexpr int feedback_image_size = 26;

// Bytes 0-1 count the bytes that follow (13..24 when valid), byte 2 is the command code
// being executed, bytes 3-14 the status fields; bytes 15-25 are not read.
using feedback_image = std::array<unsigned char, feedback_image_size>;

// Fills all ten fields of status and returns true when the image carries valid feedback;
// otherwise returns false and leaves status untouched.
bool decode_feedback(const feedback_image& image, mxk7_status& status);

}  // namespace k7
