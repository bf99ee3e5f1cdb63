#include "tools/run/run_output.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointF>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "host/param_types.h"
#include "host/roi_data.h"
#include "tools/report/run_report.h"

namespace hubvalve {

QJsonObject numericOutputs(const QMap<QString, QVariant>& outputs) {
  QJsonObject numbers;
  const QPointF center = outputs.value(QStringLiteral("center")).toPointF();
  if (outputs.contains(QStringLiteral("center"))) {
    numbers.insert(QStringLiteral("center"), QJsonArray{center.x(), center.y()});
  }
  for (const char* key : {"valveDis", "valveWidth"}) {
    const QString k = QLatin1String(key);
    if (outputs.contains(k)) {
      const QVariant v = outputs.value(k);
      numbers.insert(k, v.userType() == QMetaType::Float ? jsonFloat(v.toFloat()) : v.toDouble());
    }
  }
  for (const char* key :
       {"valveOffset", "withinOffset", "barNum", "flagCircle", "backgroundThresh"}) {
    const QString k = QLatin1String(key);
    if (outputs.contains(k)) {
      numbers.insert(k, outputs.value(k).toInt());
    }
  }
  return numbers;
}

cv::Mat viewable8u(const cv::Mat& mat) {
  if (mat.depth() == CV_8U) {
    return mat;
  }
  double lo = 0.0;
  double hi = 0.0;
  // Over all channels at once: minMaxIdx needs one channel.
  cv::minMaxIdx(mat.reshape(1), &lo, &hi);
  cv::Mat view;
  const double scale = hi > lo ? 255.0 / (hi - lo) : 0.0;
  mat.convertTo(view, CV_8U, scale, -lo * scale);
  return view;
}

namespace {

// Collects the files written and the ones that failed.
struct FileLog {
  QString dir;
  QJsonArray written;
  QJsonArray failed;

  void note(const QString& file, bool ok) { (ok ? written : failed).append(file); }
  std::string path(const QString& file) const {
    return QDir(dir).filePath(file).toLocal8Bit().toStdString();
  }
};

// OpenCV throws on depths or channel counts a codec cannot take.
bool writeMat(const FileLog& files, const QString& file, const cv::Mat& mat) {
  try {
    return cv::imwrite(files.path(file), mat);
  } catch (const cv::Exception&) {
    return false;
  }
}

cv::Mat matOutput(const RunOutcome& outcome, const char* key) {
  return outcome.outputs.value(QLatin1String(key)).value<cv::Mat>();
}

void writeImages(const RunOutcome& outcome, FileLog* files) {
  const QImage display = outcome.outputs.value(QStringLiteral("image")).value<QImage>();
  if (!display.isNull()) {
    files->note(QStringLiteral("image.png"),
                display.save(QString::fromLocal8Bit(files->path("image.png").c_str()), "PNG"));
  }
  for (const char* key : {"valveTemplate", "barTemplate", "background"}) {
    const cv::Mat mat = matOutput(outcome, key);
    if (!mat.empty()) {
      const QString file = QLatin1String(key) + QStringLiteral(".png");
      files->note(file, writeMat(*files, file, viewable8u(mat)));
    }
  }
  for (const char* key : {"baseImage", "weightMat"}) {
    const cv::Mat mat = matOutput(outcome, key);
    if (!mat.empty()) {
      const QString tiff = QLatin1String(key) + QStringLiteral(".tiff");
      const QString png = QLatin1String(key) + QStringLiteral(".png");
      files->note(tiff, writeMat(*files, tiff, mat));
      files->note(png, writeMat(*files, png, viewable8u(mat)));
    }
  }
}

QJsonObject matrixShapes(const RunOutcome& outcome) {
  QJsonObject shapes;
  for (auto it = outcome.outputs.begin(); it != outcome.outputs.end(); ++it) {
    if (it.value().userType() != qMetaTypeId<cv::Mat>()) {
      continue;
    }
    const cv::Mat mat = it.value().value<cv::Mat>();
    shapes.insert(it.key(), QJsonObject{{QStringLiteral("rows"), mat.rows},
                                        {QStringLiteral("cols"), mat.cols},
                                        {QStringLiteral("type"),
                                         QString::fromStdString(cv::typeToString(mat.type()))}});
  }
  return shapes;
}

}  // namespace

cv::Mat workingGray(const cv::Mat& image) {
  cv::Mat gray;
  try {
    if (image.channels() == 1) {
      gray = image;
    } else if (image.channels() == 3) {
      cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    } else if (image.channels() == 4) {
      cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
    }
  } catch (const cv::Exception&) {
    gray.release();
  }
  return gray;
}

RunRecord runRecordOf(const RunRequest& request, const RunOutcome& outcome) {
  RunRecord record;
  record.imageName = runName(request);
  record.result = outcome.result;
  record.workingImage = workingGray(outcome.cameraImage);
  record.inputs = outcome.inputs;
  record.outputs = outcome.outputs;
  return record;
}

namespace {

QJsonArray logToJson(const QVector<LogEntry>& log) {
  QJsonArray list;
  for (const LogEntry& entry : log) {
    list.append(
        QJsonObject{{QStringLiteral("level"), entry.level}, {QStringLiteral("text"), entry.text}});
  }
  return list;
}

}  // namespace

QJsonObject writeRunFiles(const RunRequest& request, const RunOutcome& outcome, const QString& dir,
                          bool report) {
  FileLog files{dir, {}, {}};
  writeImages(outcome, &files);
  if (report) {
    const QString file = QStringLiteral("report.png");
    files.note(file, writeRunReport(runRecordOf(request, outcome),
                                    QString::fromLocal8Bit(files.path("report.png").c_str())));
  }
  QJsonObject result{{QStringLiteral("name"), runName(request)},
                     {QStringLiteral("image"), request.imagePath},
                     {QStringLiteral("result"), outcome.result},
                     {QStringLiteral("inputs"), requestToJson(request)},
                     {QStringLiteral("outputs"), numericOutputs(outcome.outputs)},
                     {QStringLiteral("matrices"), matrixShapes(outcome)},
                     {QStringLiteral("log"), logToJson(outcome.log)},
                     {QStringLiteral("outDir"), dir}};
  if (!outcome.error.isEmpty()) {
    result.insert(QStringLiteral("error"), outcome.error);
  }
  QFile json(QDir(dir).filePath(QStringLiteral("result.json")));
  const bool jsonOk = json.open(QIODevice::WriteOnly | QIODevice::Truncate);
  files.note(QStringLiteral("result.json"), jsonOk);
  result.insert(QStringLiteral("files"), files.written);
  if (!files.failed.isEmpty()) {
    result.insert(QStringLiteral("writeErrors"), files.failed);
  }
  if (jsonOk) {
    json.write(QJsonDocument(result).toJson(QJsonDocument::Indented));
  }
  return result;
}

QJsonObject schemaJson(const SubstituteParamRegistry& registry) {
  QJsonArray inputs;
  QJsonArray outputs;
  for (const DeclaredParam& p : registry.declared) {
    const bool known = p.typeId >= 0 && p.typeId < kParamTypeCount;
    const QJsonObject entry{
        {QStringLiteral("key"), p.name},
        {QStringLiteral("type"), known ? kParamTypeNames[p.typeId] : QStringLiteral("?")},
        {QStringLiteral("typeId"), p.typeId},
        {QStringLiteral("default"), QJsonValue::fromVariant(p.defaultValue)},
        {QStringLiteral("description"), p.description}};
    (p.isInput ? inputs : outputs).append(entry);
  }
  return QJsonObject{{QStringLiteral("inputs"), inputs}, {QStringLiteral("outputs"), outputs}};
}

}  // namespace hubvalve
