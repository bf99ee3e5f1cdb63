// The camera image with the teach circles drawn on it: zoom, pan, and drags
// that move the centre and move or resize the circles.
#pragma once

#include <QImage>
#include <QPointF>
#include <QWidget>

#include <optional>

#include "tools/teach/result_views.h"
#include "tools/teach/teach_circles.h"
#include "tools/teach/teach_proposal.h"

namespace hubvalve {

class ImageCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit ImageCanvas(QWidget* parent = nullptr);

  // The image to show (any format; kept as 32-bit for fast painting). Fits it
  // into the widget.
  void setImage(const QImage& image);
  void setCircles(const TeachCircles& circles);
  // The suggestion's extra marks: tyre and rim circles, spoke axes, numbered valve candidates.
  void setProposal(const TeachProposal& proposal);
  // The newest result's marks: the strip ring and the valve's direction.
  void setResult(const ResultViews& views);

  const TeachCircles& circles() const { return circles_; }
  double zoom() const { return scale_; }

  // Screen position of an image point and back (widget pixels).
  QPointF toWidget(QPointF imagePoint) const;
  QPointF toImage(QPointF widgetPoint) const;

  void zoomBy(double factor, QPointF anchorWidget);
  void zoomIn();
  void zoomOut();
  void fitToWindow();

 signals:
  // During a drag, each time the circles change.
  void circlesDragged(const hubvalve::TeachCircles& circles);
  // A drag ended with the circles changed from `before` to `after`.
  void circlesEdited(const hubvalve::TeachCircles& before, const hubvalve::TeachCircles& after);
  // The pointer is over image pixel `imagePoint` (inside or outside the image).
  void pointerMoved(QPointF imagePoint);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class Mode { kIdle, kDragHandle, kPan };

  void paintProposal(QPainter& painter) const;
  void paintResult(QPainter& painter) const;
  void paintCircles(QPainter& painter) const;
  void updateCursor(QPointF widgetPoint);

  QImage image_;
  QImage shrunk_;  // image_ at the zoom shrunkScale_, when zoomed out
  double shrunkScale_ = 0.0;
  TeachCircles circles_;
  TeachProposal proposal_;
  bool hasProposal_ = false;
  StripGeometry ring_;
  std::optional<double> valveAngleDeg_;
  bool fitted_ = false;

  // Widget point = (image point - origin_) * scale_.
  double scale_ = 1.0;
  QPointF origin_;

  Mode mode_ = Mode::kIdle;
  Handle handle_ = Handle::kNone;
  QPointF pressImage_;   // where the drag began, image pixels
  QPointF pressWidget_;  // and on screen, for panning
  QPointF originAtPress_;
  TeachCircles circlesAtPress_;
};

}  // namespace hubvalve
