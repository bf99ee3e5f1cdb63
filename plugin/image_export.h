// Conversion of OpenCV matrices into Qt images for the host's display.
#pragma once

#include <QImage>
#include <opencv2/core.hpp>

namespace QCV {

// Turns a 2-D matrix into a QImage of mat.cols x mat.rows with mat.step bytes per line:
//   CV_8UC1  -> Format_Indexed8 with the gray table (index i is opaque grey i);
//   CV_32FC1 -> scaled to 0..255 over its own minimum and maximum (rounded to the
//               nearest, saturated), then as CV_8UC1; the image always owns its pixels.
//               A matrix whose elements are all equal gives an all-zero image;
//   CV_8UC3  -> Format_RGB888;  CV_8UC4 -> Format_RGBA8888.
// copyPixels false: the image uses the matrix's memory, which the caller keeps alive
// and unchanged while the image is in use. true: the image owns a copy of the rows,
// freed with the last QImage sharing it; rows that are not contiguous are copied one
// by one, so no byte outside the matrix is read.
// swapRedBlue true: three- and four-channel images come back with red and blue
// swapped (OpenCV keeps blue first), giving the true colours, in pixels the image
// owns whatever copyPixels says; other types ignore it.
// Any other type (logged as a warning with its type code), more than two dimensions,
// or an empty matrix give a null QImage, as does a pixel buffer that cannot be
// allocated (logged as a warning). cv::Exception from a failed allocation inside
// OpenCV reaches the caller.
QImage cvMatToQImage(const cv::Mat& mat, bool copyPixels, bool swapRedBlue);

}  // namespace QCV
