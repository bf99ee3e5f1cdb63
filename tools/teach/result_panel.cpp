#include "tools/teach/result_panel.h"

#include <QGridLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace hubvalve {

ImageTile::ImageTile(const QString& title, double maxZoom, QWidget* parent)
    : QWidget(parent), title_(title), maxZoom_(maxZoom) {
  setMinimumSize(120, 60);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ImageTile::setImage(const QImage& image) {
  image_ = image;
  update();
}

QSize ImageTile::sizeHint() const {
  return image_.isNull() ? QSize(160, 90) : image_.size().boundedTo(QSize(480, 480));
}

void ImageTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(40, 40, 40));
  const QRect inner = rect().adjusted(2, fontMetrics().height() + 2, -2, -2);
  painter.setPen(QColor(220, 220, 220));
  painter.drawText(rect().adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignTop,
                   image_.isNull() ? title_ + tr(": none") : title_);
  if (image_.isNull() || inner.width() <= 0 || inner.height() <= 0) {
    return;
  }
  const double scale = std::min(
      {double(inner.width()) / image_.width(), double(inner.height()) / image_.height(), maxZoom_});
  const QSizeF size(image_.width() * scale, image_.height() * scale);
  const QRectF target(inner.x() + (inner.width() - size.width()) / 2.0, inner.y(), size.width(),
                      size.height());
  // Templates are few pixels: show them as blocks, shrink the rest smoothly.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, scale < 1.0);
  painter.drawImage(target, image_);
}

ResultPanel::ResultPanel(QWidget* parent)
    : QWidget(parent),
      state_(new QLabel(this)),
      numbers_(new QLabel(this)),
      warnings_(new QLabel(this)),
      check_(new QLabel(this)),
      valveTemplate_(new ImageTile(tr("valve template"), 3.0, this)),
      barTemplate_(new ImageTile(tr("spoke template"), 3.0, this)),
      baseImage_(new ImageTile(tr("baseImage"), 2.0, this)),
      weightMat_(new ImageTile(tr("weightMat"), 2.0, this)),
      strip_(new ImageTile(tr("polar strip (row 0 outer; red valve, orange spoke template)"), 1.0,
                           this)) {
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
  layout->addWidget(state_);
  layout->addWidget(numbers_);
  layout->addWidget(warnings_);
  layout->addWidget(check_);
  auto* tiles = new QGridLayout;
  tiles->addWidget(valveTemplate_, 0, 0);
  tiles->addWidget(barTemplate_, 0, 1);
  tiles->addWidget(baseImage_, 1, 0);
  tiles->addWidget(weightMat_, 1, 1);
  layout->addLayout(tiles, 1);
  clear();
}

void ResultPanel::showResult(const ResultViews& views, bool current) {
  state_->setText(QStringLiteral("<b>result: %1</b>%2")
                      .arg(views.result ? QStringLiteral("true") : QStringLiteral("false"),
                           current ? QString() : tr(" (running for the newest circles...)")));
  numbers_->setText(views.numbers.join(QLatin1Char('\n')));
  warnings_->setText(views.warnings.join(QLatin1Char('\n')));
  valveTemplate_->setImage(views.valveTemplate);
  barTemplate_->setImage(views.barTemplate);
  baseImage_->setImage(views.baseImage);
  weightMat_->setImage(views.weightMat);
  strip_->setImage(views.strip);
}

void ResultPanel::markPending() {
  if (!state_->text().contains(QLatin1String("running"))) {
    state_->setText(state_->text() + tr(" (running...)"));
  }
}

void ResultPanel::clear() {
  state_->setText(tr("<b>no result yet</b>"));
  numbers_->clear();
  warnings_->clear();
  check_->clear();
  for (ImageTile* tile : {valveTemplate_, barTemplate_, baseImage_, weightMat_, strip_}) {
    tile->setImage({});
  }
}

void ResultPanel::showCheck(const QString& text, bool done) {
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

QString ResultPanel::checkText() const {
  return check_->text();
}

QString ResultPanel::numbersText() const {
  return numbers_->text();
}

}  // namespace hubvalve
