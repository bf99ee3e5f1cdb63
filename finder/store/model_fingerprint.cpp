/*
 * Joins stat records of a model's files into one byte string, without opening them, and separately
 * hashes the values of a loaded model into a hex key. Both results depend on the fixed order in
 * which entries go in, so adding, dropping or moving one here changes the result even for an
 * unchanged model. The file fingerprint is the raw records, to be compared for equality.
 */
#include "finder/store/model_fingerprint.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "finder/store/stat_record.h"

namespace hubvalve {

namespace {

void addNumbers(QCryptographicHash& hash, std::initializer_list<double> values) {
  for (const double v : values) {
    // Hashes the exact bits of each value, so 0.0 and -0.0 count as different.
    hash.addData(reinterpret_cast<const char*>(&v), sizeof v);
  }
}

// Type, size and every pixel, row by row (a view need not be continuous).
void addMat(QCryptographicHash& hash, const cv::Mat& m) {
  // The shape goes in before the pixels, so a 2x3 and a 3x2 matrix with the same bytes differ, and
  // an empty matrix still adds its three numbers.
  addNumbers(hash, {static_cast<double>(m.type()), static_cast<double>(m.rows),
                    static_cast<double>(m.cols)});
  // Pixel bytes alone, without any padding between rows: 100 columns of one-channel floats give
  // 400.
  const int rowBytes = static_cast<int>(m.cols * m.elemSize());
  for (int y = 0; y < m.rows; ++y) {
    hash.addData(reinterpret_cast<const char*>(m.ptr(y)), rowBytes);
  }
}

}  // namespace

QByteArray modelFilesFingerprint(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path root = fs::u8path(folder);
  QByteArray out;
  // Of the folder only what stays while entries come and go beside the model's files.
  appendStat(out, root, true, StatParts::kIdentity);
  for (const char* name : kModelFileNames) {
    appendStat(out, root / name, true, StatParts::kAll);
  }
  // The further views: the folder (a view added or removed) and each view's files
  // (one rewritten in place), in name order, no more than a model reads.
  const fs::path views = root / kViewsFolder;
  appendStat(out, views, true, StatParts::kAll);
  std::error_code ec;
  if (fs::is_directory(views, ec)) {
    std::vector<fs::path> files;
    // These error_code forms report a failure through ec instead of throwing; the loop then ends
    // with the files gathered so far.
    for (fs::directory_iterator it(views, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path ext = it->path().extension();
      if ((ext == ".json" || ext == ".png") && files.size() < 4 * kMaxTaughtViews) {
        files.push_back(it->path());
      }
    }
    // Directory order is unspecified, so without the sort the same files could give different
    // bytes from one call to the next.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      appendStat(out, f, true, StatParts::kAll);
    }
  }
  return out;
}

QByteArray modelContentKey(const TaughtModel& m) {
  QCryptographicHash hash(QCryptographicHash::Sha1);
  addNumbers(hash, {static_cast<double>(m.imageSize.width),
                    static_cast<double>(m.imageSize.height),
                    m.teachCentre.x,
                    m.teachCentre.y,
                    m.valveCentre.x,
                    m.valveCentre.y,
                    m.valveRadius,
                    m.spokeCentre.x,
                    m.spokeCentre.y,
                    m.spokeRadius,
                    static_cast<double>(m.barNum),
                    static_cast<double>(m.valveOffset),
                    static_cast<double>(m.withinOffset),
                    m.valveDis,
                    m.valveWidth,
                    static_cast<double>(m.backgroundId),
                    static_cast<double>(m.backgroundThresh),
                    static_cast<double>(m.angleNum),
                    static_cast<double>(m.stripInnerRadius),
                    static_cast<double>(m.stripOuterRadius),
                    static_cast<double>(m.templateTopRow),
                    static_cast<double>(m.valveTemplateX),
                    static_cast<double>(m.barTemplateX),
                    m.spokeColumn});
  for (const cv::Mat* mat : {&m.valveTemplate, &m.barTemplate, &m.baseImage, &m.weightMat}) {
    addMat(hash, *mat);
  }
  return hash.result().toHex();
}

}  // namespace hubvalve
