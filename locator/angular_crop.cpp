#include "locator/angular_crop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace hubvalve {
namespace {

bool sharesPixels(const cv::Mat& a, const cv::Mat& b) {
  return a.data != nullptr && b.data != nullptr && a.datastart < b.dataend &&
         b.datastart < a.dataend;
}

// Keeps a wrapping crop's rows inside the strip; rows are not circular.
void clipRows(int stripRows, cv::Rect& rect) {
  const int64_t top = std::max<int64_t>(rect.y, 0);
  const int64_t bottom = std::min<int64_t>(int64_t(rect.y) + rect.height, stripRows);
  rect.y = static_cast<int>(std::min<int64_t>(top, stripRows));
  rect.height = static_cast<int>(std::max<int64_t>(bottom - top, 0));
}

// Strip column of output column 0, folded into [0, n).
int firstColumn(int x, int n) {
  const int64_t c = int64_t(x) % n;
  return static_cast<int>(c < 0 ? c + n : c);
}

// Copies rect.width columns starting at strip column rect.x modulo n, in runs
// that stop at the seam. The caller keeps width <= n <= strip.cols.
void copyWrapped(const cv::Mat& strip, cv::Mat& out, const cv::Rect& rect, int n) {
  out.create(rect.height, rect.width, strip.type());
  const size_t elem = strip.elemSize();
  for (int row = 0; row < rect.height; ++row) {
    const uchar* from = strip.ptr<uchar>(rect.y + row);
    uchar* to = out.ptr<uchar>(row);
    int column = firstColumn(rect.x, n);
    for (int done = 0; done < rect.width;) {
      const int run = std::min(rect.width - done, n - column);
      std::memcpy(to + done * elem, from + column * elem, run * elem);
      done += run;
      column = 0;
    }
  }
}

}  // namespace

float pointAngle(cv::Point centre, cv::Point point) {
  // Differences in double: exact for every int pair, and no int overflow.
  const double dx = double(point.x) - double(centre.x);
  const double dy = double(centre.y) - double(point.y);
  if (std::abs(dx) < 0.01) {
    return centre.y > point.y ? 90.0f : 270.0f;
  }
  float a = static_cast<float>(std::atan(dy / dx));
  if (centre.x > point.x) {
    a = static_cast<float>(double(a) + CV_PI);
  } else if (centre.y < point.y) {
    a = static_cast<float>(double(a) + 2.0 * CV_PI);
  }
  const float degrees = static_cast<float>(double(a) * 180.0 / CV_PI);
  // Points millions of pixels away just below the +x axis round up to a full
  // turn; that angle is 0.
  return degrees >= 360.0f ? 0.0f : degrees;
}

int wrapIndex(int v, int n, int turns) {
  if (n == 0) {
    return v;  // no period to fold into
  }
  int64_t w = v;
  if (w < 0) {
    w += int64_t(n) * turns;
  }
  // |result| < |n|, so it fits an int.
  return static_cast<int>(w % n);
}

bool clipRect(int width, int height, cv::Rect& rect) {
  bool unchanged = true;
  if (rect.x < 0) {
    rect.x = 0;
    unchanged = false;
  }
  if (rect.y < 0) {
    rect.y = 0;
    unchanged = false;
  }
  if (int64_t(rect.x) + rect.width > width) {
    rect.width = width - rect.x;
    unchanged = false;
  }
  if (int64_t(rect.y) + rect.height > height) {
    rect.height = height - rect.y;
    unchanged = false;
  }
  return unchanged;
}

bool cropPolarRect(const cv::Mat& stripArg, cv::Mat& out, cv::Rect& rect, int n) {
  const cv::Mat strip = stripArg;  // stays valid even when out is the same object
  if (sharesPixels(out, strip)) {
    out.release();
  }
  if (strip.dims != 2 || strip.empty()) {
    out.release();
    return true;
  }
  const bool wraps = rect.x < 0 || int64_t(rect.x) + rect.width > n;
  if (!wraps) {
    clipRect(strip.cols, strip.rows, rect);
    if (rect.width <= 0 || rect.height <= 0) {
      out.release();
      return true;
    }
    strip(rect).copyTo(out);
    return true;
  }
  clipRows(strip.rows, rect);
  // Columns wider than a turn, or a turn longer than the strip, have no
  // meaning and would read past the strip's columns.
  if (n <= 0 || n > strip.cols || rect.width <= 0 || rect.width > n || rect.height <= 0) {
    out.release();
    return true;
  }
  copyWrapped(strip, out, rect, n);
  return true;
}

}  // namespace hubvalve
