// One run's worth of host inputs, built either from fields or from arbitrary
// bytes, and staged into the substitute host.
//
// The fuzzer, its replay test, the concurrency test and the soak test share
// this, so a byte string that once broke a run can be replayed anywhere.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/roi_data.h"
#include "tools/host/substitute_host.h"

namespace hubvalve {

// The camera image as a recipe: made in code so cases stay a few bytes long.
struct CaseImage {
  enum Content { kConstant, kTiledBytes, kWheel, kNoise };
  int rows = 0;
  int cols = 0;
  int type = CV_8UC1;  // any OpenCV type code, also ones a run must refuse
  Content content = kWheel;
  uint32_t seed = 0;
  QByteArray tile;      // pixel bytes repeated over the image for kTiledBytes
  int border = 0;       // > 0: a view into an image that much larger on every side
  bool planes = false;  // a 3-D matrix: two planes of rows x cols
};

struct RunCase {
  CaseImage image;
  bool emptyName = false;
  int32_t recordId = 0;  // selects the stored background file backGround/<id>.BMP
  HV_DETECTOR_ROI_DATA roi;
  HV_DETECTOR_ROI_DATA barRoi;
  // Inputs as variants, so a case can also hand in values of the wrong kind.
  QVariant center;
  QVariant barNum;
  QVariant flagCircle;
  QVariant backgroundThresh;
  QVariant ifClasify;
  QVariant ibackground;
  // When not empty: the bytes of this case's own stored background, written by
  // runCaseOnce under a record id of its process (one such case at a time).
  QByteArray backgroundFile;
};

// Where renderCaseImage puts the parts of a kWheel image: a dark disc of
// `radius` around `hub` with `spokes` bright spokes (spoke 0 points right, the
// others follow counter-clockwise on screen), a bright valve disc and a hub cap.
struct WheelLayout {
  cv::Point hub;
  int radius = 0;
  int spokes = 0;
  cv::Point valve;
  int valveRadius = 0;
  cv::Point spokePoint;  // on spoke 0, at 0.6 of the radius
};
WheelLayout wheelLayout(int rows, int cols, uint32_t seed);

// A rendered wheel with the valve and spoke 0 circled as an operator would
// draw them, hub centre bound, classification and background off.
RunCase wheelCase(int rows, int cols, int type, uint32_t seed);

// A region holding one circle of centre (x, y) and radius r, with a regionMat of
// rows x cols (what a host hands in for a circle drawn on an image of that size).
HV_DETECTOR_ROI_DATA circleRegion(float x, float y, float r, int rows, int cols);

// Renders the case's camera image. Size and type are taken as they are; the
// caller bounds them.
cv::Mat renderCaseImage(const CaseImage& image);

// Interprets any byte string as a case (missing bytes read as zero), with image
// sides bounded by kMaxCaseSide so one input stays within seconds and megabytes.
constexpr int kMaxCaseSide = 1500;
RunCase decodeRunCase(const uint8_t* data, size_t size);

// Puts the case into a fresh image source and channel.
void stageRunCase(const RunCase& runCase, SubstituteImageSource& source,
                  SubstituteParamChannel& channel);

// Stages the case and runs it on a fresh algorithm object; the run's result.
// Writes the case's backgroundFile first (needs a QCoreApplication then); false
// without a run when that file cannot be written.
bool runCaseOnce(const RunCase& runCase, SubstituteParamChannel& channel);

// Writes <applicationDirPath>/backGround/<id>.BMP for ids 1 to 4 (other ids
// have no file): the empty station (640 x 480), a one-pixel image, a colour
// image and a file that is not a BMP. Needs a QCoreApplication. False when a
// file cannot be written.
bool writeBackgroundFixtures();

// Sets a fuzzer's process up as every fuzz target needs it: an application
// object (stored backgrounds are found beside the executable), Qt's and
// OpenCV's messages dropped (thousands of runs would bury the fuzzer's report
// under warnings), the background fixtures written. Aborts when they cannot be.
void prepareFuzzProcess(int* argc, char*** argv);

// Everything a run published, flattened to bytes: equal bytes mean equal
// outputs (numbers, matrix types, sizes and pixels, image formats and pixels).
QByteArray fingerprintOutputs(const SubstituteParamChannel& channel);

// What a host may rely on after any run: a refused run published nothing; an
// accepted one published the fourteen outputs once each. Reads every published
// pixel, so outputs whose memory died with the run show up under a sanitizer.
bool runOutcomeConsistent(bool result, const SubstituteParamChannel& channel);

}  // namespace hubvalve
