// The find report's verdict: a sure find in green with its valve magenta, a
// doubtful one in amber and an unknown wheel in red, both with the best fit
// dashed grey, the runner-up in blue only with its curve. Writes the three
// pictures, each of a real search, to build/screenshots/ for a look.
#include <gtest/gtest.h>

#include <QDir>
#include <opencv2/imgcodecs.hpp>

#include <string>
#include <vector>

#include "find_plugin/model_library_cache.h"
#include "find_plugin/wheel_search.h"
#include "tests/support/sample_wheels.h"
#include "tools/find/find_report.h"

namespace hubvalve {
namespace {

// BGR of the banner's frame for each verdict, as the report draws it.
cv::Vec3b frameOf(const cv::Mat& report) {
  return report.at<cv::Vec3b>(1, report.cols / 2);
}

// Pixels of this exact colour inside the rectangle.
int pixelsOf(const cv::Mat& report, const cv::Rect& area, const cv::Vec3b& colour) {
  int n = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      n += report.at<cv::Vec3b>(y, x) == colour;
    }
  }
  return n;
}

void keepPicture(const cv::Mat& report, const char* name) {
  const QString dir = QStringLiteral(HUBVALVE_SCREENSHOTS_DIR);
  ASSERT_TRUE(QDir().mkpath(dir));
  EXPECT_TRUE(cv::imwrite(QDir(dir).filePath(QLatin1String(name)).toStdString(), report));
}

TEST(FindReport, TheVerdictFollowsTheAnswer) {
  WheelSearchResult r;
  std::string reason;
  r.reason = verdict_why::kNotTaughtType;
  r.why = "best fit wheel-3: ring score 0.412 below 0.903";
  EXPECT_EQ(reportVerdictOf(r, &reason), ReportVerdict::kUnknown);
  EXPECT_EQ(reason, "not a taught type: " + r.why);
  r.modelIndex = 0;
  r.recognised = true;
  r.reason = verdict_why::kValveAmbiguous;
  EXPECT_EQ(reportVerdictOf(r, &reason), ReportVerdict::kNotSure);
  EXPECT_EQ(reason.rfind("valve ambiguous", 0), 0u) << reason;
  r.found = true;
  r.valveClear = true;
  r.margin = 0.025;
  EXPECT_EQ(reportVerdictOf(r, &reason), ReportVerdict::kFound);
  EXPECT_NE(reason.find("lead over the runner-up 0.025"), std::string::npos) << reason;
}

TEST(FindReport, SureDoubtfulAndUnknownLookDifferent) {
  ModelLibraryCache cache;
  bool reloaded = false;
  QString why;
  const std::shared_ptr<const LoadedLibrary> loaded =
      cache.get(QStringLiteral(HUBVALVE_SAMPLE_LIBRARY), &reloaded, &why);
  ASSERT_TRUE(loaded) << why.toStdString();
  const ModelLibrary& library = loaded->library;
  const std::vector<hubvalve_test::SampleView> views =
      hubvalve_test::loadSampleViews(QStringLiteral(HUBVALVE_SAMPLE_VIEWS));
  const auto view = std::find_if(views.begin(), views.end(), [](const auto& v) {
    return v.model == QLatin1String("wheel-2-5spokes");
  });
  ASSERT_NE(view, views.end());

  WheelSearchResult sure;
  std::string cause;
  ASSERT_TRUE(searchWheel(view->gray, library, {}, sure, cause)) << cause;
  ASSERT_TRUE(sure.found);
  // A real doubtful answer: the model named, its valve held to a lead over the
  // other spoke places that no valve has, so the type is kept and the valve withheld.
  WheelSearchOptions strict;
  strict.modelName = "wheel-2-5spokes";
  strict.minMargin = 1.9;
  WheelSearchResult doubtful;
  ASSERT_TRUE(searchWheel(view->gray, library, strict, doubtful, cause)) << cause;
  ASSERT_FALSE(doubtful.found);
  ASSERT_GE(doubtful.modelIndex, 0);
  ASSERT_TRUE(doubtful.find.has_value());
  // The library without the wheel's own model: the wheel is unknown.
  std::vector<TaughtModel> others;
  for (int i = 0; i < library.size(); ++i) {
    if (library.model(i).name != "wheel-2-5spokes") {
      others.push_back(library.model(i));
    }
  }
  const ModelLibrary without(std::move(others));
  WheelSearchResult unknown;
  ASSERT_TRUE(searchWheel(view->gray, without, {}, unknown, cause)) << cause;
  ASSERT_LT(unknown.modelIndex, 0);

  const struct {
    const char* file;
    const ModelLibrary& library;
    const WheelSearchResult& result;
    cv::Vec3b frame;
  } cases[] = {
      {"find-report-found.png", library, sure, {60, 200, 60}},
      {"find-report-not-sure.png", library, doubtful, {0, 190, 255}},
      {"find-report-unknown.png", without, unknown, {60, 60, 230}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const cv::Mat report = findReportImage(view->gray, c.library, c.result);
    ASSERT_EQ(report.type(), CV_8UC3);
    EXPECT_EQ(frameOf(report), c.frame);
    // The runner-up's blue is drawn exactly when its valve was located.
    const int blue = pixelsOf(report, cv::Rect(0, 0, report.cols, report.rows), {255, 170, 50});
    EXPECT_EQ(blue > 0, c.result.runnerUpFind.has_value()) << blue;
    // Magenta is the valve found: a withheld valve is drawn dashed grey instead.
    const int magenta = pixelsOf(report, cv::Rect(0, 0, report.cols, report.rows), {255, 0, 255});
    EXPECT_EQ(magenta > 0, c.result.found) << magenta;
    keepPicture(report, c.file);
  }
}

}  // namespace
}  // namespace hubvalve
