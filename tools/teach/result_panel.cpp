/*
 * Draws the outcome of a teach run as text lines and scaled pictures. A ResultViews passes through
 * ResultPanel::showResult, which fills the labels and hands each picture to an ImageTile; the tile
 * keeps it and scales it when Qt next calls paintEvent. The self-test verdict, the circle check
 * and the steps have their own setters, so showing a result leaves them as they were. The panel
 * keeps no state beside its widgets: markPending and the text readers work from what the labels
 * hold. It is all widget code, so it belongs on the interface thread.
 */
#include "tools/teach/result_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace hubvalve {

ImageTile::ImageTile(const QString& title, double maxZoom, QWidget* parent)
    : QWidget(parent), title_(title), maxZoom_(maxZoom) {
  setMinimumSize(120, 60);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ImageTile::setImage(const QImage& image) {
  image_ = image;
  // The minimum is worked out only here, so setStripAxis(true) has to come before the image it is
  // meant for. A null image keeps the earlier minimum.
  if (stripAxis_ && !image.isNull()) {
    // Room for the bands at a zoom where each band's gap holds its tick labels
    // (kMinLabelPx and a pixel either side), so no label covers the next band
    // and the last band's are not cut.
    const double zoom = (kMinLabelPx + 2.0) / kStripBandGap;
    // The font height and the 4 pixels are the margins that paintEvent takes off again for
    // `inner`; without them the strip would be drawn below the zoom worked out above.
    setMinimumSize(static_cast<int>(std::ceil(image.width() * zoom)) + 4,
                   fontMetrics().height() + 4 + static_cast<int>(std::ceil(image.height() * zoom)));
  }
  update();
}

QSize ImageTile::sizeHint() const {
  // boundedTo cuts width and height separately: a 1000 x 300 image hints 480 x 300. The aspect is
  // kept later, when painting.
  return image_.isNull() ? QSize(160, 90) : image_.size().boundedTo(QSize(480, 480));
}

void ImageTile::setColouredTitle(const QVector<QPair<QString, QColor>>& parts) {
  titleParts_ = parts;
  update();
}

void ImageTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(40, 40, 40));
  // Keeps the title line free above the picture. A very small tile leaves no width or height here,
  // hence the check before the scale is worked out.
  const QRect inner = rect().adjusted(2, fontMetrics().height() + 2, -2, -2);
  painter.setPen(QColor(220, 220, 220));
  // Without an image the plain title is drawn even when coloured parts are set, as only that
  // branch says there is none.
  if (!titleParts_.isEmpty() && !image_.isNull()) {
    // One line of words, each in its own colour.
    int x = 4;
    for (const auto& part : titleParts_) {
      painter.setPen(part.second);
      painter.drawText(QPoint(x, fontMetrics().ascent()), part.first);
      x += fontMetrics().horizontalAdvance(part.first);
    }
  } else {
    painter.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignTop,
                     image_.isNull() ? title_ + tr(": none") : title_);
  }
  if (image_.isNull() || inner.width() <= 0 || inner.height() <= 0) {
    return;
  }
  // The tightest of the three limits wins. A 400 x 100 image in a 200 x 100 space with maxZoom 3
  // gets min(0.5, 1, 3) = 0.5 and is drawn 200 x 50, centred across and at the top.
  const double scale = std::min(
      {double(inner.width()) / image_.width(), double(inner.height()) / image_.height(), maxZoom_});
  const QSizeF size(image_.width() * scale, image_.height() * scale);
  const QRectF target(inner.x() + (inner.width() - size.width()) / 2.0, inner.y(), size.width(),
                      size.height());
  // Templates are few pixels: show them as blocks, shrink the rest smoothly.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1.0);
  painter.drawImage(target, image_);
  if (stripAxis_) {
    paintStripAxis(painter, target, scale);
  }
}

void ImageTile::paintStripAxis(QPainter& painter, const QRectF& target, double scale) const {
  const int bands = 3600 / kStripBandColumns;
  // The last band has a gap below it too, so the height divides evenly. An image 300 high in 3
  // bands has a pitch of 100; were the gap 20, band 0's labels would start at row 100 - 20 + 4 =
  // 84, before scaling.
  const double bandPitch = static_cast<double>(image_.height()) / bands;  // band and its gap
  QFont font = painter.font();
  // The labels sit in the band's gap; on a small tile they keep their size and cover the band's
  // foot.
  font.setPixelSize(std::max(kMinLabelPx, static_cast<int>(kStripBandGap * scale * 0.8)));
  painter.setFont(font);
  const QFontMetrics metrics(font);
  for (int band = 0; band < bands; ++band) {
    const double gapTop = target.y() + ((band + 1) * bandPitch - kStripBandGap + 4) * scale;
    for (int column = 0; column < kStripBandColumns; column += kStripTickColumns) {
      // In bands of 1200 columns, column 300 of band 1 gives (1200 + 300) * 360 / 3600 = 150.
      // Multiplying first matters, as this is integer division.
      const int degrees = (band * kStripBandColumns + column) * 360 / 3600;
      const QString label = QStringLiteral("%1°").arg(degrees);
      const QPointF at(target.x() + column * scale + 3, gapTop);
      const QRectF box(at, QSizeF(metrics.horizontalAdvance(label) + 4, metrics.height()));
      // Filled before the text is drawn, so a label stays readable where it covers the strip.
      painter.fillRect(box, QColor(40, 40, 40, 200));
      painter.setPen(QColor(235, 235, 235));
      painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, label);
    }
  }
}

ResultPanel::ResultPanel(QWidget* parent)
    : QWidget(parent),
      steps_(new QLabel(this)),
      state_(new QLabel(this)),
      verdict_(new QLabel(this)),
      notes_(new QLabel(this)),
      numbers_(new QLabel(this)),
      warnings_(new QLabel(this)),
      check_(new QLabel(this)),
      valveTemplate_(new ImageTile(tr("valve template"), 3.0, this)),
      barTemplate_(new ImageTile(tr("spoke template"), 3.0, this)),
      baseImage_(new ImageTile(tr("baseImage"), 2.0, this)),
      weightMat_(new ImageTile(tr("weightMat"), 2.0, this)),
      strip_(new ImageTile(tr("polar strip (row 0 outer)"), 1.0, this)) {
  // The caption in the boxes' own colours, which are the circles' on the image.
  strip_->setColouredTitle({{tr("polar strip (row 0 outer): "), QColor(220, 220, 220)},
                            {tr("\u25A0 valve template  "), qColourOf(kValveColour)},
                            {tr("\u25A0 spoke template"), qColourOf(kSpokeColour)}});
  strip_->setStripAxis(true);
  steps_->setObjectName(QStringLiteral("teachSteps"));
  verdict_->setObjectName(QStringLiteral("verdict"));
  verdict_->setWordWrap(true);
  // Fixed as rich text, so showVerdict can use markup and has to escape the texts it inserts.
  verdict_->setTextFormat(Qt::RichText);
  notes_->setObjectName(QStringLiteral("resultNotes"));
  notes_->setWordWrap(true);
  notes_->setStyleSheet(QStringLiteral("color: #a0a0a0"));
  state_->setObjectName(QStringLiteral("resultState"));
  numbers_->setObjectName(QStringLiteral("resultNumbers"));
  warnings_->setObjectName(QStringLiteral("resultWarnings"));
  numbers_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  numbers_->setFont(QFont(QStringLiteral("monospace")));
  warnings_->setWordWrap(true);
  warnings_->setStyleSheet(QStringLiteral("color: #ff8080"));
  check_->setObjectName(QStringLiteral("circleCheck"));
  check_->setWordWrap(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(steps_);
  auto* head = new QHBoxLayout;
  head->addWidget(state_, 0, Qt::AlignTop);
  head->addWidget(verdict_, 1, Qt::AlignTop);
  layout->addLayout(head);
  layout->addWidget(numbers_);
  layout->addWidget(notes_);
  layout->addWidget(warnings_);
  layout->addWidget(check_);
  auto* tiles = new QGridLayout;
  tiles->addWidget(valveTemplate_, 0, 0);
  tiles->addWidget(barTemplate_, 0, 1);
  tiles->addWidget(baseImage_, 1, 0);
  tiles->addWidget(weightMat_, 1, 1);
  // The tiles take the height the labels leave. strip_ is put in no layout here; it is reached
  // through stripTile().
  layout->addLayout(tiles, 1);
  clear();
}

// Replaces the state line whole, which also drops a suffix added by markPending. The verdict and
// check labels still speak of the earlier run until showVerdict and showCheck are called.
void ResultPanel::showResult(const ResultViews& views, bool current) {
  state_->setText(QStringLiteral("<b>result: %1</b>%2")
                      .arg(views.result ? QStringLiteral("true") : QStringLiteral("false"),
                           current ? QString() : tr(" (running for the newest circles...)")));
  numbers_->setText(views.numbers.join(QLatin1Char('\n')));
  warnings_->setText(views.warnings.join(QLatin1Char('\n')));
  notes_->setText(views.notes.join(QLatin1Char('\n')));
  valveTemplate_->setImage(views.valveTemplate);
  barTemplate_->setImage(views.barTemplate);
  baseImage_->setImage(views.baseImage);
  weightMat_->setImage(views.weightMat);
  strip_->setImage(views.strip);
}

void ResultPanel::markPending() {
  // The word in the label serves as the flag: repeated calls add the suffix once, and the text
  // showResult sets for earlier circles counts as well. Both texts must keep the word, or suffixes
  // would pile up.
  if (!state_->text().contains(QLatin1String("running"))) {
    state_->setText(state_->text() + tr(" (running...)"));
  }
}

void ResultPanel::clear() {
  state_->setText(tr("<b>no result yet</b>"));
  numbers_->clear();
  warnings_->clear();
  notes_->clear();
  verdict_->clear();
  check_->clear();
  for (ImageTile* tile : {valveTemplate_, barTemplate_, baseImage_, weightMat_, strip_}) {
    tile->setImage({});
  }
}

void ResultPanel::showCheck(const QString& text, bool done) {
  // `text` is ignored until the check is done, so an empty one is not taken for a good result too
  // early.
  if (!done) {
    check_->setText(tr("checking the circles..."));
    check_->setStyleSheet(QStringLiteral("color: #a0a0a0"));
  } else if (text.isEmpty()) {
    check_->setText(tr("the circles sit on a valve and a spoke"));
    check_->setStyleSheet(QStringLiteral("color: #80d080"));
  } else {
    check_->setText(text);
    check_->setStyleSheet(QStringLiteral("color: #ffb060"));
  }
}

void ResultPanel::showVerdict(const TeachVerdict* v) {
  if (!v) {
    verdict_->setText(tr("<span style='color:#a0a0a0'>self-test running...</span>"));
    return;
  }
  // No model counts as NG. Only `why` is shown then; the reasons and the summary are not read.
  if (!v->made) {
    verdict_->setText(tr("<b style='color:#ff6060'>NG</b> %1").arg(v->why.toHtmlEscaped()));
    return;
  }
  QString html = v->ok ? tr("<b style='color:#60d060'>OK</b> the model finds its own valve")
                       : tr("<b style='color:#ff6060'>NG</b>");
  for (const QString& r : v->reasons) {
    // Escaped because a reason such as "0.4 < 0.5" could otherwise be read as the start of a tag.
    html += QStringLiteral("<br>&bull; ") + r.toHtmlEscaped();
  }
  html +=
      QStringLiteral("<br><span style='color:#a0a0a0'>%1</span>").arg(v->summary.toHtmlEscaped());
  verdict_->setText(html);
}

QString ResultPanel::verdictText() const {
  return QTextDocumentFragment::fromHtml(verdict_->text()).toPlainText();
}

void ResultPanel::showSteps(int current, bool done) {
  // QT_TR_NOOP only marks the texts for translation; the lookup is the tr() in the loop. The
  // loop's bound has to match the number of entries.
  static const char* const kSteps[] = {
      QT_TR_NOOP("open a photo of the wheel (Ctrl+O)"),
      QT_TR_NOOP("check the circles: valve on the valve, spoke on a spoke"),
      QT_TR_NOOP("check the spoke count"),
      QT_TR_NOOP("check the verdict: OK"),
      QT_TR_NOOP("save the model (Ctrl+S)"),
  };
  QString html = tr("<b>steps</b>");
  for (int i = 0; i < 5; ++i) {
    const QString text = tr(kSteps[i]);
    // With current 2 and done false, steps 1 and 2 are ticked, step 3 is marked, and 4 and 5 stay
    // plain. A current of 5 or more ticks them all, as done does.
    if (done || i < current) {
      html += QStringLiteral("<br><span style='color:#80a080'>&#10003; %1. %2</span>")
                  .arg(i + 1)
                  .arg(text);
    } else if (i == current) {
      html +=
          QStringLiteral("<br><b style='color:#ffd040'>&#9654; %1. %2</b>").arg(i + 1).arg(text);
    } else {
      html += QStringLiteral("<br>&nbsp;&nbsp;&nbsp;%1. %2").arg(i + 1).arg(text);
    }
  }
  steps_->setText(html);
}

QString ResultPanel::stepsText() const {
  return QTextDocumentFragment::fromHtml(steps_->text()).toPlainText();
}

QString ResultPanel::checkText() const {
  return check_->text();
}

QString ResultPanel::numbersText() const {
  return numbers_->text();
}

}  // namespace hubvalve
