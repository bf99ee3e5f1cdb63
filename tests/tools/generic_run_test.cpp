// The generic host line's value checks against the declared type, and the
// JSON of what a plug-in publishes.
#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QPointF>
#include <QRectF>

#include "host/param_types.h"
#include "host/roi_data.h"
#include "tools/run/generic_run.h"

namespace hubvalve {
namespace {

// Each row is one text parsed as one declared type, and the refused rows hold the edges: a
// fraction for an int, infinity for a double, an empty circle list, and a type number such as 99
// that has no text form. The circle radius 1e39 is refused too; it is a valid double but above the
// largest float, about 3.4e38.
TEST(GenericRun, SetValuesAreCheckedAgainstTheDeclaredType) {
  const struct {
    int type;
    const char* text;
    bool ok;
    QVariant value;  // for ok cases without circles
    // Circles expected in the output list; above zero, it also turns off the comparison with
    // value.
    int circles;
  } cases[] = {
      {kParamInt, "42", true, QVariant(42), 0},
      {kParamInt, "4.2", false, {}, 0},
      {kParamInt, "", false, {}, 0},
      {kParamDouble, "7.5", true, QVariant(7.5), 0},
      {kParamDouble, "inf", false, {}, 0},
      {kParamDouble, "x", false, {}, 0},
      {kParamBoolean, "TRUE", true, QVariant(true), 0},
      {kParamBoolean, "0", true, QVariant(false), 0},
      {kParamBoolean, "yes", false, {}, 0},
      {kParamString, "../lib dir", true, QVariant(QStringLiteral("../lib dir")), 0},
      {kParamString, "", true, QVariant(QString()), 0},
      {kParamPointF, "508.5,406", true, QVariant(QPointF(508.5, 406)), 0},
      {kParamPointF, "508", false, {}, 0},
      {kParamPoint, "5,6", true, QVariant(QPoint(5, 6)), 0},
      {kParamPoint, "5.5,6", false, {}, 0},
      {kParamPoint, "4e9,0", false, {}, 0},  // beyond int: refused before it is converted
      {kParamRoi, "396,453,8.7", true, {}, 1},
      {kParamRoi, "396,453,8.7;10,10,2", true, {}, 2},
      {kParamRoi, "396,453", false, {}, 0},
      {kParamRoi, "396,453,1e39", false, {}, 0},
      {kParamRoi, "", false, {}, 0},
      {kParamMat, "1", false, {}, 0},
      {kParamImage, "a.png", false, {}, 0},
      {99, "1", false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.text);
    // Declared inside the loop so that no row can pass on a value, circle or error left by the row
    // before.
    QVariant value;
    QVector<RoiCircle> circles;
    QString error;
    EXPECT_EQ(parseTypedValue(c.type, QString::fromUtf8(c.text), &value, &circles, &error), c.ok);
    // The error text must be filled exactly when the parse is refused, so a refusal without a
    // cause fails here, and so does a success that leaves a message.
    EXPECT_EQ(error.isEmpty(), c.ok) << error.toStdString();
    if (c.ok && c.circles == 0) {
      EXPECT_EQ(value, c.value);
    }
    // Also run for plain values, which must leave the list empty; "396,453,8.7;10,10,2" must give
    // 2.
    if (c.ok) {
      EXPECT_EQ(circles.size(), c.circles);
    }
  }
}

TEST(GenericRun, OutputsAsJson) {
  HV_DETECTOR_ROI_DATA roi;
  roi.regions = {{RoiShape{kRoiShapeCircle, {1.5f, 2.0f, 3.25f}}}};
  const struct {
    const char* label;
    QVariant value;
    // Exact compact text, with object keys in the sorted order QJsonObject keeps. The float 190.1f
    // widens to about 190.1000061 as a double, so the expected 190.1 fails if it is merely
    // widened.
    const char* json;
  } cases[] = {
      {"int", QVariant(-3), "[-3]"},
      {"float, shortest", QVariant(190.1f), "[190.1]"},
      {"double", QVariant(0.25), "[0.25]"},
      {"bool", QVariant(true), "[true]"},
      {"string", QVariant(QStringLiteral("wheel-1")), "[\"wheel-1\"]"},
      {"pointf", QVariant(QPointF(1.5, -1)), "[[1.5,-1]]"},
      {"rect", QVariant(QRectF(1, 2, 3, 4)), "[[1,2,3,4]]"},
      {"matrix", matToVariant(cv::Mat(2, 3, CV_32FC1)),
       "[{\"cols\":3,\"rows\":2,\"type\":\"CV_32FC1\"}]"},
      {"image", QVariant(QImage(4, 5, QImage::Format_RGB32)),
       "[{\"cols\":4,\"rows\":5,\"type\":\"QImage\"}]"},
      {"region", QVariant::fromValue(roi), "[[[1.5,2,3.25]]]"},
  };
  for (const auto& c : cases) {
    // QJsonDocument takes only an array or object at its top, so each value is wrapped in an
    // array: -3 becomes [-3], and the outermost brackets of each expected text are this wrapper.
    EXPECT_EQ(QJsonDocument(QJsonArray{outputToJson(c.value)}).toJson(QJsonDocument::Compact),
              QByteArray(c.json))
        << c.label;
  }
}

}  // namespace
}  // namespace hubvalve
