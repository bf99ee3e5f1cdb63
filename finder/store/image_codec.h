// Image files decoded and encoded without linking OpenCV's image-file library:
// that library pulls in some 140 shared libraries (GDAL, GDCM, OpenEXR, ...)
// whose loading and static initialisers cost a short-lived program about
// 0.2 s before main.
//
// PNG (libpng) and the plain TIFF layouts (libtiff) are decoded here, to the
// very pixels and type cv::imdecode gives for the same flags, since the same
// libraries are called with the same transformations. Any other file, flag or
// layout goes to cv::imdecode / cv::imencode themselves, with OpenCV's
// image-file library loaded on first such use (Qt's loader; builds that
// cannot name it link it instead). Nothing is printed on stderr: libpng's and
// libtiff's messages are dropped, their errors give an empty image.
//
// Callers check headers first (finder/store/image_header.h): these functions
// bound nothing by themselves.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>  // the IMREAD_ and IMWRITE_ names only

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace hubvalve {

// The file decoded here when it is a PNG (any bit depth, colour type and
// interlace, with no eXIf chunk) or a TIFF of one sample a pixel: 8 or 16-bit
// unsigned or 32-bit float, black is zero, rows from the top, strips or tiles,
// any compression libtiff reads; `flags` cv::IMREAD_UNCHANGED, and for 8-bit
// TIFFs and every PNG also IMREAD_GRAYSCALE or IMREAD_COLOR. Empty for a file
// of such a layout that fails to decode. std::nullopt for anything else: the
// file is left to cv::imdecode. Throws cv::Exception when the image's buffer
// cannot be had, as cv::imdecode does.
std::optional<cv::Mat> decodeWithOwnCodec(const unsigned char* data, size_t size, int flags);

// What cv::imdecode(bytes, flags) gives: decodeWithOwnCodec, else OpenCV's
// decoder (empty when its library cannot be loaded). Throws cv::Exception
// where cv::imdecode does.
cv::Mat decodeImageBytes(const unsigned char* data, size_t size, int flags);

// cv::imencode(extension, image, out, params) through OpenCV's image-file
// library loaded on first use; false, `out` cleared, when it cannot be loaded.
// Throws cv::Exception where cv::imencode does.
bool encodeImageBytes(const std::string& extension, const cv::Mat& image,
                      std::vector<unsigned char>& out, const std::vector<int>& params);

// Whether OpenCV's image-file library is in this process through
// decodeImageBytes or encodeImageBytes (always true in builds that link it).
bool openCvImageLibraryLoaded();

}  // namespace hubvalve
