#include "finder/store/model_fingerprint.h"

#include <QCryptographicHash>

#include <cstdint>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace hubvalve {

namespace {

void appendNumber(QByteArray& out, int64_t v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Size, times and file number of what a path leads to (a link's target, not the
// link); of a folder only its kind and number, since every entry added beside
// the model's files moves its times.
void appendTargetStat(QByteArray& out, const std::filesystem::path& path) {
#ifndef _WIN32
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    appendNumber(out, -1);
    return;
  }
  appendNumber(out, static_cast<int64_t>(st.st_mode));
  if (S_ISDIR(st.st_mode)) {
    appendNumber(out, static_cast<int64_t>(st.st_dev));
    appendNumber(out, static_cast<int64_t>(st.st_ino));
    return;
  }
  appendNumber(out, static_cast<int64_t>(st.st_size));
  appendNumber(out, static_cast<int64_t>(st.st_dev));
  appendNumber(out, static_cast<int64_t>(st.st_ino));
  appendNumber(out, static_cast<int64_t>(st.st_mtim.tv_sec));
  appendNumber(out, static_cast<int64_t>(st.st_mtim.tv_nsec));
  appendNumber(out, static_cast<int64_t>(st.st_ctim.tv_sec));
  appendNumber(out, static_cast<int64_t>(st.st_ctim.tv_nsec));
#else
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  appendNumber(out, ec ? -1 : static_cast<int64_t>(status.type()));
  if (std::filesystem::is_directory(status)) {
    return;
  }
  const auto size = std::filesystem::is_regular_file(status) ? std::filesystem::file_size(path, ec)
                                                             : std::uintmax_t(0);
  appendNumber(out, ec ? -1 : static_cast<int64_t>(size));
  const auto written = std::filesystem::last_write_time(path, ec);
  appendNumber(out, ec ? -1 : static_cast<int64_t>(written.time_since_epoch().count()));
#endif
}

void addNumbers(QCryptographicHash& hash, std::initializer_list<double> values) {
  for (const double v : values) {
    hash.addData(reinterpret_cast<const char*>(&v), sizeof v);
  }
}

// Type, size and every pixel, row by row (a view need not be continuous).
void addMat(QCryptographicHash& hash, const cv::Mat& m) {
  addNumbers(hash, {static_cast<double>(m.type()), static_cast<double>(m.rows),
                    static_cast<double>(m.cols)});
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
  appendTargetStat(out, root);
  for (const char* name : kModelFileNames) {
    appendTargetStat(out, root / name);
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
