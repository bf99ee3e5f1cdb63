/*
 * Reads and writes taught views as pairs of files in a model's views folder, a PNG image and a
 * JSON record with the hub centre and valve angle. Reading starts from the JSON files: the stem is
 * checked, then the numbers, then the image of the same stem, and a view that fails adds a line to
 * the caller's list while the loop goes on. Writing checks the view, encodes the image in memory,
 * then saves the image before the record.
 */
#include "finder/store/taught_view.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>
#include <exception>

#include "finder/store/bounded_file.h"
#include "finder/store/image_codec.h"
#include "finder/store/image_header.h"

namespace hubvalve {
namespace {

constexpr int64_t kMaxViewJsonBytes = 64 << 10;
constexpr int64_t kMaxViewImageBytes = 64 << 20;
// A view as large as the largest teach image the finder decodes (a 16 MP camera).
constexpr int64_t kMaxViewPixels = 16'000'000;

// The first character cannot be a dot and slashes match nowhere, so a stem such as ".." cannot
// lead out of views/. One character plus up to 127 more gives the 128 that plainViewName cuts to.
bool plainStem(const QString& name) {
  static const QRegularExpression stem(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,127}$"));
  return stem.match(name).hasMatch();
}

// The view's numbers, or the cause they cannot be used.
bool readViewJson(const QString& file, cv::Size imageSize, TaughtView& view, std::string& why) {
  const std::optional<QByteArray> bytes = readRegularFile(file, kMaxViewJsonBytes, why);
  if (!bytes) {
    return false;
  }
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &error);
  // A parse failure gives a null document, which is no object either, so this one test covers
  // both.
  if (!doc.isObject()) {
    why = "not a JSON object";
    return false;
  }
  const QJsonArray centre = doc.object().value(QStringLiteral("centre")).toArray();
  const QJsonValue angle = doc.object().value(QStringLiteral("valveAngle"));
  if (centre.size() != 2 || !centre.at(0).isDouble() || !centre.at(1).isDouble()) {
    why = "centre is not two numbers";
    return false;
  }
  if (!angle.isDouble() || !std::isfinite(angle.toDouble())) {
    why = "valveAngle is not a number";
    return false;
  }
  view.centre = {centre.at(0).toDouble(), centre.at(1).toDouble()};
  // Written as what must hold and then negated, so a NaN would fail too. A 640 pixel wide image
  // takes x from 0 to 639.
  if (!(view.centre.x >= 0 && view.centre.y >= 0 && view.centre.x <= imageSize.width - 1 &&
        view.centre.y <= imageSize.height - 1)) {
    why = "centre lies off the image";
    return false;
  }
  // fmod keeps the sign of its input: 725 gives 5, while -30 stays -30 and becomes 330 below.
  view.valveAngleDeg = std::fmod(angle.toDouble(), 360.0);
  if (view.valveAngleDeg < 0) {
    view.valveAngleDeg += 360.0;
  }
  return true;
}

// Header and size are tested first, so an image of the wrong size is refused before it is decoded.
bool readViewImage(const QString& file, cv::Size imageSize, cv::Mat& out, std::string& why) {
  const std::optional<QByteArray> bytes = readRegularFile(file, kMaxViewImageBytes, why);
  if (!bytes) {
    return false;
  }
  ImageHeader header;
  if (!readPngHeader(*bytes, kMaxViewPixels, header, why)) {
    return false;
  }
  if (header.size != imageSize) {
    why = "not a " + std::to_string(imageSize.width) + "x" + std::to_string(imageSize.height) +
          " image";
    return false;
  }
  const QString damage = pngDamage(*bytes, kMaxViewPixels);
  if (!damage.isEmpty()) {
    why = damage.toStdString();
    return false;
  }
  try {
    out = decodeImageBytes(reinterpret_cast<const unsigned char*>(bytes->constData()),
                           static_cast<size_t>(bytes->size()), cv::IMREAD_GRAYSCALE);
  } catch (const cv::Exception&) {
    // An exception leaves the same empty image as a failed decode, and the check below reports
    // both alike.
    out.release();
  }
  if (out.empty() || out.type() != CV_8UC1 || out.size() != imageSize) {
    why = "cannot be decoded";
    return false;
  }
  return true;
}

bool writeWhole(const QString& path, const QByteArray& bytes) {
  // QSaveFile writes to a temporary file and gives it the real name on commit. After a short write
  // commit is not reached, and a file already at this path stays as it was.
  QSaveFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

}  // namespace

std::vector<TaughtView> readTaughtViews(const QString& modelFolder, cv::Size imageSize,
                                        std::vector<std::string>& skipped) {
  std::vector<TaughtView> views;
  try {
    const QDir dir(QDir(modelFolder).filePath(QLatin1String(kViewsFolder)));
    if (!dir.exists() || imageSize.width <= 0 || imageSize.height <= 0) {
      return views;
    }
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& json : files) {
      const QString stem = json.left(json.size() - 5);
      const std::string shown = std::string(kViewsFolder) + "/" + json.toStdString();
      if (!plainStem(stem)) {
        skipped.push_back(shown + ": not a plain file name");
        continue;
      }
      // Only views read in full count here, so a broken one does not use up a place. Names past
      // the limit are reported without being opened.
      if (static_cast<int>(views.size()) == kMaxTaughtViews) {
        skipped.push_back(shown + ": more than " + std::to_string(kMaxTaughtViews) + " views");
        continue;
      }
      TaughtView view;
      view.name = stem.toStdString();
      std::string why;
      if (!readViewJson(dir.filePath(json), imageSize, view, why)) {
        skipped.push_back(shown + ": " + why);
      } else if (!readViewImage(dir.filePath(stem + QStringLiteral(".png")), imageSize, view.image,
                                why)) {
        skipped.push_back(std::string(kViewsFolder) + "/" + view.name + ".png: " + why);
      } else {
        views.push_back(std::move(view));
      }
    }
  } catch (const std::exception&) {
    // An exception also drops the views read so far; lines already in skipped stay.
    skipped.push_back(std::string(kViewsFolder) + ": cannot be read");
    views.clear();
  }
  return views;
}

// Works byte by byte, so a two-byte UTF-8 letter becomes "--". The name ".a b" turns into ".a-b"
// and then "v.a-b".
std::string plainViewName(const std::string& raw) {
  std::string name = raw.substr(0, 128);
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    c = plain ? c : '-';
  }
  if (name.empty() || name[0] == '.') {
    name.insert(name.begin(), 'v');
  }
  // The prefix can make a 128 character name 129 long, hence the second cut.
  return name.substr(0, 128);
}

bool writeTaughtView(const QString& modelFolder, const TaughtView& view, std::string& why) {
  const QString stem = QString::fromStdString(view.name);
  if (!plainStem(stem)) {
    why = "a view's name must be a plain file name: " + view.name;
    return false;
  }
  // The empty test is needed beside the type test, because a default cv::Mat also has type
  // CV_8UC1.
  if (view.image.empty() || view.image.type() != CV_8UC1 || !std::isfinite(view.centre.x) ||
      !std::isfinite(view.centre.y) || !std::isfinite(view.valveAngleDeg)) {
    why = "a view needs an 8-bit gray image, a centre and a valve angle";
    return false;
  }
  const QDir model(modelFolder);
  if (!model.exists() || !model.mkpath(QLatin1String(kViewsFolder))) {
    why = "cannot make " + model.filePath(QLatin1String(kViewsFolder)).toStdString();
    return false;
  }
  const QDir dir(model.filePath(QLatin1String(kViewsFolder)));
  std::vector<unsigned char> png;
  try {
    // Encoding comes before either file is written, so a failure here leaves an existing view of
    // this name as it was.
    if (!encodeImageBytes(".png", view.image, png, {})) {
      why = "the image cannot be encoded as PNG";
      return false;
    }
  } catch (const cv::Exception&) {
    why = "the image cannot be encoded as PNG";
    return false;
  }
  // Same folding as in readViewJson: -90 is stored as 270.
  double angle = std::fmod(view.valveAngleDeg, 360.0);
  angle += angle < 0 ? 360.0 : 0.0;
  const QJsonObject record{{QStringLiteral("centre"), QJsonArray{view.centre.x, view.centre.y}},
                           {QStringLiteral("valveAngle"), angle}};
  // The image first: a view is read only once its numbers are there.
  const QString imagePath = dir.filePath(stem + QStringLiteral(".png"));
  const QString jsonPath = dir.filePath(stem + QStringLiteral(".json"));
  if (!writeWhole(imagePath, QByteArray(reinterpret_cast<const char*>(png.data()),
                                        static_cast<int>(png.size())))) {
    why = "cannot write " + imagePath.toStdString();
    return false;
  }
  if (!writeWhole(jsonPath, QJsonDocument(record).toJson(QJsonDocument::Compact))) {
    why = "cannot write " + jsonPath.toStdString();
    return false;
  }
  return true;
}

}  // namespace hubvalve
