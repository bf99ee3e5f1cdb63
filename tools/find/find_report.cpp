#include "tools/find/find_report.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "find_plugin/find_marks.h"

namespace hubvalve {

namespace {

constexpr int kWidth = 900;  // every panel is this wide
constexpr int kStripHeight = 120;
constexpr int kPlotHeight = 160;
const cv::Scalar kBest(0, 0, 255);          // BGR red
const cv::Scalar kRunnerUp(0, 165, 255);    // orange
const cv::Scalar kRejected(160, 160, 160);  // grey: the best fit of an unknown wheel
const cv::Scalar kText(230, 230, 230);
const cv::Scalar kGrid(70, 70, 70);

std::string number(double v, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

cv::Mat wheelPanel(const cv::Mat& gray, const ModelLibrary& library,
                   const WheelSearchResult& result) {
  cv::Mat bgr;
  cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  if (result.runnerUpFind) {
    FindMarks marks;
    marks.centre = cv::Point2d(NAN, NAN);
    marks.valveFound = true;
    marks.valvePoint = result.runnerUpFind->valvePoint;
    marks.valveRadiusPx = library.model(result.runnerUpIndex).valveRadius;
    marks.valveColour = kRunnerUp;
    drawFindMarks(bgr, marks);
  }
  if (result.find) {
    FindMarks marks;
    marks.centre = result.find->centre;
    marks.valveFound = true;
    marks.valvePoint = result.find->valvePoint;
    marks.valveRadiusPx = library.model(result.bestIndex).valveRadius;
    if (!result.found) {
      marks.valveColour = kRejected;
    }
    drawFindMarks(bgr, marks);
  }
  cv::Mat scaled;
  const double scale = static_cast<double>(kWidth) / bgr.cols;
  cv::resize(bgr, scaled, cv::Size(kWidth, std::max(1, static_cast<int>(bgr.rows * scale))), 0, 0,
             cv::INTER_AREA);
  return scaled;
}

// The ring of the model's strip around the centre used, row 0 outside, column
// k at angle k * 360 / kWidth (counter-clockwise on screen from +x).
cv::Mat stripPanel(const cv::Mat& gray, const ValveFind& find, const TaughtModel& model) {
  cv::Mat mapX(kStripHeight, kWidth, CV_32FC1);
  cv::Mat mapY(kStripHeight, kWidth, CV_32FC1);
  const double outer = model.stripOuterRadius;
  const double inner = model.stripInnerRadius;
  for (int row = 0; row < kStripHeight; ++row) {
    const double radius = outer + (inner - outer) * row / (kStripHeight - 1);
    for (int col = 0; col < kWidth; ++col) {
      const double angle = col * 2.0 * CV_PI / kWidth;
      mapX.at<float>(row, col) = static_cast<float>(find.centre.x + radius * std::cos(angle));
      mapY.at<float>(row, col) = static_cast<float>(find.centre.y - radius * std::sin(angle));
    }
  }
  cv::Mat strip;
  cv::remap(gray, strip, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  cv::Mat bgr;
  cv::cvtColor(strip, bgr, cv::COLOR_GRAY2BGR);
  const int x = static_cast<int>(find.valveAngleDeg / 360.0 * kWidth);
  cv::line(bgr, cv::Point(x, 0), cv::Point(x, kStripHeight - 1), kBest, 1);
  return bgr;
}

void plotScores(cv::Mat& plot, const std::vector<float>& scores, const cv::Scalar& colour) {
  if (scores.empty()) {
    return;
  }
  std::vector<cv::Point> line;
  for (int col = 0; col < kWidth; ++col) {
    const size_t k = static_cast<size_t>(col) * scores.size() / kWidth;
    const float s = std::isfinite(scores[k]) ? std::clamp(scores[k], -1.0f, 1.0f) : -1.0f;
    line.emplace_back(col, static_cast<int>((1.0f - s) * 0.5f * (kPlotHeight - 1)));
  }
  cv::polylines(plot, line, false, colour, 1, cv::LINE_AA);
}

// Score along the angle: -1 at the bottom, 1 at the top, a grid line at 0.
cv::Mat scorePanel(const WheelSearchResult& result) {
  cv::Mat plot(kPlotHeight, kWidth, CV_8UC3, cv::Scalar(20, 20, 20));
  cv::line(plot, cv::Point(0, kPlotHeight / 2), cv::Point(kWidth - 1, kPlotHeight / 2), kGrid);
  if (result.runnerUpFind) {
    plotScores(plot, result.runnerUpFind->scoreByColumn, kRunnerUp);
  }
  plotScores(plot, result.find->scoreByColumn, kBest);
  const int x = static_cast<int>(result.find->valveAngleDeg / 360.0 * kWidth);
  cv::line(plot, cv::Point(x, 0), cv::Point(x, kPlotHeight - 1), kBest, 1);
  return plot;
}

using Caption = std::pair<std::string, cv::Scalar>;

cv::Mat captionPanel(const std::vector<Caption>& lines) {
  cv::Mat panel(static_cast<int>(lines.size()) * 24 + 8, kWidth, CV_8UC3, cv::Scalar(20, 20, 20));
  for (size_t i = 0; i < lines.size(); ++i) {
    cv::putText(panel, lines[i].first, cv::Point(8, 22 + static_cast<int>(i) * 24),
                cv::FONT_HERSHEY_SIMPLEX, 0.55, lines[i].second, 1, cv::LINE_AA);
  }
  return panel;
}

std::vector<Caption> captions(const ModelLibrary& library, const WheelSearchResult& result) {
  std::vector<Caption> lines;
  if (result.found) {
    lines.push_back({"verdict: found", kBest});
  } else {
    lines.push_back({"verdict: not found (" + result.reason + ")", kRejected});
    lines.push_back({result.why, kRejected});
  }
  if (result.bestIndex >= 0) {
    const std::string name = library.model(result.bestIndex).name;
    lines.push_back({(result.modelIndex >= 0 ? "model " : "best fit ") + name + "  score " +
                         number(result.score, 3) + "  margin " + number(result.margin, 3),
                     result.modelIndex >= 0 ? kBest : kRejected});
  }
  if (result.find) {
    const ValveFind& find = *result.find;
    lines.push_back({"valve " + number(find.valveAngleDeg, 2) + " deg (column " +
                         number(find.valveColumn, 1) + ") at " + number(find.valvePoint.x, 1) +
                         "," + number(find.valvePoint.y, 1) + "  centre " +
                         number(find.centre.x, 1) + "," + number(find.centre.y, 1),
                     kText});
  }
  if (result.runnerUpIndex >= 0) {
    std::string line = "runner-up " + library.model(result.runnerUpIndex).name + "  score " +
                       number(result.scores[result.runnerUpIndex], 3);
    if (result.runnerUpFind) {
      line += "  valve " + number(result.runnerUpFind->valveAngleDeg, 2) + " deg";
    }
    lines.push_back({line, kRunnerUp});
  }
  if (result.find) {
    lines.push_back(
        {"strip: the ring about the centre, 0 deg at the left, "
         "counter-clockwise; below: valve score",
         kText});
  }
  return lines;
}

}  // namespace

cv::Mat findReportImage(const cv::Mat& gray, const ModelLibrary& library,
                        const WheelSearchResult& result) {
  std::vector<cv::Mat> panels{wheelPanel(gray, library, result)};
  if (result.find) {
    panels.push_back(stripPanel(gray, *result.find, library.model(result.bestIndex)));
    panels.push_back(scorePanel(result));
  }
  panels.push_back(captionPanel(captions(library, result)));
  cv::Mat report;
  cv::vconcat(panels, report);
  return report;
}

}  // namespace hubvalve
