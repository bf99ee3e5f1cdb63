// Everything one run published, written to disk and summed up as JSON.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <opencv2/core.hpp>

#include <functional>

#include "tools/host/plugin_host.h"
#include "tools/host/substitute_host.h"
#include "tools/output/run_folder.h"
#include "tools/report/run_report.h"
#include "tools/run/run_inputs.h"

namespace hubvalve {

// The groups of files a run can write (--outputs).
enum OutputGroup : unsigned {
  kOutputJson = 1u << 0,        // result.json
  kOutputImage = 1u << 1,       // image.png, the plug-in's display image
  kOutputTemplates = 1u << 2,   // valveTemplate.png, barTemplate.png
  kOutputModel = 1u << 3,       // baseImage and weightMat, .tiff and .png
  kOutputBackground = 1u << 4,  // background.png
  kOutputReport = 1u << 5,      // report.png
};
constexpr unsigned kDefaultOutputs =
    kOutputJson | kOutputImage | kOutputTemplates | kOutputModel | kOutputBackground;

// "json,templates,report": names of the groups above; false with the unknown name.
bool parseOutputList(const QString& text, unsigned* groups, QString* error);
// The names, comma-separated, for --help.
QString outputGroupNames();

struct OutputOptions {
  unsigned groups = kDefaultOutputs;
  int pngLevel = 1;  // zlib level 0..9: 1 is several times faster than the default 6
  StagedFolder::Existing existing = StagedFolder::Existing::kReplace;
  // Judges the model of a true run once its files stand in the staging
  // folder, before the folder takes its place: the object becomes
  // result.json's "selfTest" and the report's verdict. Not set: no self-test.
  std::function<QJsonObject(const QString& stagedFolder)> selfTest;
  // Stores a true run's further views (RunRequest::views) in the staging
  // folder before the self-test: what each became, for result.json's "views".
  std::function<QJsonArray(const QString& stagedFolder)> views;
  // A verdict with "ok" false keeps the folder out of its place (a library
  // then never holds a model its own self-test refused) unless this is set.
  bool keepNg = false;
};

// The outputs that are numbers (points as [x, y]), by key, in publishing-table order.
QJsonObject numericOutputs(const QMap<QString, QVariant>& outputs);

// A matrix made viewable: 8-bit as it is, any other depth scaled from its
// min..max onto 0..255 (a constant matrix becomes 0). Channels are kept.
cv::Mat viewable8u(const cv::Mat& mat);

// The gray working image as the plug-in makes it from a camera image of 1, 3
// or 4 channels (depth kept); empty for what that conversion cannot take.
cv::Mat workingGray(const cv::Mat& image);

// The working image as 8-bit gray: other depths stretched as the report shows
// them; empty for what workingGray cannot take.
cv::Mat workingGray8(const cv::Mat& image);

// A run as the report draws it; its working image is the camera image made
// gray as the plug-in makes it (empty for what that conversion cannot take).
RunRecord runRecordOf(const RunRequest& request, const RunOutcome& outcome);

// Writes the run's folder `dir` as a whole (built beside it, then swapped in;
// see StagedFolder): of the chosen groups, image.png, valveTemplate.png,
// barTemplate.png, baseImage/weightMat as .tiff (depth kept) and .png
// (viewable), background.png, each only when published and not empty,
// report.png, and result.json last. With a selfTest, the model is judged
// before the report is drawn, and an NG model is not put in place unless
// keepNg: "files" is then empty and "notWritten" says why. Returns the result object (also written
// as result.json). A file that cannot be written turns "result" false, names
// its cause under "error" and "writeErrors", and leaves no part behind; when
// result.json itself or the swap fails, `dir` keeps what it held before.
QJsonObject writeRunFiles(const RunRequest& request, const RunOutcome& outcome,
                          const QStringList& warnings, const QString& dir,
                          const OutputOptions& options);

// The declared parameters: {"inputs": [...], "outputs": [...]}, each entry
// {key, type, typeId, default, description} with the type's host name; inputs
// the command line knows also carry {flag, jsonKey, meaning}.
QJsonObject schemaJson(const SubstituteParamRegistry& registry);

}  // namespace hubvalve
