// The plug-in's inputs as the command-line host knows them: one table that the
// flags, the job reader, result.json, --help and --schema all read.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QPointF>
#include <QString>
#include <QVector>
#include <opencv2/core.hpp>

#include <optional>

#include "plugin/declared_inputs.h"
#include "tools/host/substitute_host.h"

namespace hubvalve {

// One circle shape in image pixels: centre (x, y) and radius r.
using CircleArg = RoiCircle;

// The plug-in's declared default of an integer input (0 when it has none).
constexpr int declaredDefault(const char* key) {
  for (const DeclaredInput& in : kDeclaredInputs) {
    const char* a = in.key;
    const char* b = key;
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    if (*a == *b) {
      return in.defaultValue.value_or(0);
    }
  }
  return 0;
}

// A further view of the type a job entry teaches (finder/store/taught_view.h):
// a camera image of it a person checked, with its hub centre and valve angle.
struct ViewRequest {
  QString imagePath;
  QPointF centre;
  double valveAngleDeg = 0;
};

// The inputs of one run before its image is read. Unset center means the
// "center" input is not passed at all (the plug-in then reads (0, 0)).
struct RunRequest {
  QString imagePath;  // "-" reads the image from stdin
  QString name;       // image record name and output folder; see runName()
  std::optional<QPointF> center;
  QVector<CircleArg> roi;     // one region with one circle each
  QVector<CircleArg> barRoi;  // likewise
  int barNum = declaredDefault("barNum");
  int flagCircle = declaredDefault("flagCircle");
  int classify = declaredDefault("ifClasify");
  int backgroundId = 0;  // the image record's id: backGround/<id>.BMP
  int backgroundThresh = declaredDefault("backgroundThresh");
  int ibackground = declaredDefault("ibackground");
  QVector<ViewRequest> views;  // job files only: stored into the model folder with it
};

// One row of the table. Exactly one of the three fields is set.
struct RunInput {
  const char* key;        // the plug-in's input key; null for the image record's id
  const char* flag;       // command-line flag, without the dashes
  const char* jsonKey;    // key in job files and in result.json's "inputs"
  const char* valueName;  // shown in --help: "X,Y", "X,Y,R" or "N"
  const char* meaning;    // English, for --help and --schema
  std::optional<QPointF> RunRequest::*point;
  QVector<CircleArg> RunRequest::*circles;  // repeatable flag, list in JSON
  int RunRequest::*integer;

  // The plug-in's declaration of `key`; null for the record id.
  const DeclaredInput* declared() const;
};

// The eight inputs in the plug-in's declaration order, then the record id.
const QVector<RunInput>& runInputs();

// The row with this JSON key, or null.
const RunInput* inputByJsonKey(const QString& jsonKey);

// The explicit name, else the file's name without its last extension
// ("stdin" for "-").
QString runName(const RunRequest& request);

// "X,Y" and "X,Y,R" with plain decimal numbers; false on anything else.
bool parsePoint(const QString& text, QPointF* out);
// Why `text` is not `count` finite numbers separated by commas, for a refusal:
// "1e400 is out of range", "x is not a number; <want>", else `want` itself.
QString numbersProblem(const QString& text, int count, const QString& want);
bool parseCircle(const QString& text, CircleArg* out);

// One flag's value into the request; false with "bad value for --flag" in *error.
// A circles flag appends one circle per call.
bool applyFlagValue(const RunInput& input, const QString& text, RunRequest* request,
                    QString* error);

// One job-file value into the request; false when its type or range is wrong.
bool applyJsonValue(const RunInput& input, const QJsonValue& value, RunRequest* request);

// Fills the image record (id, name, image) and the channel's inputs by key.
void prepareHost(const RunRequest& request, const cv::Mat& image, SubstituteImageSource* source,
                 SubstituteParamChannel* channel);

// A float as the double whose shortest decimal form reads back as the same
// float: 428.3f is written 428.3, not 428.29998779296875.
double jsonFloat(float value);

// The inputs as JSON, in the job file's vocabulary.
QJsonObject requestToJson(const RunRequest& request);

}  // namespace hubvalve
