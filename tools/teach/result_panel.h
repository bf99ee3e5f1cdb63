// The plug-in's result beside the image: the numbers, the templates, the
// model images, and the polar strip.
#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPair>
#include <QVector>
#include <QWidget>

#include "tools/teach/plugin_worker.h"
#include "tools/teach/result_views.h"

namespace hubvalve {

// An image scaled to fit the widget, aspect kept, never enlarged beyond
// `maxZoom`; a caption when there is no image.
class ImageTile : public QWidget {
  Q_OBJECT

 public:
  ImageTile(const QString& title, double maxZoom, QWidget* parent = nullptr);
  void setImage(const QImage& image);
  const QImage& image() const { return image_; }
  QSize sizeHint() const override;
  // A title of words in their own colours, drawn instead of the plain one.
  void setColouredTitle(const QVector<QPair<QString, QColor>>& parts);
  // The image is a strip of stripView(): its angle ticks get labels in the
  // widget's font (at least kMinLabelPx high) under each band.
  void setStripAxis(bool on) { stripAxis_ = on; }

  static constexpr int kMinLabelPx = 11;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void paintStripAxis(QPainter& painter, const QRectF& target, double scale) const;

  QString title_;
  QVector<QPair<QString, QColor>> titleParts_;
  bool stripAxis_ = false;
  double maxZoom_;
  QImage image_;
};

class ResultPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ResultPanel(QWidget* parent = nullptr);

  // Shows `views`; `current` false marks them as those of earlier circles
  // while the run for the present ones is still going.
  void showResult(const ResultViews& views, bool current);
  // The check of the present circles: `text` names what looks wrong, empty
  // when they look right; `done` false while the check is still to come.
  void showCheck(const QString& text, bool done);
  QString checkText() const;
  // The self-test's verdict of the shown result; null while it is still to come.
  void showVerdict(const TeachVerdict* verdict);
  QString verdictText() const;
  // The steps a newcomer follows; `current` (0-based) is marked, all ticked when done.
  void showSteps(int current, bool done);
  QString stepsText() const;
  // Marks the shown result as out of date (a newer run is under way).
  void markPending();
  void clear();

  // The strip is shown under the image, where it has the window's width.
  ImageTile* stripTile() const { return strip_; }
  // The text of the numbers, for tests and the status line.
  QString numbersText() const;

 private:
  QLabel* steps_;
  QLabel* state_;
  QLabel* verdict_;
  QLabel* notes_;
  QLabel* numbers_;
  QLabel* warnings_;
  QLabel* check_;
  ImageTile* valveTemplate_;
  ImageTile* barTemplate_;
  ImageTile* baseImage_;
  ImageTile* weightMat_;
  ImageTile* strip_;
};

}  // namespace hubvalve
