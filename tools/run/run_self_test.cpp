/*
 * Puts a taught model through its self-test from files on disk and turns the outcome into JSON. A
 * run that has no folder yet is first written to a temporary one, then takes the same path as an
 * existing folder: load the model, make the camera image 8-bit gray, call selfTestModel. A folder
 * that cannot be written or loaded gives nothing and a cause in *error, while a model that fails
 * its checks still gives a value, with ok false and its reasons.
 */
#include "tools/run/run_self_test.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <string>

#include "finder/store/taught_model.h"
#include "tools/run/run_output.h"

namespace hubvalve {

QJsonObject selfTestJson(const ModelSelfTest& t) {
  QJsonArray reasons;
  for (const std::string& r : t.reasons) {
    reasons.append(QString::fromStdString(r));
  }
  QJsonObject record{{QStringLiteral("ok"), t.ok},
                     {QStringLiteral("reasons"), reasons},
                     {QStringLiteral("valveShown"), t.valveShown},
                     {QStringLiteral("worstErrorDeg"), t.worstErrorDeg},
                     {QStringLiteral("worstMargin"), t.worstMargin},
                     {QStringLiteral("minMargin"), t.floors.minMargin},
                     {QStringLiteral("worstScore"), t.worstScore},
                     {QStringLiteral("minScore"), t.floors.minScore},
                     {QStringLiteral("spokesSeen"), t.spokesSeen},
                     {QStringLiteral("scaledErrorDeg"), t.worstScaledErrorDeg},
                     {QStringLiteral("scaledMargin"), t.worstScaledMargin},
                     {QStringLiteral("ms"), t.elapsedMs}};
  // The key is left out, not set to null, when the test has no such point.
  if (t.teachValvePoint) {
    record.insert(QStringLiteral("teachValvePoint"),
                  QJsonArray{t.teachValvePoint->x, t.teachValvePoint->y});
  }
  return record;
}

std::optional<ModelSelfTest> selfTestModelFolder(const QString& folder, const cv::Mat& camera,
                                                 const cv::Mat& background, QString* error) {
  TaughtModel model;
  std::string why;
  if (!loadTaughtModel(folder.toStdString(), model, why)) {
    *error = QStringLiteral("the model does not load: %1").arg(QString::fromStdString(why));
    return std::nullopt;
  }
  const cv::Mat gray = workingGray8(camera);
  // A background of another size is the caller's to refuse; here it is left out.
  const cv::Mat station = background.size() == gray.size() ? background : cv::Mat();
  return selfTestModel(model, gray, station);
}

std::optional<ModelSelfTest> selfTestRunOutcome(const RunRequest& request,
                                                const RunOutcome& outcome, const cv::Mat& camera,
                                                const cv::Mat& background, QString* error) {
  // Must live until the self-test returns: its destructor removes the folder, on the early returns
  // too.
  QTemporaryDir scratch;
  if (!scratch.isValid()) {
    *error = QStringLiteral("no temporary folder for the self-test: %1").arg(scratch.errorString());
    return std::nullopt;
  }
  // What a model is read from: the numbers, the display image (its size) and the templates.
  OutputOptions options;
  // No background or report, which loading does not need. options.selfTest stays unset, so
  // writeRunFiles does not judge the model itself.
  options.groups = kOutputJson | kOutputImage | kOutputTemplates | kOutputModel;
  // A subfolder, because writeRunFiles builds its staging folder beside the target: that way it
  // too lies inside scratch.
  const QString folder = QDir(scratch.path()).filePath(QStringLiteral("model"));
  const QJsonObject written = writeRunFiles(request, outcome, {}, folder, options);
  if (written.contains(QStringLiteral("error"))) {
    *error = QStringLiteral("cannot write the model for the self-test: %1")
                 .arg(written.value(QStringLiteral("error")).toString());
    return std::nullopt;
  }
  return selfTestModelFolder(folder, camera, background, error);
}

}  // namespace hubvalve
