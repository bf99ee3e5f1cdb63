#include "plugin/alg_eg.h"

#include <QDebug>
#include <QMessageLogger>
#include <QPointF>
#include <QVariant>

#include <cfloat>
#include <exception>
#include <limits>
#include <new>

#include "background/run_random.h"
#include "host/image_source.h"
#include "host/param_channel.h"
#include "host/param_types.h"
#include "host/roi_data.h"
#include "locator/valve_locator.h"
#include "locator/valve_search_records.h"
#include "plugin/channel_conversion.h"
#include "plugin/image_export.h"
#include "plugin/stored_background.h"

using hubvalve::ValveSearchInput;
using hubvalve::ValveSearchResult;

namespace {

void warn(const char* text) {
  QMessageLogger().warning("%s", text);
}
void note(const char* text) {
  QMessageLogger().debug("%s", text);
}

// Nearest float; a finite double beyond float's range becomes an infinity
// explicitly (the driver refuses it) instead of by an undefined conversion.
float narrowToFloat(double v) {
  if (v > static_cast<double>(FLT_MAX)) {
    return std::numeric_limits<float>::infinity();
  }
  if (v < -static_cast<double>(FLT_MAX)) {
    return -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(v);
}

int readInt(IParamChannel& channel, const char* key) {
  return channel.getInput(QString::fromLatin1(key), kParamInt).toInt();
}

// Reads the eight inputs in the host's order; returns "center" as read, in double.
QPointF readInputs(IParamChannel& channel, ValveSearchInput& input) {
  input.ROI = roiDataFromVariant(channel.getInput(QStringLiteral("ROI"), kParamRoi));
  input.barROI = roiDataFromVariant(channel.getInput(QStringLiteral("barROI"), kParamRoi));
  input.barNum = readInt(channel, "barNum");
  input.flagCircle = readInt(channel, "flagCircle");
  input.backgroundThresh = readInt(channel, "backgroundThresh");
  input.ifClasify = readInt(channel, "ifClasify");
  input.ibackground = readInt(channel, "ibackground");
  const QPointF centre = channel.getInput(QStringLiteral("center"), kParamPointF).toPointF();
  input.center = cv::Point2f(narrowToFloat(centre.x()), narrowToFloat(centre.y()));
  return centre;
}

// The pipeline samples one byte per pixel and OpenCV's conversions take only
// 2-D images: anything else is refused here instead of giving wrong pixels or
// an exception. Null when the camera image can be used.
const char* cameraImageFault(const cv::Mat& image) {
  if (image.dims > 2) {
    return "tarlo, camera image has more than two dimensions";
  }
  if (image.depth() != CV_8U) {
    return "tarlo, camera image is not 8-bit";
  }
  return nullptr;
}

cv::Mat workingImageOf(const cv::Mat& camera) {
  cv::Mat gray;
  if (camera.empty()) {
    return gray;
  }
  if (const char* fault = cameraImageFault(camera)) {
    warn(fault);
    return gray;
  }
  hubvalve::convertChannels(camera, gray, hubvalve::ChannelConversion::ToGray);
  return gray;
}

// A stored background several times the camera's resolution is no background
// of this station: refused before it is decoded.
constexpr qint64 kBackgroundPixelsPerImagePixel = 16;

// False only when there is no directory to look in: without a QCoreApplication
// (or when Qt cannot tell where the executable lies) applicationDirPath() is
// empty, and a path relative to whatever the current directory happens to be
// would read some other station's file. A missing file is not a failure.
bool loadStoredBackground(int id, const cv::Mat& gray, ValveSearchResult& result) {
  const QString path = hubvalve::storedBackgroundPath(hubvalve::hostProgramDir(), id);
  if (path.isEmpty()) {
    note("tarlo : cannot background dir ");
    return false;
  }
  result.background = hubvalve::readStoredBackground(
      path, kBackgroundPixelsPerImagePixel * static_cast<qint64>(gray.total()));
  if (result.background.empty()) {
    note("tarlo : background image is empty");
  }
  return true;
}

void publish(IParamChannel& channel, const char* key, const QVariant& value) {
  channel.setOutput(QString::fromLatin1(key), value);
}

void publishOutputs(IParamChannel& channel, const ValveSearchInput& input,
                    const ValveSearchResult& result, const QImage& display, const QPointF& centre) {
  const QVariant valveTemplate = matToVariant(result.valveTemplate);
  const QVariant barTemplate = matToVariant(result.barTemplate);
  const QVariant baseImage = matToVariant(result.baseImage);
  const QVariant weightMat = matToVariant(result.weightMat);
  const QVariant background = matToVariant(result.background);

  publish(channel, "valveTemplate", valveTemplate);
  publish(channel, "image", QVariant::fromValue(display));
  publish(channel, "center", QVariant(centre));
  // Declared DOUBLE, but they travel as 32-bit floats.
  publish(channel, "valveDis", QVariant(result.valveDis));
  publish(channel, "valveWidth", QVariant(result.valveWidth));
  publish(channel, "valveOffset", QVariant(result.valveOffset));
  publish(channel, "barTemplate", barTemplate);
  publish(channel, "withinOffset", QVariant(result.withinOffset));
  publish(channel, "barNum", QVariant(input.barNum));
  publish(channel, "flagCircle", QVariant(input.flagCircle));
  publish(channel, "baseImage", baseImage);
  publish(channel, "weightMat", weightMat);
  publish(channel, "backgroundThresh", QVariant(input.backgroundThresh));
  publish(channel, "background", background);
}

bool runSteps(IImageSource* source, IParamChannel* channel) {
  // Every run draws the robust fit's sequence from its start: the same model
  // for the same image, whatever ran before it or beside it.
  hubvalve::restartRunRandom();
  note("start tarlo");
  hubvalve::ValveLocator locator;
  ValveSearchInput input;
  ValveSearchResult result;

  // A missing source, record or channel is treated like a record without a name.
  HostImageRecord* record = source != nullptr ? source->imageRecord() : nullptr;
  const int id = record != nullptr ? record->id : 0;
  record = source != nullptr ? source->imageRecord() : nullptr;
  if (record == nullptr || record->name.isEmpty() || channel == nullptr) {
    warn("tarlo, obj is empty");
    return false;
  }

  const QPointF centre = readInputs(*channel, input);
  if (centre.x() == 0.0 || centre.y() == 0.0) {
    warn("tarlo, center is zero");
  }

  record = source->imageRecord();
  const cv::Mat gray = record != nullptr ? workingImageOf(record->image) : cv::Mat();
  if (gray.empty()) {
    warn("tarlo, gray is empty");
    return false;
  }
  if (gray.rows != input.ROI.regionMat.rows || gray.cols != input.ROI.regionMat.cols) {
    warn("img size not compare");
    return false;
  }
  if (input.ibackground == 1 && !loadStoredBackground(id, gray, result)) {
    return false;
  }

  cv::Mat display;
  hubvalve::convertChannels(gray, display, hubvalve::ChannelConversion::ToBgr);
  locator.locateValveAndBar(gray, input, result, display);

  // The host keeps this image after the run, when the display matrix is gone:
  // with red and blue swapped it has pixels of its own. Made before any output
  // is published, so a run without memory for it publishes nothing.
  const QImage displayImage = QCV::cvMatToQImage(display, false, true);
  if (displayImage.isNull()) {
    warn("tarlo, no memory for the display image");
    return false;
  }
  publishOutputs(*channel, input, result, displayImage, centre);
  note("finish tarlo");
  return true;
}

}  // namespace

// A buffer that cannot be had (a large image under a memory limit) throws from
// deep inside OpenCV or the standard library; the host gets a failed run and
// a warning instead of an exception through its call.
bool algEg::run(IImageSource* source, IParamChannel* channel) {
  try {
    return runSteps(source, channel);
  } catch (const std::bad_alloc&) {
    warn("tarlo, out of memory");
  } catch (const cv::Exception& e) {
    QMessageLogger().warning("tarlo, %s: %s",
                             e.code == cv::Error::StsNoMem ? "out of memory" : "run failed",
                             e.err.c_str());
  } catch (const std::exception& e) {
    QMessageLogger().warning("tarlo, run failed: %s", e.what());
  }
  return false;
}
