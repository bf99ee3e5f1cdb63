// Any bytes as a camera image file, read as the programs read one (header
// checked, then decoded), shared by the image-file fuzzer and its replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hubvalve {

// Decodes the bytes with decodeImage (tools/output/image_file.h) and tells
// whether the answer keeps its contract: an image only when the header check
// accepted the file within the camera-image cap, of the size the header
// declared; a refusal with a cause of one line otherwise.
bool imageFileCaseConsistent(const uint8_t* data, size_t size);

}  // namespace hubvalve
