/*
 * Draws one recorded run as a single tall picture and writes it as an image. The circles are
 * picked again from the run's inputs, the wheel comes from its display output or else the working
 * image, and the header, crops, polar strip and template tiles are stacked downwards. Each of
 * these drawing steps takes the first free y and returns the next, so their order is the layout.
 * The strip's boxes are recomputed with the locator's own helpers, not read from the outputs.
 * Missing data becomes a short text or a dash instead of stopping the report.
 */
#include "tools/report/run_report.h"

#include <QImage>
#include <QJsonArray>
#include <QPointF>
#include <QStringList>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "host/roi_data.h"
#include "locator/angular_crop.h"
#include "locator/strip_templates.h"
#include "locator/valve_geometry.h"
#include "locator/valve_search_records.h"
#include "polar/polar_sampling.h"
#include "tools/output/atomic_file.h"
#include "tools/output/image_conversion.h"

namespace hubvalve {

namespace {

// Columns of the polar strip for a full turn, so one column is 0.1 degree.
constexpr int kAngleNum = 3600;
constexpr int kCanvasWidth = 1240;
constexpr int kMargin = 20;
constexpr int kSegmentColumns = kStripBandColumns;
constexpr int kBandGap = kStripBandGap;
constexpr int kTickColumns = kStripTickColumns;
constexpr int kMaxStripRows = 240;
constexpr int kTemplateZoom = 4;
constexpr int kModelBox = 280;
constexpr int kCropMax = 360;  // full-resolution crops around the circles, at most this wide
constexpr int kLineHeight = 24;
constexpr double kTextScale = 0.55;
constexpr double kSmallText = 0.4;

// The report's own overlay, distinct from the plug-in's red and blue markers;
// the legend names each colour (BGR).
const cv::Scalar kBackgroundColour(40, 40, 40);
const cv::Scalar kTextColour(235, 235, 235);
const cv::Scalar kGridColour(110, 170, 110);
const cv::Scalar kOkColour(90, 210, 90);
const cv::Scalar kNgColour(80, 80, 240);
constexpr double kVerdictText = 0.9;

// An absent output, or one of another type, becomes an empty matrix, which the tiles then title as
// empty.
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
  // With 10001 finite values `last` is 10000 and the ranks are 50 and 9950. Up to 200 values the
  // offset is 0, which gives the plain minimum and maximum. nth_element reorders the vector, so
  // `lo` is copied out before the second call.
  const size_t last = values.size() - 1;
  std::nth_element(values.begin(), values.begin() + last / 200, values.end());
  lo = values[last / 200];
  std::nth_element(values.begin(), values.begin() + last - last / 200, values.end());
  hi = values[last - last / 200];
  return true;
}

}  // namespace

// Makes a matrix fit to show: 8-bit data keeps its values, other depths are stretched so that
// their robust range fills 0 to 255. Anything but a 2-D matrix of one or three channels gives an
// empty result, which callers must expect.
cv::Mat viewableBgr(const cv::Mat& m) {
  if (m.empty() || m.dims != 2 || (m.channels() != 1 && m.channels() != 3)) {
    return {};
  }
  cv::Mat gray = m;
  if (m.depth() != CV_8U) {
    cv::Mat f;
    m.convertTo(f, CV_32F);
    float lo = 0.0f, hi = 0.0f;
    // Without a single finite element there is no range; the zeros written here come out black.
    if (!robustRange(f, lo, hi)) {
      f.setTo(0.0f);
    }
    // A flat image has hi equal to lo; a span of 1 avoids the division by zero and shows it black.
    const float span = hi > lo ? hi - lo : 1.0f;
    // NaN differs from itself and infinity exceeds the largest float, so the mask keeps real
    // numbers. The rest are set to `lo`, which the next step maps to 0.
    cv::Mat finite = (f == f) & (cv::abs(f) <= std::numeric_limits<float>::max());
    f.setTo(lo, ~finite);
    // With lo 10 and hi 60 the factor is 5.1 and the shift -51: 10 becomes 0 and 60 becomes 255.
    // Values beyond the two ranks saturate at black or white.
    f.convertTo(gray, CV_8U, 255.0 / span, -lo * 255.0 / span);
  }
  cv::Mat bgr;
  if (gray.channels() == 1) {
    cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  } else {
    // A deep copy, because `gray` may still share the caller's pixels and the result gets drawn
    // on.
    bgr = gray.clone();
  }
  return bgr;
}

namespace {

cv::Mat fitInto(const cv::Mat& m, cv::Size box, int interpolation) {
  if (m.empty()) {
    return {};
  }
  // The smaller ratio keeps the proportions, and it enlarges as well as shrinks: 140x70 in a
  // 280x280 box becomes 280x140. A very thin image would round down to no rows at all, hence the
  // minimum of 1 in the resize.
  const double scale = std::min(double(box.width) / m.cols, double(box.height) / m.rows);
  cv::Mat out;
  cv::resize(m, out, cv::Size(std::max(1, int(m.cols * scale)), std::max(1, int(m.rows * scale))),
             0, 0, interpolation);
  return out;
}

int textWidth(const std::string& text, double scale) {
  int baseline = 0;
  return cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline).width;
}

// Text that never runs past `maxWidth`: smaller type first, then cut with "..".
void putFitted(cv::Mat& canvas, std::string text, cv::Point org, int maxWidth,
               double scale = kTextScale, const cv::Scalar& colour = kTextColour) {
  while (scale > kSmallText && textWidth(text, scale) > maxWidth) {
    scale -= 0.05;
  }
  // A round drops three characters and adds two dots, a net loss of one: "abcdef" becomes "abc..",
  // then "ab..". The loop stops at three characters even if these are still too wide.
  while (text.size() > 3 && textWidth(text, scale) > maxWidth) {
    text = text.substr(0, text.size() - 3) + "..";
  }
  cv::putText(canvas, text, org, cv::FONT_HERSHEY_SIMPLEX, scale, colour, 1, cv::LINE_AA);
}

void paste(cv::Mat& canvas, const cv::Mat& tile, cv::Point at) {
  if (tile.empty()) {
    return;
  }
  // Parts of a tile beyond the canvas's right or lower edge are cut off, since a copy to a
  // rectangle outside the matrix would throw. The source is taken from the tile's own top left
  // corner, so `at` must not be negative.
  const cv::Rect target = cv::Rect(at, tile.size()) & cv::Rect(0, 0, canvas.cols, canvas.rows);
  tile(cv::Rect(0, 0, target.width, target.height)).copyTo(canvas(target));
}

std::string number(const QVariant& v) {
  if (!v.isValid()) {
    return "-";
  }
  // QVariant has no string form for a point, so it is written out before the general toString()
  // below.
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

std::string columnsAndDegrees(const QVariant& v) {
  if (!v.isValid()) {
    return "-";
  }
  // Column 900, for example, reads "900 col = 90.0 deg".
  const int column = v.toInt();
  return std::to_string(column) +
         " col = " + QString::number(column * 360.0 / kAngleNum, 'f', 1).toStdString() + " deg";
}

// The circles and hub centre of a run as the plug-in chose them from its inputs.
struct RunCircles {
  Circle valve;
  Circle spoke;
  cv::Point2f hub;
  bool valveGiven = false;
  bool spokeGiven = false;
  bool spokeOnly = false;
};

// Picks the circles with the locator's own choosing functions. A missing circle is told by its
// flag and not by its values, so callers test valveGiven and spokeGiven before using one.
RunCircles circlesOf(const RunRecord& run) {
  RunCircles c;
  const std::optional<Circle> valve =
      chooseValveCircle(roiDataFromVariant(run.inputs.value("ROI")).regions);
  c.valve = valve.value_or(Circle());
  c.spoke = chooseSpokeCircle(roiDataFromVariant(run.inputs.value("barROI")).regions);
  c.valveGiven = valve.has_value();
  // A NaN radius fails this comparison too and counts as no spoke circle.
  c.spokeGiven = c.spoke.radius > 0.f;
  // The host's doubles narrowed to float, as the run entry reads them.
  const QPointF hub = run.inputs.value("center").toPointF();
  c.hub = cv::Point2f(static_cast<float>(hub.x()), static_cast<float>(hub.y()));
  c.spokeOnly = run.inputs.value("flagCircle").toInt() >= 1;
  return c;
}

}  // namespace

// Works out where the ring and the template boxes lie on the strip, from the run's inputs and its
// working image. The early returns hand back the geometry as constructed, and `valid` is set last,
// so stripView can rely on that one flag.
StripGeometry stripGeometry(const RunRecord& run) {
  StripGeometry g;
  const RunCircles c = circlesOf(run);
  const cv::Mat& gray = run.workingImage;
  if (!c.valveGiven || gray.empty() || gray.type() != CV_8UC1) {
    return g;
  }
  ValveSearchInput input;
  input.center = c.hub;
  input.flagCircle = c.spokeOnly ? 1 : 0;
  input.angleNum = kAngleNum;
  // The driver's own checks, so every conversion below is one it would make.
  const cv::Mat displayShape(gray.size(), CV_8UC3);
  if (geometryFault(gray, displayShape, input, c.valve, c.spoke)) {
    return g;
  }
  const Ring ring = valveRing(c.hub, c.valve);
  // The angles below are measured from this rounded centre, and stripView unwraps around the same
  // pixel; using the unrounded hub in one of the places would shift the boxes against the picture.
  g.centre = roundToPixel(c.hub);
  g.inner = ring.innerRadius;
  g.outer = ring.outerRadius;
  const cv::Point spokePx = roundToPixel(c.spoke.centre);
  // With flagCircle at 1 or more there is just a spoke box, and valveRect stays as constructed.
  // Otherwise both boxes are placed. Either way the valve's radius is the last argument of
  // templateRect, also for the spoke's box.
  if (c.spokeOnly) {
    const int column = columnOfAngle(pointAngle(g.centre, spokePx), kAngleNum);
    g.spokeRect = templateRect(static_cast<float>(column), c.spoke.radius, c.valve.radius);
  } else {
    const int valveOffset =
        columnOfAngle(pointAngle(g.centre, roundToPixel(c.valve.centre)), kAngleNum);
    g.valveRect = templateRect(static_cast<float>(valveOffset), c.valve.radius, c.valve.radius);
    g.spokeRect =
        templateRect(spokeColumnOf(g.centre, spokePx, kAngleNum), c.spoke.radius, c.valve.radius);
  }
  g.valid = true;
  return g;
}

namespace {

// Draws `rect` (strip columns, wrapping at the seam) onto the bands as one
// box: where the box is cut by a band edge or the seam its side stays open,
// so the pieces read as one box that goes on.
void drawWrappedRect(cv::Mat& bands, const cv::Rect& rect, int bandHeight, double rowScale,
                     const cv::Scalar& colour) {
  if (rect.width <= 0 || rect.height <= 0) {
    return;
  }
  const int y0 = static_cast<int>(rect.y * rowScale);
  // The lower side is held on the band's last row, or it would be drawn into the gap below, where
  // the ticks go.
  const int y1 = std::min(bandHeight - 1, static_cast<int>((rect.y + rect.height) * rowScale));
  // A box may start before column 0 or end after the last one, so it is tried one turn to the
  // left, in place and one turn to the right. A box at 3580 of width 40 shows as 3580 to 3599 in
  // place, and its copy at -20 supplies columns 0 to 19.
  for (int shift : {-kAngleNum, 0, kAngleNum}) {
    const int start = rect.x + shift;
    const int end = start + rect.width;  // exclusive
    for (int band = 0; band < kAngleNum / kSegmentColumns; ++band) {
      const int from = std::max(start, band * kSegmentColumns);
      const int to = std::min(end, (band + 1) * kSegmentColumns);
      if (from >= to) {
        continue;
      }
      const int top = band * (bandHeight + kBandGap);
      const int left = from - band * kSegmentColumns;
      // `to` is exclusive while cv::line includes its end point, hence the 1 taken off.
      const int right = to - 1 - band * kSegmentColumns;
      cv::line(bands, {left, top + y0}, {right, top + y0}, colour, 1);
      cv::line(bands, {left, top + y1}, {right, top + y1}, colour, 1);
      // An upright side is drawn where the box truly starts or ends, not where a band cuts it.
      if (from == start) {
        cv::line(bands, {left, top + y0}, {left, top + y1}, colour, 1);
      }
      if (to == end) {
        cv::line(bands, {right, top + y0}, {right, top + y1}, colour, 1);
      }
    }
  }
}

// Ticks every 30 degrees under each band, labelled in degrees and columns.
void drawAngleTicks(cv::Mat& bands, int bandHeight, bool labels) {
  for (int band = 0; band < kAngleNum / kSegmentColumns; ++band) {
    // This is the first row of the gap under the band, so ticks and labels cover no strip pixels.
    const int bottom = band * (bandHeight + kBandGap) + bandHeight;
    for (int column = 0; column < kSegmentColumns; column += kTickColumns) {
      const int stripColumn = band * kSegmentColumns + column;
      cv::line(bands, {column, bottom}, {column, bottom + 4}, kTextColour, 1);
      if (!labels) {
        continue;
      }
      // The label counts along the whole strip, not within the band: strip column 1500 reads "150
      // deg (col 1500)".
      cv::putText(bands,
                  std::to_string(stripColumn * 360 / kAngleNum) + " deg (col " +
                      std::to_string(stripColumn) + ")",
                  {column + 3, bottom + 14}, cv::FONT_HERSHEY_SIMPLEX, kSmallText, kTextColour, 1,
                  cv::LINE_AA);
    }
  }
}

}  // namespace

// Unwraps the ring again from the working image and lays the strip out as bands stacked with gaps
// between them. An invalid geometry or an empty unwrap gives an empty picture, which drawStrip
// reports in words.
cv::Mat stripView(const RunRecord& run, const StripGeometry& g, bool tickLabels) {
  if (!g.valid) {
    return {};
  }
  cv::Mat strip;
  polarUnwrap(run.workingImage, strip, g.centre, g.inner, g.outer, kAngleNum);
  if (strip.empty()) {
    return {};
  }
  // Tall strips are squeezed and short ones left alone: 480 rows give a scale of 0.5 and bands of
  // 240 rows. Columns stay one to one, which is why the boxes need a row scale and no column
  // scale.
  const double rowScale = strip.rows > kMaxStripRows ? double(kMaxStripRows) / strip.rows : 1.0;
  const int bandHeight = std::max(1, static_cast<int>(strip.rows * rowScale));
  const int bandCount = kAngleNum / kSegmentColumns;
  cv::Mat bands(bandCount * (bandHeight + kBandGap), kSegmentColumns, CV_8UC3, kBackgroundColour);
  for (int band = 0; band < bandCount; ++band) {
    cv::Mat piece;
    cv::resize(strip(cv::Rect(band * kSegmentColumns, 0, kSegmentColumns, strip.rows)), piece,
               cv::Size(kSegmentColumns, bandHeight), 0, 0, cv::INTER_AREA);
    cv::cvtColor(piece, piece, cv::COLOR_GRAY2BGR);
    piece.copyTo(bands(cv::Rect(0, band * (bandHeight + kBandGap), kSegmentColumns, bandHeight)));
  }
  // The boxes come after the bands' pixels are copied, which would otherwise cover them.
  drawWrappedRect(bands, g.valveRect, bandHeight, rowScale, kValveColour);
  drawWrappedRect(bands, g.spokeRect, bandHeight, rowScale, kSpokeColour);
  drawAngleTicks(bands, bandHeight, tickLabels);
  return bands;
}

namespace {

// The camera's view of the run: the plug-in's display image, else the gray image.
cv::Mat wheelImage(const RunRecord& run) {
  const cv::Mat display = bgrOfImage(run.outputs.value("image").value<QImage>());
  return display.empty() ? viewableBgr(run.workingImage) : display;
}

// A grid step of 1, 2 or 5 times a power of ten giving at most about eight lines.
int gridStep(int extent) {
  int step = 10;
  for (int k = 0; extent / step > 8; ++k) {
    // The step runs 10, 20, 50, 100, 200, 500 and so on. An extent of 2448 still has 12 lines at
    // 200, so it ends at 500 with 4. Halving before multiplying by 5 is exact because the step is
    // then 20, 200 or the like.
    step = (k % 3 == 1 ? step / 2 * 5 : step * 2);
  }
  return step;
}

void drawCircle(cv::Mat& view, const Circle& circle, double scale, const cv::Scalar& colour) {
  const cv::Point centre(cvRound(circle.centre.x * scale), cvRound(circle.centre.y * scale));
  // The minimum radius of 2 keeps a small circle visible once the wheel is scaled down.
  cv::circle(view, centre, std::max(2, cvRound(circle.radius * scale)), colour, 2, cv::LINE_AA);
  cv::drawMarker(view, centre, colour, cv::MARKER_CROSS, 8, 1);
}

// The wheel scaled into `box` with the report's circles and a labelled pixel grid.
cv::Mat wheelView(const RunRecord& run, const cv::Mat& wheel, const RunCircles& c, cv::Size box) {
  cv::Mat view = fitInto(wheel, box, cv::INTER_AREA);
  if (view.empty()) {
    return view;
  }
  // Taken from the view's real width, after fitInto has cut it to whole pixels, so the grid and
  // circles follow the picture as drawn.
  const double scale = double(view.cols) / wheel.cols;
  const int step = gridStep(std::max(wheel.cols, wheel.rows));
  for (int x = step; x < wheel.cols; x += step) {
    const int at = cvRound(x * scale);
    cv::line(view, {at, 0}, {at, view.rows - 1}, kGridColour, 1);
    const std::string label = std::to_string(x);
    if (at + 2 + textWidth(label, kSmallText) < view.cols) {  // no label cut by the edge
      cv::putText(view, label, {at + 2, 12}, cv::FONT_HERSHEY_SIMPLEX, kSmallText, kGridColour, 1,
                  cv::LINE_AA);
    }
  }
  for (int y = step; y < wheel.rows; y += step) {
    const int at = cvRound(y * scale);
    cv::line(view, {0, at}, {view.cols - 1, at}, kGridColour, 1);
    cv::putText(view, std::to_string(y), {2, at - 3}, cv::FONT_HERSHEY_SIMPLEX, kSmallText,
                kGridColour, 1, cv::LINE_AA);
  }
  // The radius limit also turns away NaN, for which the comparison is false.
  if (c.valveGiven && std::isfinite(c.valve.centre.x) && std::isfinite(c.valve.centre.y) &&
      c.valve.radius < 1e6f) {
    drawCircle(view, c.valve, scale, kValveColour);
  }
  if (c.spokeGiven && std::isfinite(c.spoke.centre.x) && std::isfinite(c.spoke.centre.y) &&
      c.spoke.radius < 1e6f) {
    drawCircle(view, c.spoke, scale, kSpokeColour);
  }
  // A missing "center" reads as (0, 0), so without the contains() test a hub nobody gave would be
  // marked in the image's corner.
  if (run.inputs.contains("center") && std::abs(c.hub.x) < 1e6f && std::abs(c.hub.y) < 1e6f) {
    cv::drawMarker(view, cv::Point(cvRound(c.hub.x * scale), cvRound(c.hub.y * scale)), kHubColour,
                   cv::MARKER_TILTED_CROSS, 14, 2);
  }
  return view;
}

// The lines beside the wheel, in drawing order: the image name, the outputs, then two inputs
// marked "(in)" to tell them apart. A value missing from the record shows as "-".
std::vector<std::string> captions(const RunRecord& run) {
  std::vector<std::string> lines{run.imageName.toStdString()};
  for (const char* key : {"valveOffset", "withinOffset"}) {
    lines.push_back(std::string(key) + ": " + columnsAndDegrees(run.outputs.value(key)));
  }
  lines.push_back("valveDis: " + number(run.outputs.value("valveDis")) + " px (hub to valve)");
  lines.push_back("valveWidth: " + number(run.outputs.value("valveWidth")) + " px (valve radius)");
  lines.push_back("center: " + number(run.outputs.value("center")) + " px");
  for (const char* key : {"barNum", "flagCircle", "backgroundThresh"}) {
    lines.push_back(std::string(key) + ": " + number(run.outputs.value(key)));
  }
  for (const char* key : {"ifClasify", "ibackground"}) {
    lines.push_back(std::string(key) + " (in): " + number(run.inputs.value(key)));
  }
  return lines;
}

std::string fixed(const QJsonValue& v, int decimals) {
  // A figure that is absent or not a number prints as a dash, so it cannot be taken for a real 0.
  if (!v.isDouble()) {
    return "-";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v.toDouble());
  return text;
}

// The run's result and the self-test's verdict at one large size, so a true
// run of a model its self-test refused never reads as a good teach; the
// reasons and figures below in small type. Returns the next free line.
int drawVerdict(cv::Mat& canvas, const RunRecord& run, cv::Point at, int maxWidth) {
  // Writes a large line and moves `at` down 40 for the next; `at` is the function's own copy, so
  // the caller learns the new position from the return value alone.
  const auto big = [&](const std::string& text, const cv::Scalar& colour) {
    cv::putText(canvas, text, {at.x, at.y + 24}, cv::FONT_HERSHEY_SIMPLEX, kVerdictText, colour, 2,
                cv::LINE_AA);
    at.y += 40;
  };
  big(std::string("result: ") + (run.result ? "true" : "false"), kTextColour);
  if (run.selfTest.isEmpty()) {
    return at.y;
  }
  // A record without "ok" reads as false and so shows NG, for instance one that carries just an
  // "error", which is added to the reasons below.
  const bool ok = run.selfTest.value(QStringLiteral("ok")).toBool();
  big(ok ? "self-test: OK" : "self-test: NG", ok ? kOkColour : kNgColour);
  QStringList reasons;
  for (const QJsonValue& r : run.selfTest.value(QStringLiteral("reasons")).toArray()) {
    reasons << r.toString();
  }
  if (run.selfTest.contains(QStringLiteral("error"))) {
    reasons << QStringLiteral("not made: ") +
                   run.selfTest.value(QStringLiteral("error")).toString();
  }
  for (const QString& reason : reasons) {
    putFitted(canvas, "- " + reason.toStdString(), {at.x, at.y + 4}, maxWidth, kTextScale,
              kNgColour);
    at.y += kLineHeight;
  }
  if (run.selfTest.contains(QStringLiteral("worstErrorDeg"))) {
    putFitted(canvas,
              "worst valve error " + fixed(run.selfTest.value(QStringLiteral("worstErrorDeg")), 3) +
                  " deg, worst margin " +
                  fixed(run.selfTest.value(QStringLiteral("worstMargin")), 3) + " (floor " +
                  fixed(run.selfTest.value(QStringLiteral("minMargin")), 3) + ")",
              {at.x, at.y + 4}, maxWidth);
    at.y += kLineHeight;
  }
  return at.y + kLineHeight / 2;
}

// A coloured swatch and its meaning.
int legendLine(cv::Mat& canvas, const cv::Scalar& colour, const std::string& text, cv::Point at,
               int maxWidth) {
  // `at.y` is the text's baseline, so the swatch reaches 10 pixels up from it to stand level with
  // the letters.
  cv::rectangle(canvas, cv::Rect(at.x, at.y - 10, 14, 10), colour, cv::FILLED);
  putFitted(canvas, text, {at.x + 22, at.y}, maxWidth - 22);
  return at.y + kLineHeight;
}

// Top row: the wheel with the overlay, grid and legend; the numbers beside it.
int drawHeader(cv::Mat& canvas, const RunRecord& run, const cv::Mat& wheel, const RunCircles& c,
               int y) {
  const int boxWidth = kCanvasWidth / 2 - kMargin;
  const cv::Mat view = wheelView(run, wheel, c, cv::Size(boxWidth, 480));
  paste(canvas, view, cv::Point(kMargin, y));
  // The two columns grow apart from here: `left` runs under the wheel, `right` beside it.
  int left = y + (view.empty() ? 0 : view.rows) + kLineHeight;
  if (view.empty()) {
    putFitted(canvas, "no display image", {kMargin, left}, boxWidth);
    left += kLineHeight;
  }
  left = legendLine(canvas, kValveColour,
                    c.valveGiven ? "valve circle (ROI, the smallest)" : "no valve circle given",
                    {kMargin, left}, boxWidth);
  left = legendLine(canvas, kSpokeColour,
                    c.spokeGiven ? "spoke circle (barROI, the first)" : "no spoke circle given",
                    {kMargin, left}, boxWidth);
  left = legendLine(canvas, kHubColour, "hub centre (center)", {kMargin, left}, boxWidth);
  if (!wheel.empty()) {
    left = legendLine(
        canvas, kGridColour,
        "pixel grid every " + std::to_string(gridStep(std::max(wheel.cols, wheel.rows))) + " px",
        {kMargin, left}, boxWidth);
  }
  int right = drawVerdict(canvas, run, cv::Point(kCanvasWidth / 2 + kMargin, y), boxWidth) + 20;
  for (const std::string& line : captions(run)) {
    putFitted(canvas, line, cv::Point(kCanvasWidth / 2 + kMargin, right), boxWidth);
    right += kLineHeight + 2;
  }
  // The longer column decides where the next section starts.
  return std::max(left, right) + kMargin;
}

// A full-resolution piece of the wheel around `circle`, the circle drawn on it.
cv::Mat cropAround(const cv::Mat& wheel, const Circle& circle, const cv::Scalar& colour) {
  // The limits are checked before the conversions to int below, which huge or NaN values would
  // break. The radius test is written negated so that NaN is refused as well.
  if (wheel.empty() || !std::isfinite(circle.centre.x) || !std::isfinite(circle.centre.y) ||
      !(circle.radius < 1e6f) || std::abs(circle.centre.x) > 1e6f ||
      std::abs(circle.centre.y) > 1e6f) {
    return {};
  }
  // Twice the circle's diameter plus a border: a radius of 20 gives 120 pixels. Radii up to 6 get
  // the minimum of 64, and from 80 on the side stays at 360, so a larger circle may run out of its
  // crop.
  const int side = std::clamp(static_cast<int>(4.f * circle.radius) + 40, 64, kCropMax);
  const cv::Point centre(cvRound(circle.centre.x), cvRound(circle.centre.y));
  const cv::Rect wanted(centre.x - side / 2, centre.y - side / 2, side, side);
  const cv::Rect inside = wanted & cv::Rect(0, 0, wheel.cols, wheel.rows);
  if (inside.empty()) {
    return {};
  }
  cv::Mat crop(side, side, CV_8UC3, kBackgroundColour);
  // Subtracting the wanted corner turns image coordinates into crop coordinates: with the centre
  // at x 10 and a side of 120, image columns 0 to 69 land at 50 to 119 and the rest stays
  // background. `wheel` must be 8-bit BGR like the crop, as another type would make copyTo
  // allocate a new matrix and leave the crop blank.
  wheel(inside).copyTo(crop(inside - wanted.tl()));
  cv::circle(crop, centre - wanted.tl(), std::max(1, cvRound(circle.radius)), colour, 1,
             cv::LINE_AA);
  return crop;
}

int drawCrops(cv::Mat& canvas, const cv::Mat& wheel, const RunCircles& c, int y) {
  int x = kMargin;
  int bottom = y;
  const struct {
    const char* title;
    bool given;
    const Circle& circle;
    const cv::Scalar& colour;
  } crops[] = {{"valve, full resolution", c.valveGiven, c.valve, kValveColour},
               {"spoke, full resolution", c.spokeGiven, c.spoke, kSpokeColour}};
  for (const auto& crop : crops) {
    // A circle not given and one lying off the image both end in an empty piece, and share the
    // same title.
    const cv::Mat piece = crop.given ? cropAround(wheel, crop.circle, crop.colour) : cv::Mat();
    const std::string title =
        piece.empty() ? std::string(crop.title) + ": no circle on the image" : crop.title;
    const int width = std::max(piece.cols, textWidth(title, kTextScale));
    putFitted(canvas, title, {x, y + 16}, kCanvasWidth - kMargin - x);
    paste(canvas, piece, {x, y + 26});
    bottom = std::max(bottom, y + 26 + piece.rows);
    // The wider of picture and title sets the step, so that a long title is not overwritten by the
    // next crop.
    x += width + kMargin;
  }
  return bottom + kMargin;
}

int drawStrip(cv::Mat& canvas, const RunRecord& run, const RunCircles& c, int y) {
  const int width = kCanvasWidth - 2 * kMargin;
  // A missing valve circle gets its own message, since no strip can exist then; a strip that fails
  // for another reason is told by the empty view below.
  if (!c.valveGiven) {
    putFitted(canvas,
              "polar strip: no valve circle was given (ROI), so the plug-in unwrapped no strip",
              {kMargin, y + 16}, width);
    return y + 26 + kMargin;
  }
  const StripGeometry g = stripGeometry(run);
  const cv::Mat view = stripView(run, g);
  const std::string title =
      view.empty() ? std::string("polar strip: not available (circles off the image or unusable)")
                   : "polar strip r " + std::to_string(g.inner) + ".." + std::to_string(g.outer) +
                         " px (row 0 outer), 3 bands of 120 deg; magenta valve, cyan spoke "
                         "template";
  putFitted(canvas, title, {kMargin, y + 16}, width);
  paste(canvas, view, {kMargin, y + 26});
  return y + 26 + view.rows + kMargin;
}

// Bottom row: the two templates enlarged, then baseImage and weightMat.
int drawTiles(cv::Mat& canvas, const RunRecord& run, int y) {
  int x = kMargin;
  int bottom = y;
  // Places one tile and moves `x` and `bottom`, captured by reference, so the calls run from left
  // to right in the order they are made.
  auto tile = [&](const char* key, const cv::Mat& image) {
    const std::string title = image.empty() ? std::string(key) + ": empty" : key;
    putFitted(canvas, title, {x, y + 16}, std::max(0, kCanvasWidth - kMargin - x));
    paste(canvas, image, {x, y + 26});
    bottom = std::max(bottom, y + 26 + image.rows);
    // An empty output still takes 150 pixels or its title's width, which keeps the next title
    // clear of it.
    x += std::max({image.cols, 150, textWidth(title, kTextScale)}) + kMargin;
  };
  for (const char* key : {"valveTemplate", "barTemplate"}) {
    const cv::Mat t = viewableBgr(matOf(run.outputs.value(key)));
    cv::Mat zoomed;
    if (!t.empty()) {
      cv::resize(t, zoomed, cv::Size(), kTemplateZoom, kTemplateZoom, cv::INTER_NEAREST);
    }
    // Nearest neighbour keeps the template's pixels as hard-edged squares, so single ones can be
    // told apart.
    tile(key, fitInto(zoomed, cv::Size(kModelBox, kModelBox), cv::INTER_NEAREST));
  }
  for (const char* key : {"baseImage", "weightMat"}) {
    tile(key, fitInto(viewableBgr(matOf(run.outputs.value(key))), cv::Size(kModelBox, kModelBox),
                      cv::INTER_AREA));
  }
  return bottom + kMargin;
}

}  // namespace

// Draws on a canvas of fixed height and cuts it to the used rows at the end. Whatever would lie
// below row 3000 is lost, so a new section or larger tiles must still fit in that height.
cv::Mat renderRunReport(const RunRecord& run) {
  cv::Mat canvas(3000, kCanvasWidth, CV_8UC3, kBackgroundColour);
  const RunCircles circles = circlesOf(run);
  const cv::Mat wheel = wheelImage(run);
  int y = kMargin;
  y = drawHeader(canvas, run, wheel, circles, y);
  // The crops are of the camera's pixels: the plug-in's markers would cover the cap.
  const cv::Mat raw = viewableBgr(run.workingImage);
  // Without a viewable working image the display image steps in, markers included.
  y = drawCrops(canvas, raw.empty() ? wheel : raw, circles, y);
  y = drawStrip(canvas, run, circles, y);
  y = drawTiles(canvas, run, y);
  // The clone gives the caller a compact picture; the bare rectangle would keep the whole 3000-row
  // canvas in memory.
  return canvas(cv::Rect(0, 0, canvas.cols, std::min(y, canvas.rows))).clone();
}

bool writeRunReport(const RunRecord& run, const QString& path, QString* error) {
  // Compression level 1 favours speed over file size. The writer's verdict is passed straight on.
  return writeImageAtomically(path, renderRunReport(run), {cv::IMWRITE_PNG_COMPRESSION, 1}, error);
}

}  // namespace hubvalve
