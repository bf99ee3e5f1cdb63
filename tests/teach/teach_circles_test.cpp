#include "tools/teach/teach_circles.h"

#include <gtest/gtest.h>

namespace hubvalve {
namespace {

TeachCircles sampleCircles() {
  TeachCircles c;
  c.centre = QPointF(500, 400);
  c.valve = {700, 400, 10};
  c.spoke = {685, 372, 30};
  c.spokeCount = 5;
  return c;
}

// Grab reach 3 px. The valve (700,400,10) and spoke (685,372,30) circles overlap.
TEST(HandleAt, PicksTheMarkUnderThePointer) {
  const struct {
    const char* what;
    QPointF at;
    Handle expected;
  } cases[] = {
      {"on the centre mark", {501, 399}, Handle::kCentre},
      {"inside the valve", {702, 401}, Handle::kValveBody},
      {"on the valve's edge", {710.5, 400}, Handle::kValveEdge},
      {"inside the spoke circle", {675, 370}, Handle::kSpokeBody},
      {"on the spoke circle's edge", {685, 341}, Handle::kSpokeEdge},
      {"inside both, the valve", {697, 394}, Handle::kValveBody},
      {"spoke edge inside the valve: the edge", {699.2, 398.4}, Handle::kSpokeEdge},
      {"empty space", {300, 300}, Handle::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handleAt(sampleCircles(), c.at, 3.0), c.expected) << c.what;
  }
  // Zoomed out, the reach (15 px) is wider than the valve (10 px): its inner
  // half still moves it, the rest resizes it.
  TeachCircles lone = sampleCircles();
  lone.spoke = {300, 700, 20};
  EXPECT_EQ(handleAt(lone, {702, 401}, 15.0), Handle::kValveBody);
  EXPECT_EQ(handleAt(lone, {706, 400}, 15.0), Handle::kValveEdge);
}

TEST(DragHandle, MovesWholePixelsAndResizesToThePointer) {
  const TeachCircles start = sampleCircles();
  const QPointF from(702, 401);

  TeachCircles moved = dragHandle(start, Handle::kValveBody, from, from + QPointF(10.4, -5.6));
  EXPECT_EQ(moved.valve.x, 710.0f);
  EXPECT_EQ(moved.valve.y, 394.0f);
  EXPECT_EQ(moved.valve.r, 10.0f);
  EXPECT_EQ(moved.spoke.x, start.spoke.x) << "only the grabbed circle moves";

  const TeachCircles centred = dragHandle(start, Handle::kCentre, {500, 400}, {503.6, 398.2});
  EXPECT_EQ(centred.centre, QPointF(504, 398));
  EXPECT_EQ(centred.valve.x, start.valve.x) << "the circles stay where they are on the image";

  const TeachCircles grown = dragHandle(start, Handle::kSpokeEdge, {715, 372}, {719.04, 375});
  EXPECT_FLOAT_EQ(grown.spoke.r, 34.2f) << "distance to the pointer (34.17), to 0.1 px";
  EXPECT_EQ(grown.spoke.x, start.spoke.x);

  const TeachCircles shrunk = dragHandle(start, Handle::kValveEdge, {710, 400}, {700.5, 400});
  EXPECT_EQ(shrunk.valve.r, kMinCircleRadiusPx) << "a circle never collapses";

  EXPECT_EQ(dragHandle(start, Handle::kNone, from, {0, 0}), start);
}

TEST(TeachRunRequest, ClassifiesExactlyWithABackground) {
  TeachSource source;
  source.imagePath = "/data/wheel.png";
  source.name = "type-a";
  const TeachCircles circles = sampleCircles();

  const RunRequest plain = teachRunRequest(source, circles);
  EXPECT_EQ(plain.classify, 0);
  EXPECT_EQ(plain.ibackground, 0);
  ASSERT_TRUE(plain.center.has_value());
  EXPECT_EQ(*plain.center, circles.centre);
  ASSERT_EQ(plain.roi.size(), 1);
  EXPECT_EQ(plain.roi[0].x, circles.valve.x);
  ASSERT_EQ(plain.barRoi.size(), 1);
  EXPECT_EQ(plain.barRoi[0].r, circles.spoke.r);
  EXPECT_EQ(plain.barNum, 5);
  EXPECT_EQ(runName(plain), "type-a");

  source.backgroundId = 7;
  const RunRequest classified = teachRunRequest(source, circles);
  EXPECT_EQ(classified.classify, 1);
  EXPECT_EQ(classified.ibackground, 1);
  EXPECT_EQ(classified.backgroundId, 7);
}

}  // namespace
}  // namespace hubvalve
