/*
 * Chooses a numbered file for a station background beside the application and stores the picture
 * there. freeBackgroundId only looks for an id, while stageStoredBackground calls it and then
 * writes the file if it is not there yet. A file with other pixels is passed over, not
 * overwritten, and equal pixels reuse their id.
 */
#include "tools/host/background_slot.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <vector>

#include "finder/store/image_codec.h"
#include "plugin/stored_background.h"
#include "tools/output/atomic_file.h"

namespace hubvalve {

namespace {

// Ids tried past the preferred one before giving up on a crowded folder.
constexpr int kBackgroundIdsTried = 1000;
// Larger ids are no station's: a file name that big proposes id 1.
constexpr int kLargestProposedId = 1000000;
// A stored file far larger than the background is not decoded just to compare.
constexpr qint64 kStoredPixelsPerPixel = 4;

// Size and type are compared first, since `a != b` throws on Mats that do not match. countNonZero
// takes one channel only, which the caller's type check ensures.
bool samePixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

}  // namespace

std::optional<int> freeBackgroundId(const QString& applicationDir, const cv::Mat& background,
                                    int preferredId, QString* error) {
  if (background.empty() || background.type() != CV_8UC1) {
    *error = QStringLiteral("the background is not an 8-bit gray image");
    return std::nullopt;
  }
  // A preferred id of 0 or less starts at 1, so ids 1 to 1000 are tried; 7 tries 7 to 1006.
  const int first = std::clamp(preferredId, 1, kLargestProposedId);
  for (int id = first; id < first + kBackgroundIdsTried; ++id) {
    const QString path = storedBackgroundPath(applicationDir, id);
    if (!QFileInfo::exists(path) ||
        samePixels(readStoredBackground(
                       path, kStoredPixelsPerPixel * static_cast<qint64>(background.total())),
                   background)) {
      return id;
    }
    // another station's background: keep it
  }
  *error = QStringLiteral("no free background id in %1/backGround").arg(applicationDir);
  return std::nullopt;
}

std::optional<int> stageStoredBackground(const QString& applicationDir, const cv::Mat& background,
                                         int preferredId, QString* error) {
  const std::optional<int> id = freeBackgroundId(applicationDir, background, preferredId, error);
  if (!id) {
    return std::nullopt;
  }
  const QString path = storedBackgroundPath(applicationDir, *id);
  // An existing file can only be one whose pixels matched in freeBackgroundId, so nothing has to
  // be written.
  if (QFileInfo::exists(path)) {
    return id;  // already these pixels
  }
  // mkpath also succeeds when the folder is already there.
  if (!QDir(applicationDir).mkpath(QStringLiteral("backGround"))) {
    *error = QStringLiteral("cannot create %1/backGround").arg(applicationDir);
    return std::nullopt;
  }
  std::vector<uchar> bytes;
  if (!encodeImageBytes(".bmp", background, bytes, {})) {
    *error = QStringLiteral("cannot encode the background as BMP");
    return std::nullopt;
  }
  const QByteArray data(reinterpret_cast<const char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
  if (!writeFileAtomically(path, data, error)) {
    return std::nullopt;
  }
  return id;
}

int backgroundIdOfName(const QString& path) {
  const QFileInfo info(path);
  bool ok = false;
  // "12.bmp" gives 12. "12.old.bmp" keeps "12.old" as its base name, which is no number, and gives
  // 1, as do "0.bmp" and "7.png".
  const int id = info.completeBaseName().toInt(&ok);
  return ok && id > 0 && id <= kLargestProposedId &&
                 info.suffix().compare(QLatin1String("bmp"), Qt::CaseInsensitive) == 0
             ? id
             : 1;
}

}  // namespace hubvalve
