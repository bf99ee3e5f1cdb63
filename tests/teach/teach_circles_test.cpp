/*
 * Checks the circle geometry behind the teach window without opening one: which handle a pointer
 * grabs, how a drag changes the circles, what run request they become, and where the spoke circle
 * goes when another valve candidate is chosen. The functions are called directly on plain values
 * and their results compared, so no case depends on an earlier one. The handle, drag and request
 * cases start from the same sample circles.
 */
#include "tools/teach/teach_circles.h"

#include <opencv2/core/cvdef.h>

#include <cmath>

#include "tools/teach/teach_proposal.h"

#include <gtest/gtest.h>

namespace hubvalve {
namespace {

// The centres lie 15 and 28 px apart, about 31.8 px in all, so the spoke's edge (radius 30) runs
// through the valve circle less than 2 px from its centre. The precedence cases rely on that;
// moving either circle changes which handles compete.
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
    // The two overlap cases differ by the spoke edge's distance. (697,394) is 25.1 px from the
    // spoke centre, 4.9 px short of its edge and out of reach, so the valve body wins.
    // (699.2,398.4) is 29.98 px from it, practically on the edge, and the edge wins over the valve
    // body.
    EXPECT_EQ(handleAt(sampleCircles(), c.at, 3.0), c.expected) << c.what;
  }
  // Zoomed out, the reach (15 px) is wider than the valve (10 px): its inner
  // half still moves it, the rest resizes it.
  TeachCircles lone = sampleCircles();
  // Moved far away so that the spoke cannot answer within the 15 px reach. The two points below
  // are 2.2 and 6 px from the valve's centre, either side of half its radius.
  lone.spoke = {300, 700, 20};
  EXPECT_EQ(handleAt(lone, {702, 401}, 15.0), Handle::kValveBody);
  EXPECT_EQ(handleAt(lone, {706, 400}, 15.0), Handle::kValveEdge);
}

TEST(DragHandle, MovesWholePixelsAndResizesToThePointer) {
  const TeachCircles start = sampleCircles();
  const QPointF from(702, 401);

  // The move is the pointer's difference, not its position: 400 - 5.6 = 394.4 becomes 394,
  // although the grab was 2 px off the valve's centre.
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

  // The pointer ends 0.5 px from the centre, so the plain distance would leave a circle too small
  // to grab again.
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

  // The background id is the one thing changed, so the switch of both flags can come from nothing
  // else.
  source.backgroundId = 7;
  const RunRequest classified = teachRunRequest(source, circles);
  EXPECT_EQ(classified.classify, 1);
  EXPECT_EQ(classified.ibackground, 1);
  EXPECT_EQ(classified.backgroundId, 7);
}

// Choosing another valve candidate takes the spoke circle to the spoke nearest
// that valve, at the valve's distance, where the spoke template is cut.
TEST(WithValveCandidate, MovesTheSpokeCircleBesideTheChosenValve) {
  TeachProposal p;
  p.spokeAnglesDeg = {0, 90, 180, 270};
  // Angles run counter-clockwise on screen while y grows downwards, hence the minus: 40 degrees at
  // 200 px gives (653,371).
  const auto at = [](double deg, double d) {
    const double a = deg * CV_PI / 180.0;
    return RoiCircle{static_cast<float>(std::round(500 + d * std::cos(a))),
                     static_cast<float>(std::round(500 - d * std::sin(a))), 8.0f};
  };
  p.valves = {{at(40, 200), 0.9}, {at(100, 180), 0.7}, {at(350, 150), 0.5}};
  TeachCircles c;
  c.centre = QPointF(500, 500);
  c.valve = p.valves[0].circle;
  c.spoke = {653, 500, 12};
  // Candidate 1 at 100 degrees is nearest the spoke at 90, so 180 px straight up gives (500,320).
  // Candidate 2 at 350 degrees is 10 from the spoke at 0 and 80 from the one at 270, which holds
  // only if the difference wraps at 360.
  const struct {
    int index;
    float spokeX, spokeY;
  } cases[] = {{1, 500, 320}, {2, 650, 500}};
  for (const auto& k : cases) {
    const TeachCircles out = withValveCandidate(p, c, k.index);
    EXPECT_EQ(out.valve.x, p.valves[k.index].circle.x) << k.index;
    // One pixel of tolerance, because the candidates' own centres were rounded and their distance
    // is no longer exactly 180 or 150.
    EXPECT_NEAR(out.spoke.x, k.spokeX, 1.0f) << k.index;
    EXPECT_NEAR(out.spoke.y, k.spokeY, 1.0f) << k.index;
    EXPECT_EQ(out.spoke.r, c.spoke.r) << "the spoke circle keeps its size";
  }
  EXPECT_EQ(withValveCandidate(p, c, 3), c) << "no such candidate";
  EXPECT_EQ(withValveCandidate(p, c, -1), c);
}

}  // namespace
}  // namespace hubvalve
