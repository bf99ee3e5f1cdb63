/*
 * Draws the result of one search as a single tall picture, by stacking panels of equal width.
 * findReportImage first gets the verdict and its reason from reportVerdictOf, then passes that
 * verdict to the panels so that colours, dashes and wording agree. The banner, wheel and captions
 * are drawn for any result; the ring and the score plot need a located fit. Those two share
 * angleX, so an angle sits at the same x in both and over the same tick label. A withheld fit is
 * drawn dashed and grey, and its valve angle is not printed.
 */
#include "tools/find/find_report.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "find_plugin/find_marks.h"
#include "tools/find/find_output.h"
#include "tools/report/picture_colours.h"

namespace hubvalve {

namespace {

constexpr int kWidth = 900;  // every panel is this wide
// Strip and plot share one angle axis: degree 0 at x kLeft, 360 at kLeft + kAxis.
constexpr int kLeft = 56;
// 900 - 56 - 16 = 828 columns for 360 degrees, which leaves 16 px at the right, where the last
// label can reach past the axis.
constexpr int kAxis = kWidth - kLeft - 16;
constexpr int kStripHeight = 120;
constexpr int kPlotHeight = 196;
constexpr int kPlotTop = 30;              // above 1: the axis title and the legend
constexpr int kPlotPad = 10;              // below -1
constexpr int kTickRow = 24;              // the row of angle labels under the strip and the plot
const cv::Scalar kSure(60, 200, 60);      // BGR green
const cv::Scalar kDoubtful(0, 190, 255);  // amber
const cv::Scalar kUnknown(60, 60, 230);   // red
const cv::Scalar kRunnerUp = kRunnerUpColour;
const cv::Scalar kWithheld = kWithheldColour;  // a best fit not to act on, drawn dashed
const cv::Scalar kText(230, 230, 230);
const cv::Scalar kDim(150, 150, 150);
const cv::Scalar kGrid(70, 70, 70);
const cv::Scalar kPanel(20, 20, 20);

std::string number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

// 90 degrees lands on 56 + 207 = 263 and 360 degrees on 884. The angle is not wrapped, so callers
// pass 0 to 360.
int angleX(double deg) {
  return kLeft + static_cast<int>(std::lround(deg / 360.0 * kAxis));
}

// Higher scores lie higher up: 1 gives y 30, 0 gives 108 and -1 gives 185, which leaves kPlotPad
// rows free below the curve. Scores outside [-1, 1] must be clamped before the call.
int scoreY(double s) {
  return kPlotTop +
         static_cast<int>(std::lround((1.0 - s) * 0.5 * (kPlotHeight - 1 - kPlotTop - kPlotPad)));
}

// The colour of the answer: what the wheel's valve, the best curve and its caption use.
cv::Scalar verdictColour(ReportVerdict verdict) {
  // Serves the banner: its frame, its title and, darkened, its ground. Curves and captions take
  // answerColour, which knows no amber or red.
  switch (verdict) {
    case ReportVerdict::kFound:
      return kSure;
    case ReportVerdict::kNotSure:
      return kDoubtful;
    default:
      return kUnknown;
  }
}

// The best fit's curve and marks: green when found, grey when withheld.
cv::Scalar answerColour(ReportVerdict verdict) {
  return verdict == ReportVerdict::kFound ? kSure : kWithheld;
}

// A line of 8 px dashes, for what is drawn but withheld.
void dashedLine(cv::Mat& panel, cv::Point2d a, cv::Point2d b, const cv::Scalar& colour) {
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  // Counts drawn dashes and gaps together, and the loop draws every second one: 80 px gives 10
  // steps, 5 of them drawn. At least one step remains, so a very short line is drawn whole and the
  // divisions below never see 0.
  const int dashes = std::max(1, static_cast<int>(length / 8.0));
  for (int i = 0; i < dashes; i += 2) {
    const cv::Point2d from = a + (b - a) * (static_cast<double>(i) / dashes);
    const cv::Point2d to = a + (b - a) * (std::min(i + 1.0, double(dashes)) / dashes);
    cv::line(panel, cv::Point(cvRound(from.x), cvRound(from.y)),
             cv::Point(cvRound(to.x), cvRound(to.y)), colour, 1, cv::LINE_AA);
  }
}

void dashedCircle(cv::Mat& panel, cv::Point2d centre, double radius, const cv::Scalar& colour) {
  // Rounded down to an even count, so that the circle closes on a gap and the last arc does not
  // run into the first. Radius 30 gives 31, then 30 steps of 12 degrees, 15 of them drawn.
  const int dashes = std::max(8, static_cast<int>(2.0 * CV_PI * radius / 6.0)) / 2 * 2;
  for (int i = 0; i < dashes; i += 2) {
    cv::ellipse(panel, cv::Point(cvRound(centre.x), cvRound(centre.y)),
                cv::Size(cvRound(radius), cvRound(radius)), 0.0, 360.0 * i / dashes,
                360.0 * (i + 1) / dashes, colour, 2, cv::LINE_AA);
  }
}

// A vertical mark at angle `deg` across the panel: solid for a found valve,
// dashed for a withheld one.
void valveMark(cv::Mat& panel, double deg, ReportVerdict verdict) {
  const int x = angleX(deg);
  if (verdict == ReportVerdict::kFound) {
    cv::line(panel, cv::Point(x, 0), cv::Point(x, panel.rows - 1), kValveColour, 1);
  } else {
    dashedLine(panel, cv::Point2d(x, 0), cv::Point2d(x, panel.rows - 1), kWithheld);
  }
}

void text(cv::Mat& panel, const std::string& s, cv::Point at, double size, const cv::Scalar& colour,
          int thickness = 1) {
  cv::putText(panel, s, at, cv::FONT_HERSHEY_SIMPLEX, size, colour, thickness, cv::LINE_AA);
}

// Text centred on x.
void centredText(cv::Mat& panel, const std::string& s, int x, int baseline, double size,
                 const cv::Scalar& colour) {
  int base = 0;
  // Measured with thickness 1, the default that text() draws with below; the two must stay equal
  // for the text to be centred.
  const cv::Size box = cv::getTextSize(s, cv::FONT_HERSHEY_SIMPLEX, size, 1, &base);
  text(panel, s, cv::Point(x - box.width / 2, baseline), size, colour);
}

// Labels 0, 30, ... 360 under ticks every 30 degrees.
cv::Mat angleLabels(const char* title) {
  cv::Mat row(kTickRow, kWidth, CV_8UC3, kPanel);
  for (int deg = 0; deg <= 360; deg += 30) {
    centredText(row, std::to_string(deg), angleX(deg), 16, 0.42, kDim);
  }
  text(row, title, cv::Point(4, 16), 0.38, kDim);
  return row;
}

// `length` is the height of the tick at the bottom edge. With `fullHeight` a grid line runs behind
// it, so this has to be called before the curves are drawn.
void angleTicks(cv::Mat& panel, int length, bool fullHeight) {
  for (int deg = 0; deg <= 360; deg += 30) {
    const int x = angleX(deg);
    if (fullHeight) {
      cv::line(panel, cv::Point(x, 0), cv::Point(x, panel.rows - 1), kGrid, 1);
    }
    cv::line(panel, cv::Point(x, panel.rows - length), cv::Point(x, panel.rows - 1), kText, 1);
  }
}

// The wheel with the answer: the hub centre yellow, a found valve magenta, a
// withheld best fit dashed grey with "not sure", the runner-up's valve blue,
// and a legend of what is drawn.
cv::Mat wheelPanel(const cv::Mat& gray, const ModelLibrary& library,
                   const WheelSearchResult& result, ReportVerdict verdict) {
  cv::Mat bgr;
  cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  // The runner-up goes on first, so that the best fit's marks lie on top where the two meet. Only
  // its valve is wanted here, so the centre is passed as NaN.
  if (result.runnerUpFind) {
    FindMarks marks;
    marks.centre = cv::Point2d(NAN, NAN);
    marks.valveFound = true;
    marks.valvePoint = result.runnerUpFind->valvePoint;
    marks.valveRadiusPx = library.model(result.runnerUpIndex).valveRadius;
    marks.valveColour = kRunnerUp;
    drawFindMarks(bgr, marks);
  }
  // These marks are drawn in camera pixels and shrink or grow with the picture. A withheld fit is
  // drawn after the resize instead, so its dashes and lettering keep their size whatever the
  // camera's resolution.
  if (result.find && verdict == ReportVerdict::kFound) {
    FindMarks marks;
    marks.centre = result.find->centre;
    marks.valveFound = true;
    marks.valvePoint = result.find->valvePoint;
    marks.valveRadiusPx = library.model(result.bestIndex).valveRadius;
    marks.valveColour = kValveColour;
    drawFindMarks(bgr, marks);
  }
  cv::Mat scaled;
  // From here on, camera coordinates must be multiplied by `scale` before drawing: with an image
  // 1800 px wide it is 0.5, and a valve at (1000, 600) is drawn at (500, 300).
  const double scale = static_cast<double>(kWidth) / bgr.cols;
  // The height keeps the aspect ratio but is at least 1, since a resize to 0 rows would throw.
  cv::resize(bgr, scaled, cv::Size(kWidth, std::max(1, static_cast<int>(bgr.rows * scale))), 0, 0,
             cv::INTER_AREA);
  std::vector<std::pair<std::string, cv::Scalar>> legend;
  if (result.find) {
    const cv::Point2d centre = result.find->centre * scale;
    if (verdict != ReportVerdict::kFound) {
      const cv::Point2d valve = result.find->valvePoint * scale;
      // 1.4 times the valve's radius leaves the valve itself visible inside the circle. A radius
      // of 10 at scale 0.5 gives 7 px; below 4 px the dashes would no longer read as a circle.
      const double radius =
          std::max(4.0, library.model(result.bestIndex).valveRadius * 1.4 * scale);
      dashedCircle(scaled, valve, radius, kWithheld);
      dashedLine(scaled, centre, valve, kWithheld);
      text(scaled, "not sure", cv::Point(cvRound(valve.x + radius + 4), cvRound(valve.y + 5)), 0.5,
           kWithheld);
      legend.push_back({"best fit, not sure: not to act on (dashed)", kWithheld});
    } else {
      legend.push_back({"valve found", kValveColour});
    }
    cv::drawMarker(scaled, cv::Point(cvRound(centre.x), cvRound(centre.y)), kHubColour,
                   cv::MARKER_TILTED_CROSS, 14, 2);
    // Put in front of the entry added above, so the hub centre comes first in the legend in both
    // cases.
    legend.insert(legend.begin(), {"hub centre", kHubColour});
  }
  if (result.runnerUpFind) {
    legend.push_back({"runner-up's valve", kRunnerUp});
  }
  if (legend.empty()) {
    return scaled;
  }
  cv::Mat row(26, kWidth, CV_8UC3, kPanel);
  int x = 8;
  for (const auto& [label, colour] : legend) {
    cv::rectangle(row, cv::Rect(x, 8, 14, 10), colour, cv::FILLED);
    text(row, label, cv::Point(x + 20, 18), 0.45, kText);
    int base = 0;
    // Moves past the swatch and its gap (20), the label's measured width and a space of 24 to
    // where the next entry starts.
    x += 20 + cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, 0.45, 1, &base).width + 24;
  }
  cv::Mat panel;
  cv::vconcat(scaled, row, panel);
  return panel;
}

// The ring of the model's strip around the centre used, row 0 outside, the
// angle axis as the plot's (counter-clockwise on screen from +x).
cv::Mat stripPanel(const cv::Mat& gray, const ValveFind& find, const TaughtModel& model,
                   ReportVerdict verdict) {
  cv::Mat mapX(kStripHeight, kAxis, CV_32FC1);
  cv::Mat mapY(kStripHeight, kAxis, CV_32FC1);
  const double outer = model.stripOuterRadius;
  const double inner = model.stripInnerRadius;
  for (int row = 0; row < kStripHeight; ++row) {
    // Runs evenly from the outer radius in row 0 to the inner one in row 119; dividing by
    // kStripHeight - 1 makes both ends exact.
    const double radius = outer + (inner - outer) * row / (kStripHeight - 1);
    for (int col = 0; col < kAxis; ++col) {
      // The same scale as angleX: column 207 is 90 degrees and is drawn at x 263, where the valve
      // mark and the tick for 90 fall too.
      const double angle = col * 2.0 * CV_PI / kAxis;
      mapX.at<float>(row, col) = static_cast<float>(find.centre.x + radius * std::cos(angle));
      // Minus, because image rows count downwards while the angle grows counter-clockwise on
      // screen.
      mapY.at<float>(row, col) = static_cast<float>(find.centre.y - radius * std::sin(angle));
    }
  }
  cv::Mat strip;
  // Points of the ring outside the camera image come out black, so a centre near the border still
  // gives a full strip.
  cv::remap(gray, strip, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat panel(kStripHeight, kWidth, CV_8UC3, kPanel);
  // Writes straight into the panel: the target already has the size and type cvtColor needs, so it
  // is not reallocated. With a different size or type the result would land in a new buffer and
  // the panel would stay blank.
  cv::cvtColor(strip, panel(cv::Rect(kLeft, 0, kAxis, kStripHeight)), cv::COLOR_GRAY2BGR);
  angleTicks(panel, 8, false);
  valveMark(panel, find.valveAngleDeg, verdict);
  text(panel, "ring", cv::Point(4, kStripHeight / 2 + 5), 0.42, kDim);
  return panel;
}

// Draws one point per axis column, whatever the number of scores. No scores means no curve, and
// the return also keeps the index below valid.
void plotScores(cv::Mat& plot, const std::vector<float>& scores, const cv::Scalar& colour) {
  if (scores.empty()) {
    return;
  }
  std::vector<cv::Point> line;
  for (int col = 0; col < kAxis; ++col) {
    // Multiplies before dividing, to keep the integer precision: with 720 scores, column 414 of
    // 828 reads score 360. As col stays below kAxis, k stays below the size.
    const size_t k = static_cast<size_t>(col) * scores.size() / kAxis;
    // A score that is not finite is drawn at the bottom, as -1; it would otherwise give scoreY no
    // usable row.
    const float s = std::isfinite(scores[k]) ? std::clamp(scores[k], -1.0f, 1.0f) : -1.0f;
    line.emplace_back(kLeft + col, scoreY(s));
  }
  cv::polylines(plot, line, false, colour, 1, cv::LINE_AA);
}

// Valve score along the angle, -1 to 1 on a labelled axis; the best model's
// curve in the answer's colour, the runner-up's in blue, a legend of both.
cv::Mat scorePanel(const ModelLibrary& library, const WheelSearchResult& result,
                   ReportVerdict verdict) {
  cv::Mat plot(kPlotHeight, kWidth, CV_8UC3, kPanel);
  // Grid first, then the curves, then the legend's background: each layer covers the one before
  // it.
  angleTicks(plot, 6, true);
  for (int i = -2; i <= 2; ++i) {
    const double s = i * 0.5;
    const int y = scoreY(s);
    cv::line(plot, cv::Point(kLeft - 4, y), cv::Point(kLeft + kAxis, y),
             i == 0 ? cv::Scalar(110, 110, 110) : kGrid, 1);
    text(plot, number(s, 1), cv::Point(kLeft - 40, y + 4), 0.4, kDim);
  }
  text(plot, "valve score", cv::Point(4, 18), 0.48, kText);
  const cv::Scalar best = answerColour(verdict);
  // The runner-up's curve goes under the best one, which stays readable where they overlap.
  if (result.runnerUpFind) {
    plotScores(plot, result.runnerUpFind->scoreByColumn, kRunnerUp);
  }
  // Needs a located fit: `find` is read without a test here, and findReportImage calls this panel
  // only when it is set.
  plotScores(plot, result.find->scoreByColumn, best);
  valveMark(plot, result.find->valveAngleDeg, verdict);
  // Legend, above the curves: a line of each colour and whose curve it is.
  cv::rectangle(plot, cv::Rect(kLeft + 100, 0, kWidth - kLeft - 100, kPlotTop - 6), kPanel,
                cv::FILLED);
  // The cleared band ends at row 24, above the row 30 of score 1, so it hides grid lines and the
  // top of the valve mark but no part of a curve.
  int x0 = kLeft + 150;
  const auto legend = [&](const std::string& label, const cv::Scalar& colour) {
    cv::line(plot, cv::Point(x0, 13), cv::Point(x0 + 24, 13), colour, 2);
    text(plot, label, cv::Point(x0 + 32, 18), 0.45, colour);
    int base = 0;
    x0 += 32 + cv::getTextSize(label, cv::FONT_HERSHEY_SIMPLEX, 0.45, 1, &base).width + 30;
  };
  // Named by bestIndex, not modelIndex, as the curve also exists for a wheel whose model is
  // unknown and whose modelIndex is below 0.
  legend((verdict == ReportVerdict::kFound ? "" : "best fit, not sure: ") +
             library.model(result.bestIndex).name,
         best);
  if (result.runnerUpFind) {
    legend("runner-up " + library.model(result.runnerUpIndex).name, kRunnerUp);
  }
  return plot;
}

using Caption = std::pair<std::string, cv::Scalar>;

// Each line takes 24 px: three lines give a panel of 80 rows with baselines at 22, 46 and 70.
// Without lines a plain strip of 8 rows remains, which can still be stacked.
cv::Mat captionPanel(const std::vector<Caption>& lines) {
  cv::Mat panel(static_cast<int>(lines.size()) * 24 + 8, kWidth, CV_8UC3, kPanel);
  for (size_t i = 0; i < lines.size(); ++i) {
    text(panel, lines[i].first, cv::Point(8, 22 + static_cast<int>(i) * 24), 0.55, lines[i].second);
  }
  return panel;
}

std::vector<Caption> captions(const ModelLibrary& library, const WheelSearchResult& result,
                              ReportVerdict verdict) {
  std::vector<Caption> lines;
  // bestIndex decides whether there is a line at all, modelIndex only whether it says "model" or
  // "best fit".
  if (result.bestIndex >= 0) {
    const std::string name = library.model(result.bestIndex).name;
    lines.push_back({(result.modelIndex >= 0 ? "model " : "best fit ") + name + "  score " +
                         number(result.score, 3) + "  margin " +
                         number(publishedMargin(result.margin), 3),
                     answerColour(verdict)});
  }
  if (result.find) {
    const ValveFind& find = *result.find;
    const std::string centre =
        "centre " + number(find.centre.x, 1) + "," + number(find.centre.y, 1);
    // A withheld valve has no numbers here, as it has none in find.json.
    lines.push_back({verdict == ReportVerdict::kFound
                         ? "valve " + number(find.valveAngleDeg, 2) + " deg (column " +
                               number(find.valveColumn, 1) + ") at " +
                               number(find.valvePoint.x, 1) + "," + number(find.valvePoint.y, 1) +
                               "  " + centre
                         : "valve withheld: the best fit's guess is drawn dashed grey  " + centre,
                     verdict == ReportVerdict::kFound ? kText : kWithheld});
  }
  if (result.runnerUpIndex >= 0) {
    // The scores are indexed by model, so the runner-up's index serves for both its name and its
    // score.
    std::string line = "runner-up " + library.model(result.runnerUpIndex).name + "  score " +
                       number(result.scores[result.runnerUpIndex], 3);
    // Blue only with its blue curve and valve circle to match.
    if (result.runnerUpFind) {
      line += "  valve " + number(result.runnerUpFind->valveAngleDeg, 2) + " deg (blue)";
    } else {
      line += "  (not located: no curve)";
    }
    lines.push_back({line, result.runnerUpFind ? kRunnerUp : kDim});
  }
  if (result.find) {
    lines.push_back({"strip: the ring about the centre, angle counter-clockwise from +x", kDim});
  }
  return lines;
}

void centredLine(cv::Mat& panel, const std::string& s, int baseline, double size,
                 const cv::Scalar& colour, int thickness) {
  int base = 0;
  // Measured with the same thickness as drawn, since bold strokes widen the text. Text wider than
  // the panel starts at x 6 and is cut at the right, not at both ends.
  const cv::Size box = cv::getTextSize(s, cv::FONT_HERSHEY_SIMPLEX, size, thickness, &base);
  text(panel, s, cv::Point(std::max(6, (panel.cols - box.width) / 2), baseline), size, colour,
       thickness);
}

// Words on lines no wider than `width` pixels at this font size.
std::vector<std::string> wrapped(const std::string& words, double size, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  // Greedy: a word joins the current line while the joined text fits, and otherwise starts the
  // next one. Empty input gives no lines.
  while (at < words.size()) {
    const size_t space = words.find(' ', at);
    const std::string word = words.substr(at, space == std::string::npos ? space : space - at);
    at = space == std::string::npos ? words.size() : space + 1;
    const std::string longer = line.empty() ? word : line + " " + word;
    int base = 0;
    // An empty line accepts its word untested, so a word wider than the limit gets a line to
    // itself and no empty line is put before it.
    if (!line.empty() &&
        cv::getTextSize(longer, cv::FONT_HERSHEY_SIMPLEX, size, 1, &base).width > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

// `reason` is written on every path and must not be null. When the result was recognised the
// margin is worded as a lead over another model, otherwise as a lead over the next spoke place of
// the same one.
ReportVerdict reportVerdictOf(const WheelSearchResult& result, std::string* reason) {
  const std::string lead =
      (result.recognised ? "lead over the runner-up " : "lead over the next spoke place ") +
      number(publishedMargin(result.margin), 3);
  if (result.found) {
    *reason = lead;
    return ReportVerdict::kFound;
  }
  // The fixed text comes first and the cause follows after a colon; with both empty the banner
  // still says "not found".
  const std::string why = result.reason.empty() ? std::string("not found") : result.reason;
  *reason = result.why.empty() ? why : why + ": " + result.why;
  // Being named is what separates amber from red: with a model index the wheel is known and only
  // its valve is in doubt.
  return result.modelIndex >= 0 ? ReportVerdict::kNotSure : ReportVerdict::kUnknown;
}

cv::Mat verdictBanner(ReportVerdict verdict, const std::string& headline, const std::string& reason,
                      int width) {
  // Wrapped before the banner is made, because the line count sets its height: two lines give 58 +
  // 48 + 8 = 114 rows. The 24 keeps 12 px free at each side.
  const std::vector<std::string> lines = wrapped(reason, 0.6, width - 24);
  const int height = 58 + 24 * static_cast<int>(lines.size()) + 8;
  const cv::Scalar colour = verdictColour(verdict);
  // A quarter of the verdict's colour as the ground, dark enough for the full colour of the title
  // and the light reason to stand out.
  cv::Mat banner(height, width, CV_8UC3, colour * 0.25);
  cv::rectangle(banner, cv::Rect(0, 0, width, height), colour, 3);
  std::string title = verdict == ReportVerdict::kFound     ? "FOUND"
                      : verdict == ReportVerdict::kNotSure ? "NOT SURE"
                                                           : "NOT FOUND";
  if (!headline.empty()) {
    title += "  " + headline;
  }
  // Large, but never wider than the banner.
  int base = 0;
  const int titleWidth = cv::getTextSize(title, cv::FONT_HERSHEY_SIMPLEX, 1.3, 3, &base).width;
  // Text width grows with the font size, so the size is cut in proportion: a title of 1752 px in a
  // banner 900 wide gets 1.3 * 876 / 1752 = 0.65. Shorter titles keep 1.3.
  const double size = std::min(1.3, 1.3 * (width - 24) / std::max(1, titleWidth));
  centredLine(banner, title, 44, size, colour, 3);
  for (size_t i = 0; i < lines.size(); ++i) {
    centredLine(banner, lines[i], 76 + 24 * static_cast<int>(i), 0.6, kText, 1);
  }
  return banner;
}

cv::Mat findReportImage(const cv::Mat& gray, const ModelLibrary& library,
                        const WheelSearchResult& result) {
  std::string reason;
  const ReportVerdict verdict = reportVerdictOf(result, &reason);
  // An unknown wheel's reason names its best fit; a named model heads the banner.
  const std::string headline =
      result.modelIndex >= 0 ? library.model(result.modelIndex).name : std::string();
  // vconcat at the end needs the same width and type from each panel, so a new one must also be
  // kWidth wide and CV_8UC3. The order here is the order from top to bottom.
  std::vector<cv::Mat> panels{verdictBanner(verdict, headline, reason, kWidth),
                              wheelPanel(gray, library, result, verdict)};
  if (result.find) {
    // The strip radii come from the best fit's model, whose centre and valve `find` holds;
    // modelIndex may be below 0 here.
    panels.push_back(stripPanel(gray, *result.find, library.model(result.bestIndex), verdict));
    panels.push_back(angleLabels(""));
    panels.push_back(scorePanel(library, result, verdict));
    panels.push_back(angleLabels("deg"));
  }
  panels.push_back(captionPanel(captions(library, result, verdict)));
  cv::Mat report;
  cv::vconcat(panels, report);
  return report;
}

}  // namespace hubvalve
