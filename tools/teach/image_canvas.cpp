/*
 * Draws a camera image with teach circles, a proposal and the newest result over it, and turns
 * mouse input into zooming, panning and circle edits. Everything drawn is held in image pixels;
 * `scale_` and `origin_` define the view, and painting and hit tests go through `toWidget` and
 * `toImage`. A press records the view and circles, each move computes from that record, and the
 * release reports the finished edit. Painting reads this state, so each change to it asks for a
 * repaint with `update()`.
 */
#include "tools/teach/image_canvas.h"

#include <opencv2/core/cvdef.h>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace hubvalve {

namespace {

// Measured on screen, so a handle is equally easy to grab at any zoom: 8 screen pixels are 16
// image pixels at zoom 0.5.
constexpr double kGrabScreenPx = 8.0;
// The lower limit also keeps `scale_` above zero, which `toImage` divides by.
constexpr double kMinZoom = 0.02;
constexpr double kMaxZoom = 32.0;
constexpr double kZoomStep = 1.25;

// The pictures' colours (tools/report/picture_colours.h), as Qt takes them.
const QColor kValvePen = qColourOf(kValveColour);
const QColor kSpokePen = qColourOf(kSpokeColour);
const QColor kCentreColour = qColourOf(kHubColour);
const QColor kSuggestColour = qColourOf(kSuggestedColour);
const QColor kRingColour(90, 140, 255);

// A point at `distance` from `centre` in the direction `angleDeg` (counter-clockwise on screen).
QPointF polarPoint(QPointF centre, double angleDeg, double distance) {
  // Widget y grows downwards, hence the minus on the sine: 90 degrees at distance 10 gives (0,
  // -10), which is above the centre.
  const double a = angleDeg * CV_PI / 180.0;
  return centre + QPointF(distance * std::cos(a), -distance * std::sin(a));
}

}  // namespace

ImageCanvas::ImageCanvas(QWidget* parent) : QWidget(parent) {
  // Without tracking, Qt sends moves only while a button is held, and neither the hover cursor nor
  // `pointerMoved` would follow a free pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(320, 240);
  setAutoFillBackground(false);
}

void ImageCanvas::setImage(const QImage& image) {
  image_ = image.convertToFormat(QImage::Format_RGB32);
  shrunk_ = QImage();
  // Zero never equals a clamped zoom, so the next zoomed-out paint must build a new shrunk copy
  // instead of showing the previous image.
  shrunkScale_ = 0.0;
  // Proposal and result marks belong to the previous image and go with it; `circles_` stays until
  // `setCircles` replaces it.
  hasProposal_ = false;
  ring_ = {};
  valveAngleDeg_.reset();
  fitted_ = false;
  fitToWindow();
}

void ImageCanvas::setCircles(const TeachCircles& circles) {
  circles_ = circles;
  update();
}

void ImageCanvas::setProposal(const TeachProposal& proposal) {
  proposal_ = proposal;
  hasProposal_ = true;
  update();
}

void ImageCanvas::setResult(const ResultViews& views) {
  ring_ = views.ring;
  // Cleared first, so a result without an angle removes the line of the one before.
  valveAngleDeg_.reset();
  if (views.hasValveAngle) {
    valveAngleDeg_ = views.valveAngleDeg;
  }
  update();
}

QPointF ImageCanvas::toWidget(QPointF imagePoint) const {
  return (imagePoint - origin_) * scale_;
}

QPointF ImageCanvas::toImage(QPointF widgetPoint) const {
  return widgetPoint / scale_ + origin_;
}

void ImageCanvas::zoomBy(double factor, QPointF anchorWidget) {
  // The image point under the anchor is taken at the old zoom and must stay under it at the new
  // one. From zoom 1 and origin (0, 0), doubling at widget point (100, 50) moves the origin to
  // (50, 25), and (100, 50) maps back to itself.
  const QPointF anchorImage = toImage(anchorWidget);
  scale_ = std::clamp(scale_ * factor, kMinZoom, kMaxZoom);
  fitted_ = false;
  origin_ = anchorImage - anchorWidget / scale_;
  update();
}

void ImageCanvas::zoomIn() {
  zoomBy(kZoomStep, QPointF(width() / 2.0, height() / 2.0));
}

void ImageCanvas::zoomOut() {
  zoomBy(1.0 / kZoomStep, QPointF(width() / 2.0, height() / 2.0));
}

void ImageCanvas::fitToWindow() {
  if (image_.isNull() || width() <= 0 || height() <= 0) {
    return;
  }
  // The tighter side decides. A 2000x1000 image in a 1000x800 widget gets min(0.5, 0.8) = 0.5 and
  // origin (0, -300): the negative y leaves 150 screen pixels free above the image.
  scale_ =
      std::clamp(std::min(double(width()) / image_.width(), double(height()) / image_.height()),
                 kMinZoom, kMaxZoom);
  // Centred: the spare room split on both sides.
  origin_ = QPointF(image_.width() / 2.0 - width() / 2.0 / scale_,
                    image_.height() / 2.0 - height() / 2.0 / scale_);
  fitted_ = true;
  update();
}

void ImageCanvas::resizeEvent(QResizeEvent*) {
  // Until the person zooms or pans, the image follows the window's size.
  if (fitted_) {
    fitToWindow();
  }
}

void ImageCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(32, 32, 32));
  if (image_.isNull()) {
    painter.setPen(Qt::lightGray);
    painter.drawText(rect(), Qt::AlignCenter, tr("Open a camera image of a wheel (Ctrl+O)"));
    return;
  }
  // The part of the image inside the widget, in image pixels; it is empty when the image has been
  // panned out of view.
  const QRectF visible = QRectF(toImage(QPointF(0, 0)), toImage(QPointF(width(), height())))
                             .intersected(QRectF(image_.rect()));
  if (!visible.isEmpty()) {
    const QRectF target(toWidget(visible.topLeft()), toWidget(visible.bottomRight()));
    if (scale_ < 1.0) {
      // Shrunk smoothly once per zoom, so a drag only copies pixels.
      if (shrunkScale_ != scale_) {
        shrunk_ =
            image_.scaled(image_.size() * scale_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        shrunkScale_ = scale_;
      }
      // The shrunk copy has whole-pixel sides, so its true ratio can differ a little from
      // `scale_`. A width of 1001 at zoom 0.5 becomes 501, not 500.5, and the source rectangle
      // must use that ratio.
      const double sx = double(shrunk_.width()) / image_.width();
      const double sy = double(shrunk_.height()) / image_.height();
      painter.drawImage(
          target, shrunk_,
          QRectF(visible.x() * sx, visible.y() * sy, visible.width() * sx, visible.height() * sy));
    } else {
      // Enlarged: only the visible part, pixels shown as blocks.
      painter.drawImage(target, image_, visible);
    }
  }
  painter.setRenderHint(QPainter::Antialiasing, true);
  paintProposal(painter);
  paintResult(painter);
  // Painted last, so the circles the person drags lie on top of the other marks.
  paintCircles(painter);
}

void ImageCanvas::paintProposal(QPainter& painter) const {
  if (!hasProposal_) {
    return;
  }
  // The suggested rings and spoke axes are drawn around the current centre, so they move along
  // when it is dragged; the valve candidates keep their own positions.
  const QPointF c = toWidget(circles_.centre);
  painter.setPen(QPen(kSuggestColour, 1, Qt::DashLine));
  painter.setBrush(Qt::NoBrush);
  for (double r : {proposal_.tyreRadiusPx, proposal_.rimRadiusPx}) {
    if (r > 0) {
      painter.drawEllipse(c, r * scale_, r * scale_);
    }
  }
  painter.setPen(QPen(kSuggestColour, 1, Qt::DotLine));
  const double reach = std::max(proposal_.rimRadiusPx, proposal_.tyreRadiusPx) * scale_;
  for (double a : proposal_.spokeAnglesDeg) {
    painter.drawLine(c, polarPoint(c, a, reach));
  }
  painter.setPen(QPen(kSuggestColour, 1));
  for (size_t i = 0; i < proposal_.valves.size(); ++i) {
    const RoiCircle& v = proposal_.valves[i].circle;
    const QPointF p = toWidget(QPointF(v.x, v.y));
    // At least 4 screen pixels, so a candidate stays visible when zoomed far out.
    const double r = std::max(4.0, v.r * scale_);
    painter.drawEllipse(p, r, r);
    painter.drawText(p + QPointF(r + 2, -r - 2), QString::number(i + 1));
  }
}

void ImageCanvas::paintResult(QPainter& painter) const {
  if (!ring_.valid) {
    return;
  }
  // The ring keeps the centre stored with the result, so it stays put during a drag until
  // `setResult` brings another.
  const QPointF c = toWidget(QPointF(ring_.centre.x, ring_.centre.y));
  painter.setPen(QPen(kRingColour, 1, Qt::DashLine));
  painter.setBrush(Qt::NoBrush);
  for (int r : {ring_.inner, ring_.outer}) {
    if (r > 0) {
      painter.drawEllipse(c, r * scale_, r * scale_);
    }
  }
  if (valveAngleDeg_) {
    painter.setPen(QPen(kValvePen, 1, Qt::DashLine));
    painter.drawLine(c, polarPoint(c, *valveAngleDeg_, ring_.outer * scale_));
  }
}

void ImageCanvas::paintCircles(QPainter& painter) const {
  painter.setBrush(Qt::NoBrush);
  const auto circle = [&](const RoiCircle& roi, const QColor& colour, const QString& label) {
    const QPointF p = toWidget(QPointF(roi.x, roi.y));
    const double r = roi.r * scale_;
    painter.setPen(QPen(colour, 2));
    painter.drawEllipse(p, r, r);
    painter.drawLine(p - QPointF(3, 0), p + QPointF(3, 0));
    painter.drawLine(p - QPointF(0, 3), p + QPointF(0, 3));
    painter.drawText(p + QPointF(r + 4, r + 12), label);
  };
  circle(circles_.valve, kValvePen, tr("valve"));
  circle(circles_.spoke, kSpokePen, tr("spoke"));
  const QPointF c = toWidget(circles_.centre);
  painter.setPen(QPen(kCentreColour, 2));
  painter.drawLine(c - QPointF(10, 0), c + QPointF(10, 0));
  painter.drawLine(c - QPointF(0, 10), c + QPointF(0, 10));
  painter.drawEllipse(c, 4.0, 4.0);
}

void ImageCanvas::mousePressEvent(QMouseEvent* event) {
  // A second button pressed during a drag is ignored; otherwise it would overwrite the recorded
  // start.
  if (image_.isNull() || mode_ != Mode::kIdle) {
    return;
  }
  pressWidget_ = event->localPos();
  pressImage_ = toImage(pressWidget_);
  originAtPress_ = origin_;
  circlesAtPress_ = circles_;
  // Only the left button can take a handle. The middle button therefore pans even when it is
  // pressed on a circle.
  handle_ = event->button() == Qt::LeftButton
                ? handleAt(circles_, pressImage_, kGrabScreenPx / scale_)
                : Handle::kNone;
  if (handle_ != Handle::kNone) {
    mode_ = Mode::kDragHandle;
  } else if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) {
    mode_ = Mode::kPan;
    setCursor(Qt::ClosedHandCursor);
  }
}

void ImageCanvas::mouseMoveEvent(QMouseEvent* event) {
  const QPointF at = event->localPos();
  emit pointerMoved(toImage(at));
  switch (mode_) {
    case Mode::kIdle:
      updateCursor(at);
      break;
    case Mode::kPan:
      // Counted from the press, not from the last move, so rounding does not add up. At zoom 2, a
      // pointer 40 pixels to the right lowers the origin's x by 20.
      origin_ = originAtPress_ - (at - pressWidget_) / scale_;
      fitted_ = false;
      update();
      break;
    case Mode::kDragHandle: {
      // Starts from the circles at the press each time, so dragging back to the start restores
      // them exactly.
      const TeachCircles dragged = dragHandle(circlesAtPress_, handle_, pressImage_, toImage(at));
      if (dragged != circles_) {
        circles_ = dragged;
        update();
        emit circlesDragged(circles_);
      }
      break;
    }
  }
}

void ImageCanvas::mouseReleaseEvent(QMouseEvent* event) {
  const Mode ended = mode_;
  // The mode is idle again before `circlesEdited` goes out, so a slot that runs at once finds the
  // drag finished.
  mode_ = Mode::kIdle;
  handle_ = Handle::kNone;
  updateCursor(event->localPos());
  // A click on a handle, or a drag that returns to its start, leaves the circles equal and reports
  // no edit.
  if (ended == Mode::kDragHandle && circles_ != circlesAtPress_) {
    emit circlesEdited(circlesAtPress_, circles_);
  }
}

void ImageCanvas::wheelEvent(QWheelEvent* event) {
  // Qt counts in eighths of a degree, 120 for a usual wheel notch. A delta of -240 is two steps
  // back, a factor of 1.25^-2 = 0.64; finer wheels give fractions of a step.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps != 0.0 && !image_.isNull()) {
    zoomBy(std::pow(kZoomStep, steps), event->position());
  }
  // Accepted even when nothing zooms, so the wheel does not go on to scroll a parent widget.
  event->accept();
}

void ImageCanvas::updateCursor(QPointF widgetPoint) {
  switch (handleAt(circles_, toImage(widgetPoint), kGrabScreenPx / scale_)) {
    case Handle::kNone:
      setCursor(Qt::OpenHandCursor);
      break;
    case Handle::kValveEdge:
    case Handle::kSpokeEdge:
      setCursor(Qt::SizeFDiagCursor);
      break;
    default:
      setCursor(Qt::SizeAllCursor);
      break;
  }
}

}  // namespace hubvalve
