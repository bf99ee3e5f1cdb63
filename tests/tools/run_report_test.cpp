/*
 * Checks the picture report made from one run record, starting mostly from a rendered wheel whose
 * true geometry is known. syntheticRun fills a record with inputs and outputs by hand. A test then
 * spoils or replaces parts of it and hands it to the report writer, the strip geometry or the
 * strip view. Most checks read pixels back, either from a PNG written to a temporary folder or
 * from the bands in memory. The template test goes further: it runs the plug-in on the same
 * picture and compares its templates with rectangles cut from an unwrapped strip.
 */
#include "tools/report/run_report.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPointF>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <random>

#include "host/roi_data.h"
#include "locator/angular_crop.h"
#include "plugin/alg_eg.h"
#include "polar/polar_sampling.h"
#include "tools/host/plugin_host.h"
#include "tools/synth/wheel_synth.h"

namespace hubvalve {
namespace {

// The circle is carried by the shape parameters alone, in the order x, y, radius. The region mask
// has the image's size but stays zero. Narrowing to float keeps a NaN radius NaN, which one of the
// odd-run cases relies on.
HV_DETECTOR_ROI_DATA circleRegion(const synth::Circle& c, cv::Size size) {
  HV_DETECTOR_ROI_DATA roi;
  RoiShape shape;
  shape.shapeType = kRoiShapeCircle;
  shape.params = {float(c.x), float(c.y), float(c.r)};
  roi.regions.append(QList<RoiShape>{shape});
  roi.regionMat = cv::Mat::zeros(size, CV_8UC1);
  return roi;
}

QVariant roiVariant(const HV_DETECTOR_ROI_DATA& roi) {
  QVariant v;
  v.setValue(roi);
  return v;
}

// Takes an 8-bit, one-channel picture. Rows are copied one at a time because QImage pads each line
// to a multiple of four bytes, while a cv::Mat has its own step: 50 pixels take 52 bytes in the
// QImage.
QImage displayOf(const cv::Mat& gray) {
  QImage image(gray.cols, gray.rows, QImage::Format_Grayscale8);
  for (int y = 0; y < gray.rows; ++y) {
    std::copy(gray.ptr<uchar>(y), gray.ptr<uchar>(y) + gray.cols, image.scanLine(y));
  }
  return image;
}

// A run as the command-line host would collect it, on a rendered wheel.
RunRecord syntheticRun() {
  // The fixed seed gives the same wheel on each call. Station and wheel case draw from this one
  // generator in turn, so an extra draw or a swapped order changes every value derived below.
  std::mt19937 gen(3);
  const synth::Station station = synth::randomStation(gen, {800, 640});
  const synth::WheelCase c = synth::randomWheelCase(gen, station, 5);
  const synth::WheelTruth t = synth::wheelTruth(c);
  RunRecord run;
  run.imageName = "wheel";
  run.result = true;
  run.workingImage = synth::renderWheel(station, c.wheel, 1);
  run.inputs["ROI"] = roiVariant(circleRegion(t.valveRoi, station.imageSize));
  run.inputs["barROI"] = roiVariant(circleRegion(t.spokeRoi, station.imageSize));
  run.inputs["center"] = QPointF(t.centre.x, t.centre.y);
  run.inputs["ifClasify"] = 1;
  run.outputs["image"] = displayOf(run.workingImage);
  run.outputs["center"] = QPointF(t.centre.x, t.centre.y);
  run.outputs["valveDis"] = float(t.valveDistance);
  run.outputs["valveWidth"] = float(t.valveRoi.r);
  run.outputs["valveOffset"] = int(synth::stripColumn(t.valveAngleDeg));
  run.outputs["withinOffset"] = int(synth::stripColumn(t.withinDeg));
  run.outputs["barNum"] = 5;
  run.outputs["flagCircle"] = 0;
  // The template sides are twice the radius, cut to whole pixels: a radius of 30.7 gives 61. The
  // gray levels are flat fillers, so these templates suit tests of the drawing but not of the
  // template content.
  const int side = int(2 * t.valveRoi.r);
  run.outputs["valveTemplate"] = matToVariant(cv::Mat(side, side, CV_8UC1, cv::Scalar(200)));
  run.outputs["barTemplate"] =
      matToVariant(cv::Mat(side, int(2 * t.spokeRoi.r), CV_8UC1, cv::Scalar(90)));
  cv::Mat base(200, 200, CV_32FC1);
  // These values come from OpenCV's own generator, not from gen, so baseImage differs between two
  // calls in one thread although the wheel is the same.
  cv::randu(base, 0.0f, 256.0f);
  run.outputs["baseImage"] = matToVariant(base);
  run.outputs["weightMat"] = matToVariant(cv::Mat(200, 200, CV_32FC1, cv::Scalar(0.0f)));
  return run;
}

// A failed write is recorded without stopping, and imread then returns an empty picture, which the
// callers test for. The pixels are in memory before the temporary folder is deleted on return.
cv::Mat writeAndRead(const RunRecord& run) {
  QTemporaryDir dir;
  const QString path = dir.filePath("report.png");
  QString error;
  EXPECT_TRUE(writeRunReport(run, path, &error)) << error.toStdString();
  return cv::imread(path.toStdString(), cv::IMREAD_COLOR);
}

TEST(RunReport, FullRunGivesOneReadablePictureWithTheTemplateRectangles) {
  const cv::Mat report = writeAndRead(syntheticRun());
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.cols, 1240);
  EXPECT_GT(report.rows, 800);
  EXPECT_LT(report.rows, 2000);
  // The report's own valve (magenta) and spoke (cyan) colours, on the overlay,
  // the legend and the strip.
  for (const cv::Scalar& colour : {cv::Scalar(255, 0, 255), cv::Scalar(255, 255, 0)}) {
    // Colours are in blue, green, red order. The margin of 5 on each channel admits 250 to 255
    // where the colour is full and 0 to 5 where it is zero.
    cv::Mat hit;
    cv::inRange(report, colour - cv::Scalar::all(5), colour + cv::Scalar::all(5), hit);
    EXPECT_GT(cv::countNonZero(hit), 100) << colour;
  }
}

// The strip geometry comes from the locator's own functions: the rectangles
// cut from the run's own strip give exactly the templates the plug-in published.
TEST(RunReport, TheTemplateRectanglesCutThePublishedTemplates) {
  for (const int flagCircle : {0, 1}) {
    SCOPED_TRACE(flagCircle);
    // Built anew for each flag, so the outputs stored by the first pass cannot reach the second.
    RunRecord run = syntheticRun();
    run.inputs["flagCircle"] = flagCircle;
    run.inputs["ifClasify"] = 0;  // the strip and templates only
    SubstituteImageSource source;
    source.record.image = run.workingImage;
    source.record.name = QStringLiteral("wheel");
    SubstituteParamChannel channel;
    // The flags set on the run above are copied here, so the plug-in and stripGeometry see the
    // same ones. The three inputs added next go to the plug-in's channel alone.
    channel.inputs = run.inputs;
    channel.inputs["barNum"] = 5;
    channel.inputs["backgroundThresh"] = 15;
    channel.inputs["ibackground"] = 0;
    algEg plugin;
    const RunOutcome outcome = runCaptured(&plugin, &source, &channel);
    ASSERT_TRUE(outcome.result) << (outcome.log.isEmpty() ? ""
                                                          : outcome.log.back().text.toStdString());
    // Must come before stripGeometry: the hand-made outputs would otherwise be measured against
    // templates from a different run.
    run.outputs = outcome.outputs;
    const StripGeometry g = stripGeometry(run);
    ASSERT_TRUE(g.valid);
    cv::Mat strip;
    polarUnwrap(run.workingImage, strip, g.centre, g.inner, g.outer, 3600);
    const struct {
      const char* key;
      cv::Rect rect;
    } templates[] = {{"valveTemplate", g.valveRect}, {"barTemplate", g.spokeRect}};
    for (const auto& t : templates) {
      SCOPED_TRACE(t.key);
      const cv::Mat published = run.outputs.value(t.key).value<cv::Mat>();
      cv::Mat cut;
      cv::Rect rect = t.rect;
      cropPolarRect(strip, cut, rect, 3600);
      ASSERT_EQ(cut.size(), published.size());
      // The infinity norm is the largest single difference, so zero means that the pixels are
      // identical. The size check above has to stop the test first, as norm throws on unequal
      // sizes.
      EXPECT_EQ(cv::norm(cut, published, cv::NORM_INF), 0.0);
    }
    EXPECT_EQ(g.valveRect.empty(), flagCircle == 1);
  }
}

// A box across the seam is one box: open where the seam cuts it, closed at its
// true ends (the right end in band 0, the left end in band 2).
TEST(RunReport, ABoxAcrossTheSeamStaysOpenWhereItIsCut) {
  RunRecord run = syntheticRun();
  StripGeometry g = stripGeometry(run);
  ASSERT_TRUE(g.valid);
  // Covers columns -10 to 19. Column -10 wraps to 3590 of 3600; with 1200 columns to a band that
  // is column 1190 of band 2, while the right end stays at column 19 of band 0.
  g.valveRect = cv::Rect(-10, 30, 30, 20);
  // Without a spoke box, nothing cyan can be drawn over the magenta lines that are counted.
  g.spokeRect = cv::Rect();
  const cv::Mat bands = stripView(run, g);
  ASSERT_FALSE(bands.empty());
  cv::Mat magenta;
  cv::inRange(bands, cv::Scalar(255, 0, 255), cv::Scalar(255, 0, 255), magenta);
  const int bandHeight = std::min(240, g.outer - g.inner + 1);
  const int bandStep = (bands.rows) / 3;
  // Counts magenta in 16 rows, 32 to 47 of a band. The box spans rows 30 to 49, so its top and
  // bottom edges lie outside the sample and just a vertical edge can fill it.
  const auto verticalAt = [&](int band, int column) {
    return cv::countNonZero(magenta(cv::Rect(column, band * bandStep + 32, 1, 16)));
  };
  EXPECT_EQ(verticalAt(0, 0), 0);      // cut by the seam: open
  EXPECT_EQ(verticalAt(0, 19), 16);    // its true right end
  EXPECT_EQ(verticalAt(2, 1199), 0);   // cut by the seam: open
  EXPECT_EQ(verticalAt(2, 1190), 16);  // its true left end
  // Guards the sampling above: a band of 50 rows or fewer could not show the box, which ends at
  // row 49, with room to spare.
  EXPECT_GT(bandHeight, 50);
}

// Missing outputs, unusable numbers (each would otherwise reach a float-to-int
// conversion out of range) and odd images still give a picture, never a crash.
TEST(RunReport, IncompleteOrOddRunsStillGiveAPicture) {
  RunRecord empty;
  empty.imageName = "nothing";
  EXPECT_FALSE(writeAndRead(empty).empty());

  const struct {
    const char* what;
    void (*spoil)(RunRecord&);
  } cases[] = {
      {"valve radius 1e13", [](RunRecord& r) { r.outputs["valveWidth"] = 1e13f; }},
      {"hub centre 1e30", [](RunRecord& r) { r.outputs["center"] = QPointF(1e30, 5); }},
      {"valveOffset INT_MAX", [](RunRecord& r) { r.outputs["valveOffset"] = INT_MAX; }},
      {"spoke radius NaN",
       [](RunRecord& r) {
         r.inputs["barROI"] = roiVariant(circleRegion({300, 300, std::nan("")}, {800, 640}));
       }},
      {"no working image", [](RunRecord& r) { r.workingImage = cv::Mat(); }},
      {"colour working image",
       [](RunRecord& r) { r.workingImage = cv::Mat(640, 800, CV_8UC3, cv::Scalar(1, 2, 3)); }},
      {"NaN baseImage",
       [](RunRecord& r) {
         r.outputs["baseImage"] = matToVariant(cv::Mat(10, 10, CV_32FC1, cv::Scalar(NAN)));
       }},
      {"no valve circle", [](RunRecord& r) { r.inputs.remove("ROI"); }},
      {"no hub centre", [](RunRecord& r) { r.inputs.remove("center"); }},
      {"4-channel template",
       [](RunRecord& r) { r.outputs["valveTemplate"] = matToVariant(cv::Mat(5, 5, CV_8UC4)); }},
  };
  for (const auto& c : cases) {
    // A fresh record for each case keeps one defect from hiding or causing the next.
    RunRecord run = syntheticRun();
    c.spoil(run);
    EXPECT_FALSE(writeAndRead(run).empty()) << c.what;
  }
}

TEST(RunReport, UnwritablePathIsFalseWithTheCause) {
  QString error;
  EXPECT_FALSE(writeRunReport(syntheticRun(), "/nonexistent-dir/report.png", &error));
  EXPECT_TRUE(error.startsWith("report.png: ")) << error.toStdString();
  QTemporaryDir dir;
  // Here the folder exists but the extension names no image format. The folder must still be empty
  // afterwards, so a refused write may not leave a partial or temporary file.
  EXPECT_FALSE(writeRunReport(syntheticRun(), dir.filePath("report.unknown-extension"), &error));
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

}  // namespace
}  // namespace hubvalve
