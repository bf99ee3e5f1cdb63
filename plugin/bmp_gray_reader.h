// A direct reader for the stored background's usual file: an uncompressed
// 8-bit palette BMP stored bottom-up. It gives exactly what cv::imread with
// IMREAD_GRAYSCALE gives for such a file (each index through the palette
// turned to gray with OpenCV's fixed-point weights), without the decoder's
// byte stream; every other file is left to cv::imread.
#pragma once

#include <QString>
#include <opencv2/core.hpp>

namespace hubvalve {

// True with `gray` (CV_8UC1) read when `path` is a complete uncompressed 8-bit
// BMP (BITMAPINFOHEADER or a later version, positive height, at most 256
// palette entries, sides up to 2^20). False, `gray` untouched, for anything
// else, including missing, short or unreadable files.
bool readPaletteBmpAsGray(const QString& path, cv::Mat& gray);

}  // namespace hubvalve
