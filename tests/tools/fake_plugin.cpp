// A stand-in plug-in with known outputs, so the command-line host can be
// checked on its own. It reports in one warning what the host handed it, and
// returns false for barNum 99 and throws for barNum 98. HUBVALVE_FAKE_FACTORY
// picks how its factory answers; fakeLiveObjects() counts the objects alive.
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QtGlobal>
#include <opencv2/core.hpp>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "host/ialgo.h"
#include "host/image_source.h"
#include "host/param_channel.h"
#include "host/param_types.h"
#include "host/roi_data.h"

namespace {

// Builds text such as "30x20/zeros8u [1,5,6]": columns before rows, then one bracket group per
// region. Shapes in the same region follow each other with no separator, and a region with no
// shapes gives " []".
QString describeRoi(const HV_DETECTOR_ROI_DATA& roi) {
  QString text = QStringLiteral("%1x%2/%3")
                     .arg(roi.regionMat.cols)
                     .arg(roi.regionMat.rows)
                     .arg(roi.regionMat.type() == CV_8UC1 && cv::countNonZero(roi.regionMat) == 0
                              ? QStringLiteral("zeros8u")
                              : QStringLiteral("other"));
  for (const QList<RoiShape>& region : roi.regions) {
    text += QStringLiteral(" [");
    for (const RoiShape& shape : region) {
      text += QString::number(shape.shapeType);
      for (float p : shape.params) {
        text += QStringLiteral(",") + QString::number(p);
      }
    }
    text += QStringLiteral("]");
  }
  return text;
}

// Fills the matrix row by row with evenly spaced values that include both ends. For 4x5 from -1 to
// 2 the divisor is 19, so element 0 is -1, element 5 (row 1, column 0) is about -0.21 and element
// 19 is 2. It needs at least two elements, since the divisor is the count minus one.
cv::Mat ramp32f(int rows, int cols, float lo, float hi) {
  cv::Mat m(rows, cols, CV_32FC1);
  for (int i = 0; i < m.rows * m.cols; ++i) {
    m.at<float>(i / cols, i % cols) = lo + (hi - lo) * static_cast<float>(i) / (rows * cols - 1);
  }
  return m;
}

// Sets fixed values, except that center and barNum echo the inputs and the red image takes its
// size from the host's image. A check that compares outputs depends on these exact numbers.
void publish(IParamChannel* channel, const HostImageRecord& record, QPointF center, int barNum) {
  QImage display(record.image.cols, record.image.rows, QImage::Format_RGB888);
  display.fill(Qt::red);
  // cv::Mat takes rows first, so this is 20 wide and 10 high, with every pixel 7.
  channel->setOutput(QStringLiteral("valveTemplate"), matToVariant(cv::Mat(10, 20, CV_8UC1, 7)));
  channel->setOutput(QStringLiteral("image"), display);
  channel->setOutput(QStringLiteral("center"), center);
  // The f suffix makes this a float, held as about 190.100006, so an exact comparison with the
  // double 190.1 fails; 8.5f below is exact.
  channel->setOutput(QStringLiteral("valveDis"), 190.1f);
  channel->setOutput(QStringLiteral("valveWidth"), 8.5f);
  channel->setOutput(QStringLiteral("valveOffset"), 1234);
  channel->setOutput(QStringLiteral("barTemplate"), matToVariant(cv::Mat(12, 30, CV_8UC1, 9)));
  channel->setOutput(QStringLiteral("withinOffset"), -56);
  channel->setOutput(QStringLiteral("barNum"), barNum);
  channel->setOutput(QStringLiteral("flagCircle"), 0);
  channel->setOutput(QStringLiteral("baseImage"), matToVariant(ramp32f(4, 5, -1.0f, 2.0f)));
  // An empty matrix, so the host also meets an output with no pixels.
  channel->setOutput(QStringLiteral("weightMat"), matToVariant(cv::Mat()));
  channel->setOutput(QStringLiteral("backgroundThresh"), 15);
  channel->setOutput(QStringLiteral("background"), matToVariant(cv::Mat(3, 3, CV_8UC1, 200)));
}

// Changed only by FakeAlgo's constructor and destructor, so it falls when an object is really
// destroyed, not when HvAlgoDeleteInstance is called. It is atomic so that objects may come and go
// on different threads.
std::atomic<int> gLiveObjects{0};

class FakeAlgo : public IAlgo {
 public:
  FakeAlgo() { ++gLiveObjects; }
  ~FakeAlgo() override { --gLiveObjects; }

  // Reads every input and logs it before looking at barNum, so the warning appears for 98 and 99
  // too. Outputs are set only on the path that returns true.
  bool run(IImageSource* source, IParamChannel* channel) override {
    // Bound by reference, not copied: imageRecord() must give a non-null record that stays valid
    // until run ends.
    const HostImageRecord& record = *source->imageRecord();
    const int barNum = channel->getInput(QStringLiteral("barNum"), kParamInt).toInt();
    const QPointF center = channel->getInput(QStringLiteral("center"), kParamPointF).toPointF();
    qDebug("fake start");
    const QString roi =
        describeRoi(roiDataFromVariant(channel->getInput(QStringLiteral("ROI"), kParamRoi)));
    const QString barRoi =
        describeRoi(roiDataFromVariant(channel->getInput(QStringLiteral("barROI"), kParamRoi)));
    const QString seen =
        QStringLiteral("id=%1 name=%2 channels=%3 thresh=%4 classify=%5")
            .arg(record.id)
            .arg(record.name)
            .arg(record.image.channels())
            .arg(channel->getInput(QStringLiteral("backgroundThresh"), kParamInt).toInt())
            .arg(channel->getInput(QStringLiteral("ifClasify"), kParamInt).toInt());
    // Everything goes into a single call so that it arrives as one message; %g shows the center
    // with up to six significant digits.
    qWarning("%s center=%g,%g ROI %s barROI %s", qPrintable(seen), center.x(), center.y(),
             qPrintable(roi), qPrintable(barRoi));
    if (barNum == 98) {
      throw std::runtime_error("fake failure");
    }
    if (barNum == 99) {
      return false;
    }
    publish(channel, record, center, barNum);
    return true;
  }

  // Registers just two inputs and one output, fewer than run reads and publish sets. The first
  // argument is ignored.
  bool declareParameters(void*, IParamRegistry* registry) override {
    ParamDef center(QStringLiteral("center"), kParamPointF, QVariant(), QStringLiteral("hub"), -1,
                    -1, -1, false, false, {});
    ParamDef thresh(QStringLiteral("backgroundThresh"), kParamInt, 15, QString(), -1, -1, -1, false,
                    false, {});
    ParamDef dis(QStringLiteral("valveDis"), kParamDouble, 0, QString(), -1, -1, -1, false, false,
                 {});
    registry->addInput(center, true);
    registry->addInput(thresh, true);
    registry->addOutput(dis, true);
    return true;
  }
};

}  // namespace

extern "C" {
// "fail-with-object": an object in *out and false; "fail-without-object": null
// and false; "succeed-without-object": null and true; otherwise an object and true.
Q_DECL_EXPORT bool HvAlgoNewInstance(IAlgo** out) {
  // getenv gives null when the variable is unset, and a std::string must not be built from null;
  // unset therefore acts like empty, giving an object and true.
  const char* env = std::getenv("HUBVALVE_FAKE_FACTORY");
  const std::string mode = env != nullptr ? env : "";
  // The object and the result are decided separately: this substring picks the object, the "fail-"
  // prefix picks the result. "fail-with-object" lacks the substring, so it creates an object and
  // still returns false.
  const bool withObject = mode.find("without-object") == std::string::npos;
  *out = withObject ? new FakeAlgo : nullptr;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  return mode.rfind("fail-", 0) != 0;
}
Q_DECL_EXPORT int fakeLiveObjects() {
  return gLiveObjects;
}
Q_DECL_EXPORT bool HvAlgoDeleteInstance(IAlgo*) {
  return true;
}
}
