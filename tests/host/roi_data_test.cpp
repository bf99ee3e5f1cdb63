/*
 * Checks how region data and images travel through QVariant: the registered type names and flags,
 * the way back out of a variant, and the wrapping of an image. Pixel buffers are compared by
 * address, which shows that they are shared and not cloned. One case uses a separately declared
 * struct with the same Qt type name, as a host built on its own would pass in.
 */
#include "host/roi_data.h"

#include <gtest/gtest.h>
#include <QPointF>

#include "tests/host/foreign_roi_declaration.h"

namespace {

// The small regionMat is there to own a buffer, so a test can compare data pointers after a round
// trip.
HV_DETECTOR_ROI_DATA oneCircle(float x, float y, float r) {
  HV_DETECTOR_ROI_DATA roi;
  RoiShape shape;
  shape.shapeType = kRoiShapeCircle;
  shape.params = {x, y, r};
  roi.regions.append(QList<RoiShape>{shape});
  roi.regionMat = cv::Mat::zeros(4, 6, CV_8UC1);
  return roi;
}

TEST(RoiMetaType, DeclaredUnderTheHostsNames) {
  EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<HV_DETECTOR_ROI_DATA>()), "HV_DETECTOR_ROI_DATA");
  EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<cv::Mat>()), "cv::Mat");
  // Constructible, destructible and declared through the metatype macro; not movable.
  const QMetaType::TypeFlags flags = QMetaType::typeFlags(qMetaTypeId<HV_DETECTOR_ROI_DATA>());
  // 0x103 is 0x001 (needs construction) + 0x002 (needs destruction) + 0x100 (declared as
  // metatype); the movable bit 0x004 must stay clear. The mask drops higher flag bits.
  EXPECT_EQ(static_cast<int>(flags) & 0x1FF, 0x103);
  EXPECT_EQ(static_cast<int>(QMetaType::typeFlags(qMetaTypeId<cv::Mat>())) & 0x1FF, 0x103);
}

TEST(RoiFromVariant, SameTypeIsCopiedSharingPixels) {
  const HV_DETECTOR_ROI_DATA roi = oneCircle(10.f, 20.f, 5.f);
  const HV_DETECTOR_ROI_DATA back = roiDataFromVariant(QVariant::fromValue(roi));
  ASSERT_EQ(back.regions.size(), 1);
  EXPECT_EQ(back.regions[0][0].params[2], 5.f);
  EXPECT_EQ(back.regionMat.data, roi.regionMat.data);
}

TEST(RoiFromVariant, InvalidOrUnrelatedGivesEmptyValue) {
  // No variant, a number, a point and a string: the last holds the text ROI, which does not make
  // it region data.
  for (const QVariant& v :
       {QVariant(), QVariant(42), QVariant(QPointF(1, 2)), QVariant(QStringLiteral("ROI"))}) {
    const HV_DETECTOR_ROI_DATA roi = roiDataFromVariant(v);
    EXPECT_TRUE(roi.regions.isEmpty());
    EXPECT_TRUE(roi.regionMat.empty());
  }
}

TEST(RoiFromVariant, ForeignDeclarationOfTheSameNameIsTakenOver) {
  foreign_host::RoiData foreign;
  foreign_host::Shape shape;
  shape.shapeType = 1;
  shape.params = {600.f, 500.f, -10.4f, 7.f};
  foreign.regions.append(QList<foreign_host::Shape>{shape});
  foreign.regionMat = cv::Mat(1024, 1280, CV_8UC1, cv::Scalar(3));

  const QVariant v = foreign_host::makeForeignRoiVariant(foreign);
  // Qt finds the id by name, so both C++ types share one id although the compiler sees them as
  // unrelated. That works only while their layouts stay identical.
  EXPECT_EQ(v.userType(), qMetaTypeId<HV_DETECTOR_ROI_DATA>());

  const HV_DETECTOR_ROI_DATA roi = roiDataFromVariant(v);
  ASSERT_EQ(roi.regions.size(), 1);
  ASSERT_EQ(roi.regions[0].size(), 1);
  EXPECT_EQ(roi.regions[0][0].shapeType, 1);
  EXPECT_EQ(roi.regions[0][0].params, (QList<float>{600.f, 500.f, -10.4f, 7.f}));
  EXPECT_EQ(roi.regionMat.data, foreign.regionMat.data);
  // cv::Mat takes rows first, cv::Size width first: 1024 rows by 1280 columns.
  EXPECT_EQ(roi.regionMat.size(), cv::Size(1280, 1024));
}

TEST(MatToVariant, SharesPixelsAndOutlivesTheSource) {
  QVariant v;
  uchar* pixels = nullptr;
  {
    cv::Mat m(3, 3, CV_8UC1, cv::Scalar(7));
    pixels = m.data;
    v = matToVariant(m);
    m.at<uchar>(1, 1) = 99;  // written after wrapping: the variant sees it
  }
  EXPECT_EQ(v.userType(), qMetaTypeId<cv::Mat>());
  // The source image is gone by now, so the variant's own reference is what keeps the buffer
  // alive.
  const cv::Mat held = v.value<cv::Mat>();
  EXPECT_EQ(held.data, pixels);
  EXPECT_EQ(held.at<uchar>(1, 1), 99);
  EXPECT_EQ(held.at<uchar>(0, 0), 7);
}

}  // namespace
