/*
 * Turns what looks wrong about a run into lines of text and prints the plug-in's log messages on
 * stderr; a finding stops nothing here. Existence and size of the stored backgrounds are looked up
 * ahead by prefetch and kept in two maps, which the checks before a run then only read. Those
 * checks add their lines in a fixed order: missing circles, bad radii, spoke count, background.
 * The check after a run looks at the published outputs instead.
 */
#include "tools/run/run_checks.h"

#include <QFileInfo>
#include <QImageReader>

#include <cstdio>

#include "finder/teach/model_self_test.h"
#include "plugin/stored_background.h"

namespace hubvalve {

StoredBackgrounds::StoredBackgrounds(QString applicationDir)
    : applicationDir_(std::move(applicationDir)) {}

QString StoredBackgrounds::path(int id) const {
  return storedBackgroundPath(applicationDir_, id);
}

// Both maps get their entry together, for a missing file too, so an id is looked up once and a
// file that appears later goes unnoticed.
void StoredBackgrounds::prefetch(int id) {
  if (exists_.contains(id)) {
    return;
  }
  const QString file = path(id);
  exists_.insert(id, QFileInfo(file).isFile());
  // The header only: QImageReader reads no pixels for size().
  sizes_.insert(id, exists_.value(id) ? QImageReader(file).size() : QSize());
}

QSize StoredBackgrounds::size(int id) const {
  return sizes_.value(id);
}

// An id that was not prefetched reads as missing even if its file is there, so prefetch has to see
// an id before a run that uses it is checked.
bool StoredBackgrounds::exists(int id) const {
  return exists_.value(id, false);
}

namespace {

void checkCircles(const QVector<CircleArg>& circles, const char* flag, QStringList* warnings) {
  for (const CircleArg& c : circles) {
    // Written as a negation so that NaN, which fails every comparison, is reported along with zero
    // and negative radii.
    if (!(c.r > 0.0f)) {
      *warnings << QStringLiteral("--%1 %2,%3,%4: radius <= 0")
                       .arg(QLatin1String(flag))
                       .arg(c.x)
                       .arg(c.y)
                       .arg(c.r);
    }
  }
}

void checkBackground(const RunRequest& request, cv::Size imageSize,
                     const StoredBackgrounds& backgrounds, QStringList* warnings) {
  if (request.classify != 0 && request.ibackground != 1) {
    *warnings
        << QStringLiteral(
               "classification is on (classify %1) but ibackground is %2: no stored background is "
               "read, so the model is built against none")
               .arg(request.classify)
               .arg(request.ibackground);
  }
  // With classify 1 and ibackground 0 the run gets the warning above and stops here, since no file
  // is going to be compared.
  if (request.ibackground != 1) {
    return;
  }
  const int id = request.backgroundId;
  if (!backgrounds.exists(id)) {
    *warnings << QStringLiteral("stored background %1 is missing").arg(backgrounds.path(id));
    return;
  }
  const QSize size = backgrounds.size(id);
  // Tested before the comparison: an unreadable header gives the invalid QSize, which would
  // otherwise be reported as a size of -1x-1.
  if (!size.isValid()) {
    *warnings << QStringLiteral("stored background %1 cannot be read").arg(backgrounds.path(id));
  } else if (size != QSize(imageSize.width, imageSize.height)) {
    *warnings << QStringLiteral("stored background %1 is %2x%3, the image %4x%5")
                     .arg(backgrounds.path(id))
                     .arg(size.width())
                     .arg(size.height())
                     .arg(imageSize.width)
                     .arg(imageSize.height);
  }
}

}  // namespace

QStringList preRunWarnings(const RunRequest& request, cv::Size imageSize,
                           const StoredBackgrounds& backgrounds) {
  QStringList warnings;
  if (request.roi.isEmpty() && request.barRoi.isEmpty()) {
    warnings << QStringLiteral("no circle given (--roi, --bar-roi): nothing is measured");
  } else if (request.roi.isEmpty()) {
    warnings << QStringLiteral("no valve circle given (--roi)");
  } else if (request.barRoi.isEmpty()) {
    warnings << QStringLiteral("no spoke circle given (--bar-roi)");
  }
  checkCircles(request.roi, "roi", &warnings);
  checkCircles(request.barRoi, "bar-roi", &warnings);
  if (request.barNum < 1) {
    warnings << QStringLiteral("barNum is %1: a wheel has at least one spoke (--bar-num)")
                    .arg(request.barNum);
  }
  checkBackground(request, imageSize, backgrounds, &warnings);
  return warnings;
}

// Only a run that returned true is looked at. A baseImage that was not published converts to an
// empty Mat, so it gives the same warning as an empty one.
QStringList postRunWarnings(const RunRequest& /*request*/, const RunOutcome& outcome) {
  QStringList warnings;
  // A teach the plug-in's background step kept nothing of still teaches.
  if (outcome.result &&
      outcome.outputs.value(QStringLiteral("baseImage")).value<cv::Mat>().empty()) {
    warnings << QString::fromLatin1(kWithoutClassificationCost);
  }
  return warnings;
}

bool isModeMessage(const QString& text) {
  return text.startsWith(QLatin1String("outPut param flagCircle :"));
}

void printRunLog(const QString& name, const QString& level, const QString& text,
                 QSet<QString>* modesSaid) {
  const bool mode = isModeMessage(text);
  // The whole text is the key: after a message ending in "1", a second one ending in "1" is
  // dropped, while one ending in "2" is still printed once.
  if (mode && modesSaid->contains(text)) {
    return;
  }
  if (mode) {
    modesSaid->insert(text);
  }
  std::fprintf(stderr, "hubvalve-run: %s: plug-in %s: %s\n", name.toUtf8().constData(),
               mode ? "mode" : level.toUtf8().constData(), text.toUtf8().constData());
}

}  // namespace hubvalve
