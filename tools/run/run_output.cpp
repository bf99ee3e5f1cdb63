/*
 * Writes one run's results as a folder of images, a report and result.json, and returns the same
 * facts as a JSON object. writeRunFiles builds everything in a staging folder and commits it at
 * the end, so a failure on the way returns before the commit. The order matters: images first,
 * then the optional views and self-test callbacks, which work on the staged files, then the
 * report, which shows the self-test, and result.json last, because it lists the others. The
 * remaining functions prepare matrices for viewing, parse the list of output groups and describe
 * the plug-in's parameters as JSON.
 */
#include "tools/run/run_output.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointF>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <iterator>

#include "finder/recognise/floors_store.h"
#include "host/param_types.h"
#include "host/roi_data.h"
#include "tools/output/atomic_file.h"
#include "tools/output/image_conversion.h"
#include "tools/report/run_report.h"

namespace hubvalve {

// Absent outputs are skipped, so a missing key in the JSON means the plug-in did not set it, which
// a 0 would hide.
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
      // A value held as a float goes through jsonFloat, since widening it directly would print
      // digits the float never carried.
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

// An 8-bit matrix is returned as it is and shares its pixels with the argument, so the result must
// not be drawn on. Other depths are stretched into a new matrix.
cv::Mat viewable8u(const cv::Mat& mat) {
  if (mat.depth() == CV_8U) {
    return mat;
  }
  double lo = 0.0;
  double hi = 0.0;
  // Over all channels at once: minMaxIdx needs one channel.
  cv::minMaxIdx(mat.reshape(1), &lo, &hi);
  cv::Mat view;
  // Maps lo to 0 and hi to 255. With lo = -2 and hi = 3 the scale is 51 and the shift 102, so -2
  // becomes 0, 0 becomes 102 and 3 becomes 255. A constant matrix gets scale 0, which avoids a
  // division by zero and gives all black.
  const double scale = hi > lo ? 255.0 / (hi - lo) : 0.0;
  mat.convertTo(view, CV_8U, scale, -lo * scale);
  return view;
}

namespace {

// Every name a run folder can hold: a folder with anything else is not replaced.
// The finder's stored floors (and a temporary of theirs) are the run's too: a
// new teach makes them stale.
const QStringList kRunFiles = {
    "result.json",         "image.png",
    "valveTemplate.png",   "barTemplate.png",
    "background.png",      "baseImage.*",
    "weightMat.*",         "report.png",
    kStoredFloorsFileName, QStringLiteral("%1.*.tmp").arg(kStoredFloorsFileName)};

// The files written into the staging folder and the ones that failed.
struct FileLog {
  QString dir;
  int pngLevel = 1;
  QJsonArray written;
  // Holds error texts, not file names; they end up in "writeErrors" and in the run's error.
  QStringList failed;

  QString path(const QString& file) const { return QDir(dir).filePath(file); }
  // A failed write is noted and the caller goes on, so one bad file does not keep the others from
  // being written. The compression level is passed for PNG alone, as the TIFF files have no use
  // for it.
  void write(const QString& file, const cv::Mat& image) {
    std::vector<int> params;
    if (file.endsWith(QLatin1String(".png"))) {
      params = {cv::IMWRITE_PNG_COMPRESSION, pngLevel};
    }
    QString error;
    if (writeImageAtomically(path(file), image, params, &error)) {
      written.append(file);
    } else {
      failed << error;
    }
  }
};

// A missing key, or a value that does not convert to a matrix, gives an empty cv::Mat, which
// writeImages takes as nothing to write.
cv::Mat matOutput(const RunOutcome& outcome, const char* key) {
  return outcome.outputs.value(QLatin1String(key)).value<cv::Mat>();
}

void writeImages(const RunOutcome& outcome, unsigned groups, FileLog* files) {
  const cv::Mat display =
      bgrOfImage(outcome.outputs.value(QStringLiteral("image")).value<QImage>());
  if ((groups & kOutputImage) && !display.empty()) {
    files->write(QStringLiteral("image.png"), display);
  }
  const struct {
    const char* key;
    unsigned group;
  } eightBit[] = {{"valveTemplate", kOutputTemplates},
                  {"barTemplate", kOutputTemplates},
                  {"background", kOutputBackground}};
  for (const auto& entry : eightBit) {
    const cv::Mat mat = matOutput(outcome, entry.key);
    if ((groups & entry.group) && !mat.empty()) {
      files->write(QLatin1String(entry.key) + QStringLiteral(".png"), viewable8u(mat));
    }
  }
  for (const char* key : {"baseImage", "weightMat"}) {
    const cv::Mat mat = matOutput(outcome, key);
    if ((groups & kOutputModel) && !mat.empty()) {
      // The TIFF keeps the matrix's own values for reading back; the PNG beside it is stretched to
      // 8 bits and serves for viewing.
      files->write(QLatin1String(key) + QStringLiteral(".tiff"), mat);
      files->write(QLatin1String(key) + QStringLiteral(".png"), viewable8u(mat));
    }
  }
}

// Covers the matrix outputs whatever groups were asked for, so result.json tells their sizes even
// when no image is written.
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

// Keeps the image's depth, and a one-channel image comes back sharing its pixels. The result is
// empty for other channel counts, such as 2, and for depths cvtColor refuses, such as 64-bit
// colour, so callers must test for empty.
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

cv::Mat workingGray8(const cv::Mat& image) {
  cv::Mat gray = workingGray(image);
  if (gray.empty() || gray.depth() == CV_8U) {
    return gray;
  }
  // Deeper gray images are brought to 8 bits by way of viewableBgr, and the colour result is then
  // reduced to one channel again.
  const cv::Mat bgr = viewableBgr(gray);
  if (bgr.empty()) {
    return {};
  }
  cv::Mat out;
  cv::cvtColor(bgr, out, cv::COLOR_BGR2GRAY);
  return out;
}

// Gathers what the report needs. The self-test field is left for writeRunFiles to fill, as the
// test can run only once the files are staged.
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

// The returned object is complete even when nothing could be written: "files" is then empty and
// "error" gives the reason.
QJsonObject writeRunFiles(const RunRequest& request, const RunOutcome& outcome,
                          const QStringList& warnings, const QString& dir,
                          const OutputOptions& options) {
  QJsonObject result{{QStringLiteral("name"), runName(request)},
                     {QStringLiteral("image"), request.imagePath},
                     {QStringLiteral("result"), outcome.result},
                     {QStringLiteral("inputs"), requestToJson(request)},
                     {QStringLiteral("outputs"), numericOutputs(outcome.outputs)},
                     {QStringLiteral("matrices"), matrixShapes(outcome)},
                     {QStringLiteral("log"), logToJson(outcome.log)},
                     {QStringLiteral("outDir"), dir}};
  if (!warnings.isEmpty()) {
    result.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
  }
  // An error from the run itself does not stop the writing: the folder is still made, and finish
  // marks the result as false.
  QString failure = outcome.error;
  // Works on the shared `result`, so a later call replaces "files" and picks up keys and failures
  // added since. It can therefore be called for the draft and again at the end.
  const auto finish = [&](const QJsonArray& files) {
    result.insert(QStringLiteral("files"), files);
    if (!failure.isEmpty()) {
      result.insert(QStringLiteral("result"), false);
      result.insert(QStringLiteral("error"), failure);
    }
    return result;
  };
  StagedFolder folder;
  QString error;
  if (!folder.begin(dir, options.existing, kRunFiles, &error)) {
    failure = QStringLiteral("output folder not written: %1").arg(error);
    return finish({});
  }
  FileLog files{folder.stagingPath(), options.pngLevel, {}, {}};
  writeImages(outcome, options.groups, &files);
  RunRecord record = runRecordOf(request, outcome);
  // Both callbacks are skipped after a failed run or a failed image write, since the staged model
  // may then be incomplete. The views run first, so whatever they put in the folder is there when
  // the self-test reads it.
  if (options.views && outcome.result && failure.isEmpty() && files.failed.isEmpty()) {
    result.insert(QStringLiteral("views"), options.views(folder.stagingPath()));
  }
  if (options.selfTest && outcome.result && failure.isEmpty() && files.failed.isEmpty()) {
    // The model is read back as the finder reads it, so result.json must stand first.
    const QByteArray draft =
        QJsonDocument(finish(files.written + QJsonValue(QStringLiteral("result.json"))))
            .toJson(QJsonDocument::Indented);
    if (writeFileAtomically(files.path(QStringLiteral("result.json")), draft, &error)) {
      record.selfTest = options.selfTest(folder.stagingPath());
    } else {
      record.selfTest =
          QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
    }
    result.insert(QStringLiteral("selfTest"), record.selfTest);
    // Without the json group the draft must go again, or the commit would carry along a file
    // nobody asked for.
    if (!(options.groups & kOutputJson)) {
      QFile::remove(files.path(QStringLiteral("result.json")));  // written for the test only
    }
  }
  // Comes after the self-test because the record now carries its result.
  if (options.groups & kOutputReport) {
    const QString file = QStringLiteral("report.png");
    if (writeRunReport(record, files.path(file), &error)) {
      files.written.append(file);
    } else {
      files.failed << error;
    }
  }
  // Write errors turn the result to false but do not prevent the commit, so the files that did
  // succeed are kept. An error from the run takes precedence over them as the main message.
  if (!files.failed.isEmpty()) {
    result.insert(QStringLiteral("writeErrors"), QJsonArray::fromStringList(files.failed));
    if (failure.isEmpty()) {
      failure = QStringLiteral("cannot write %1").arg(files.failed.join(QStringLiteral("; ")));
    }
  }
  QJsonArray listed = files.written;
  if (options.groups & kOutputJson) {
    listed.append(QStringLiteral("result.json"));
    const QByteArray json = QJsonDocument(finish(listed)).toJson(QJsonDocument::Indented);
    // Replaces any draft with the final text, which now holds the self-test, the write errors and
    // the full file list. If this fails, the commit below is not reached.
    if (!writeFileAtomically(files.path(QStringLiteral("result.json")), json, &error)) {
      failure = QStringLiteral("cannot write %1; %2 kept as it was").arg(error, dir);
      return finish({});
    }
  }
  // An empty selfTest means no test was run, and that does not block the commit. An answer without
  // a true "ok" counts as NG. This case sets no failure, so "result" is not changed by it, and
  // "notWritten" explains the empty file list.
  if (!record.selfTest.isEmpty() && !record.selfTest.value(QStringLiteral("ok")).toBool() &&
      !options.keepNg) {
    folder.discard();
    result.insert(
        QStringLiteral("notWritten"),
        QStringLiteral("self-test NG: the model is not put in %1 (--keep-ng writes it)").arg(dir));
    return finish({});
  }
  if (!folder.commit(&error)) {
    failure = error;
    return finish({});
  }
  // The list is returned only after a successful commit, so the files it names are in the output
  // folder and no longer just staged.
  return finish(listed);
}

namespace {

// Used for both parsing and the help text, so a name added here is accepted and listed without
// further changes.
const struct {
  const char* name;
  unsigned group;
} kOutputGroups[] = {
    {"json", kOutputJson},   {"image", kOutputImage},           {"templates", kOutputTemplates},
    {"model", kOutputModel}, {"background", kOutputBackground}, {"report", kOutputReport},
};

}  // namespace

// Each name adds its bit: "json,report" gives kOutputJson | kOutputReport. Spaces around a name
// are trimmed and empty items skipped, so "json,,report" means the same. After a false return
// *groups is not to be used, as it may hold the names read before the bad one.
bool parseOutputList(const QString& text, unsigned* groups, QString* error) {
  *groups = 0;
  for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    const auto known =
        std::find_if(std::begin(kOutputGroups), std::end(kOutputGroups),
                     [&](const auto& g) { return item.trimmed() == QLatin1String(g.name); });
    if (known == std::end(kOutputGroups)) {
      *error = QStringLiteral("bad value for --outputs: \"%1\" (want some of %2)")
                   .arg(item, outputGroupNames());
      return false;
    }
    *groups |= known->group;
  }
  // Reached with nothing set when the text is empty or holds just commas.
  if (*groups == 0) {
    *error = QStringLiteral("--outputs names nothing (want some of %1)").arg(outputGroupNames());
    return false;
  }
  return true;
}

QString outputGroupNames() {
  QStringList names;
  for (const auto& g : kOutputGroups) {
    names << QLatin1String(g.name);
  }
  return names.join(QLatin1Char(','));
}

QJsonObject schemaJson(const SubstituteParamRegistry& registry) {
  QJsonArray inputs;
  QJsonArray outputs;
  for (const DeclaredParam& p : registry.declared) {
    // Guards the lookup in kParamTypeNames: a type id outside the table is shown as "?" and still
    // appears as a number in "typeId".
    const bool known = p.typeId >= 0 && p.typeId < kParamTypeCount;
    QJsonObject entry{
        {QStringLiteral("key"), p.name},
        {QStringLiteral("type"), known ? kParamTypeNames[p.typeId] : QStringLiteral("?")},
        {QStringLiteral("typeId"), p.typeId},
        {QStringLiteral("default"), QJsonValue::fromVariant(p.defaultValue)},
        {QStringLiteral("description"), p.description}};
    for (const RunInput& input : runInputs()) {
      // The isInput test matters because names such as barNum occur as an input and as an output;
      // without it the output's entry would be given a flag as well.
      if (p.isInput && input.key && p.name == QLatin1String(input.key)) {
        entry.insert(QStringLiteral("flag"), QStringLiteral("--") + QLatin1String(input.flag));
        entry.insert(QStringLiteral("jsonKey"), QLatin1String(input.jsonKey));
        entry.insert(QStringLiteral("meaning"), QLatin1String(input.meaning));
      }
    }
    (p.isInput ? inputs : outputs).append(entry);
  }
  return QJsonObject{{QStringLiteral("inputs"), inputs}, {QStringLiteral("outputs"), outputs}};
}

}  // namespace hubvalve
