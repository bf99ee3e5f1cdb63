#include "tools/report/run_report.h"

#include <QImage>
#include <QPointF>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/roi_data.h"
#include "locator/angular_crop.h"
#include "polar/polar_sampling.h"
#include "tools/output/atomic_file.h"
#include "tools/output/image_conversion.h"

namespace hubvalve {

namespace {

constexpr int kAngleNum = 3600;
constexpr int kCanvasWidth = 1240;
constexpr int kMargin = 20;
constexpr int kSegmentColumns = 1200;  // the strip is shown in three bands of 1200 columns
constexpr int kMaxStripRows = 240;
constexpr int kTemplateZoom = 4;
constexpr int kModelBox = 280;
constexpr int kRowY = 30;  // first strip row of both templates

const cv::Scalar kBackgroundColour(40, 40, 40);
const cv::Scalar kTextColour(235, 235, 235);
const cv::Scalar kValveColour(0, 0, 255);
const cv::Scalar kSpokeColour(0, 200, 255);

cv::Mat matOf(const QVariant& v) {
  return v.canConvert<cv::Mat>() ? v.value<cv::Mat>() : cv::Mat();
}

// The values at the 0.5 % and 99.5 % ranks of the finite elements, so a few
// extreme pixels (a bright rim of the disc) do not flatten the rest to black.
bool robustRange(const cv::Mat& f, float& lo, float& hi) {
  std::vector<float> values;
  values.reserve(f.total());
  for (int y = 0; y < f.rows; ++y) {
    const float* row = f.ptr<float>(y);
    for (int x = 0; x < f.cols * f.channels(); ++x) {
      if (std::isfinite(row[x])) {
        values.push_back(row[x]);
      }
    }
  }
  if (values.empty()) {
    return false;
  }
  const size_t last = values.size() - 1;
  std::nth_element(values.begin(), values.begin() + last / 200, values.end());
  lo = values[last / 200];
  std::nth_element(values.begin(), values.begin() + last - last / 200, values.end());
  hi = values[last - last / 200];
  return true;
}

}  // namespace

cv::Mat viewableBgr(const cv::Mat& m) {
  if (m.empty() || m.dims != 2 || (m.channels() != 1 && m.channels() != 3)) {
    return {};
  }
  cv::Mat gray = m;
  if (m.depth() != CV_8U) {
    cv::Mat f;
    m.convertTo(f, CV_32F);
    float lo = 0.0f, hi = 0.0f;
    if (!robustRange(f, lo, hi)) {
      f.setTo(0.0f);
    }
    const float span = hi > lo ? hi - lo : 1.0f;
    cv::Mat finite = (f == f) & (cv::abs(f) <= std::numeric_limits<float>::max());
    f.setTo(lo, ~finite);
    f.convertTo(gray, CV_8U, 255.0 / span, -lo * 255.0 / span);
  }
  cv::Mat bgr;
  if (gray.channels() == 1) {
    cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  } else {
    bgr = gray.clone();
  }
  return bgr;
}

namespace {

cv::Mat fitInto(const cv::Mat& m, cv::Size box, int interpolation) {
  if (m.empty()) {
    return {};
  }
  const double scale = std::min(double(box.width) / m.cols, double(box.height) / m.rows);
  cv::Mat out;
  cv::resize(m, out, cv::Size(std::max(1, int(m.cols * scale)), std::max(1, int(m.rows * scale))),
             0, 0, interpolation);
  return out;
}

void putLine(cv::Mat& canvas, const std::string& text, cv::Point org, double scale = 0.55) {
  cv::putText(canvas, text, org, cv::FONT_HERSHEY_SIMPLEX, scale, kTextColour, 1, cv::LINE_AA);
}

void paste(cv::Mat& canvas, const cv::Mat& tile, cv::Point at) {
  if (tile.empty()) {
    return;
  }
  const cv::Rect target = cv::Rect(at, tile.size()) & cv::Rect(0, 0, canvas.cols, canvas.rows);
  tile(cv::Rect(0, 0, target.width, target.height)).copyTo(canvas(target));
}

std::string number(const QVariant& v) {
  if (!v.isValid()) {
    return "-";
  }
  if (v.userType() == QMetaType::QPointF) {
    const QPointF p = v.toPointF();
    return "(" + QString::number(p.x()).toStdString() + ", " +
           QString::number(p.y()).toStdString() + ")";
  }
  if (v.userType() == QMetaType::Float || v.userType() == QMetaType::Double) {
    return QString::number(v.toDouble(), 'g', 6).toStdString();
  }
  return v.toString().toStdString();
}

// The first circle of a region value, as the plug-in picks the spoke circle.
bool firstCircle(const QVariant& v, cv::Point2f& centre, float& radius) {
  const HV_DETECTOR_ROI_DATA roi = roiDataFromVariant(v);
  for (const QList<RoiShape>& region : roi.regions) {
    if (!region.isEmpty() && region.front().shapeType == kRoiShapeCircle &&
        region.front().params.size() >= 3) {
      centre = {region.front().params[0], region.front().params[1]};
      radius = std::abs(region.front().params[2]);
      return true;
    }
  }
  return false;
}

bool finiteAndBounded(float v, float bound) {
  return std::isfinite(v) && std::abs(v) < bound;
}

// Bounds far beyond any camera image, so that every later float-to-int step is defined.
constexpr float kCoordBound = 1e6f;
constexpr float kRadiusBound = 1e4f;

}  // namespace

StripGeometry stripGeometry(const RunRecord& run) {
  StripGeometry g;
  const float dis = run.outputs.value("valveDis").toFloat();
  const float width = run.outputs.value("valveWidth").toFloat();
  const int offset = run.outputs.value("valveOffset").toInt();
  const QPointF hub = run.outputs.value("center", run.inputs.value("center")).toPointF();
  const float hubX = static_cast<float>(hub.x());
  const float hubY = static_cast<float>(hub.y());
  if (!finiteAndBounded(dis, kCoordBound) || !finiteAndBounded(width, kRadiusBound) ||
      !finiteAndBounded(hubX, kCoordBound) || !finiteAndBounded(hubY, kCoordBound) ||
      std::abs(offset) > 10 * kAngleNum || run.workingImage.type() != CV_8UC1 ||
      run.workingImage.empty()) {
    return g;
  }
  const float w = static_cast<float>(static_cast<int>(2.0f * width + 60.0f) / 2);
  g.inner = static_cast<int>(dis - w);
  g.outer = static_cast<int>(w + dis);
  g.centre = cv::Point(cvRound(hubX), cvRound(hubY));
  const int templateRows = static_cast<int>(2.0f * width);
  const bool spokeOnly = run.outputs.value("flagCircle").toInt() >= 1;
  if (!spokeOnly) {
    g.valveRect = cv::Rect(static_cast<int>(static_cast<float>(offset) - width), kRowY,
                           templateRows, templateRows);
  }
  cv::Point2f spoke;
  float spokeRadius = 0.0f;
  if (firstCircle(run.inputs.value("barROI"), spoke, spokeRadius) &&
      finiteAndBounded(spoke.x, kCoordBound) && finiteAndBounded(spoke.y, kCoordBound) &&
      finiteAndBounded(spokeRadius, kRadiusBound)) {
    float spokeColumn = static_cast<float>(offset);
    if (!spokeOnly) {
      const float b = pointAngle(g.centre, cv::Point(cvRound(spoke.x), cvRound(spoke.y)));
      spokeColumn = b / 360.0f * static_cast<float>(kAngleNum);
    }
    g.spokeRect = cv::Rect(static_cast<int>(spokeColumn - spokeRadius), kRowY,
                           static_cast<int>(2.0f * spokeRadius), templateRows);
  }
  g.valid = g.outer >= g.inner && g.outer - g.inner < 4 * kMaxStripRows;
  return g;
}

namespace {

// Draws `rect` (strip columns, wrapping) onto the three bands of the strip view.
void drawWrappedRect(cv::Mat& bands, const cv::Rect& rect, int bandHeight, double rowScale,
                     const cv::Scalar& colour) {
  if (rect.width <= 0 || rect.height <= 0) {
    return;
  }
  const int y0 = static_cast<int>(rect.y * rowScale);
  const int y1 = static_cast<int>((rect.y + rect.height) * rowScale);
  for (int shift : {-kAngleNum, 0, kAngleNum}) {
    for (int band = 0; band < kAngleNum / kSegmentColumns; ++band) {
      const int from = std::max(rect.x + shift, band * kSegmentColumns);
      const int to = std::min(rect.x + shift + rect.width, (band + 1) * kSegmentColumns);
      if (from < to) {
        const int top = band * (bandHeight + 6);
        cv::rectangle(bands, cv::Rect(from - band * kSegmentColumns, top + y0, to - from, y1 - y0),
                      colour, 1, cv::LINE_8);
      }
    }
  }
}

}  // namespace

cv::Mat stripView(const RunRecord& run, const StripGeometry& g) {
  cv::Mat strip;
  polarUnwrap(run.workingImage, strip, g.centre, g.inner, g.outer, kAngleNum);
  if (strip.empty()) {
    return {};
  }
  const double rowScale = strip.rows > kMaxStripRows ? double(kMaxStripRows) / strip.rows : 1.0;
  const int bandHeight = std::max(1, static_cast<int>(strip.rows * rowScale));
  const int bandCount = kAngleNum / kSegmentColumns;
  cv::Mat bands(bandCount * (bandHeight + 6), kSegmentColumns, CV_8UC3, kBackgroundColour);
  for (int band = 0; band < bandCount; ++band) {
    cv::Mat piece;
    cv::resize(strip(cv::Rect(band * kSegmentColumns, 0, kSegmentColumns, strip.rows)), piece,
               cv::Size(kSegmentColumns, bandHeight), 0, 0, cv::INTER_AREA);
    cv::cvtColor(piece, piece, cv::COLOR_GRAY2BGR);
    piece.copyTo(bands(cv::Rect(0, band * (bandHeight + 6), kSegmentColumns, bandHeight)));
  }
  drawWrappedRect(bands, g.valveRect, bandHeight, rowScale, kValveColour);
  drawWrappedRect(bands, g.spokeRect, bandHeight, rowScale, kSpokeColour);
  return bands;
}

namespace {

std::vector<std::string> captions(const RunRecord& run) {
  std::vector<std::string> lines{run.imageName.toStdString(),
                                 std::string("result: ") + (run.result ? "true" : "false")};
  const int offset = run.outputs.value("valveOffset").toInt();
  for (const char* key : {"valveOffset", "withinOffset", "valveDis", "valveWidth", "center",
                          "barNum", "flagCircle", "backgroundThresh"}) {
    lines.push_back(std::string(key) + ": " + number(run.outputs.value(key)));
  }
  if (run.outputs.contains("valveOffset")) {
    lines.push_back("valve angle: " +
                    QString::number(offset * 360.0 / kAngleNum, 'f', 1).toStdString() + " deg");
  }
  for (const char* key : {"ifClasify", "ibackground"}) {
    lines.push_back(std::string(key) + " (in): " + number(run.inputs.value(key)));
  }
  return lines;
}

// Top row: the display image with its markers, and the numbers beside it.
int drawHeader(cv::Mat& canvas, const RunRecord& run, int y) {
  const int boxWidth = kCanvasWidth / 2 - kMargin;
  const cv::Mat display = fitInto(bgrOfImage(run.outputs.value("image").value<QImage>()),
                                  cv::Size(boxWidth, 480), cv::INTER_AREA);
  paste(canvas, display, cv::Point(kMargin, y));
  if (display.empty()) {
    putLine(canvas, "no display image", cv::Point(kMargin, y + 20));
  }
  int lineY = y + 20;
  for (const std::string& line : captions(run)) {
    putLine(canvas, line, cv::Point(kCanvasWidth / 2 + kMargin, lineY));
    lineY += 26;
  }
  return y + std::max(display.empty() ? 40 : display.rows, lineY - y) + kMargin;
}

int drawStrip(cv::Mat& canvas, const RunRecord& run, int y) {
  const StripGeometry g = stripGeometry(run);
  const cv::Mat view = g.valid ? stripView(run, g) : cv::Mat();
  const std::string title =
      view.empty() ? std::string("polar strip: not available")
                   : "polar strip r " + std::to_string(g.inner) + ".." + std::to_string(g.outer) +
                         " (row 0 outer), 3 bands of 120 deg; red valve, orange spoke template";
  putLine(canvas, title, cv::Point(kMargin, y + 16));
  paste(canvas, view, cv::Point(kMargin, y + 26));
  return y + 26 + view.rows + kMargin;
}

// Bottom row: the two templates enlarged, then baseImage and weightMat.
int drawTiles(cv::Mat& canvas, const RunRecord& run, int y) {
  int x = kMargin;
  int bottom = y;
  auto tile = [&](const char* key, const cv::Mat& image) {
    putLine(canvas, image.empty() ? std::string(key) + ": empty" : key, cv::Point(x, y + 16));
    paste(canvas, image, cv::Point(x, y + 26));
    bottom = std::max(bottom, y + 26 + image.rows);
    x += std::max(image.cols, 150) + kMargin;
  };
  for (const char* key : {"valveTemplate", "barTemplate"}) {
    const cv::Mat t = viewableBgr(matOf(run.outputs.value(key)));
    cv::Mat zoomed;
    if (!t.empty()) {
      cv::resize(t, zoomed, cv::Size(), kTemplateZoom, kTemplateZoom, cv::INTER_NEAREST);
    }
    tile(key, fitInto(zoomed, cv::Size(kModelBox, kModelBox), cv::INTER_NEAREST));
  }
  for (const char* key : {"baseImage", "weightMat"}) {
    tile(key, fitInto(viewableBgr(matOf(run.outputs.value(key))), cv::Size(kModelBox, kModelBox),
                      cv::INTER_AREA));
  }
  return bottom + kMargin;
}

}  // namespace

cv::Mat renderRunReport(const RunRecord& run) {
  cv::Mat canvas(2000, kCanvasWidth, CV_8UC3, kBackgroundColour);
  int y = kMargin;
  y = drawHeader(canvas, run, y);
  y = drawStrip(canvas, run, y);
  y = drawTiles(canvas, run, y);
  return canvas(cv::Rect(0, 0, canvas.cols, std::min(y, canvas.rows)));
}

bool writeRunReport(const RunRecord& run, const QString& path, QString* error) {
  return writeImageAtomically(path, renderRunReport(run), {cv::IMWRITE_PNG_COMPRESSION, 1}, error);
}

}  // namespace hubvalve
