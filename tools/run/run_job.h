// What the command-line host hands the plug-in for one run, and where it comes
// from: command-line values or a JSON job file.
#pragma once

#include <QJsonObject>
#include <QPointF>
#include <QString>
#include <QVector>
#include <opencv2/core.hpp>

#include <optional>

#include "host/roi_data.h"
#include "tools/host/substitute_host.h"

namespace hubvalve {

// One circle shape in image pixels: centre (x, y) and radius r.
using CircleArg = RoiCircle;

// The inputs of one run before its image is read. Unset center means the
// "center" input is not passed at all (the plug-in then reads (0, 0)).
struct RunRequest {
  QString imagePath;
  QString name;  // image record name and output folder; see runName()
  std::optional<QPointF> center;
  QVector<CircleArg> roi;     // one region with one circle each
  QVector<CircleArg> barRoi;  // likewise
  int barNum = 0;
  int flagCircle = 0;
  int classify = 0;      // "ifClasify"
  int backgroundId = 0;  // the image record's id: backGround/<id>.BMP
  int backgroundThresh = 15;
  int ibackground = 0;
};

// The explicit name, else the file's name without its last extension.
QString runName(const RunRequest& request);

// "X,Y" and "X,Y,R" with plain decimal numbers; false on anything else.
bool parsePoint(const QString& text, QPointF* out);
bool parseCircle(const QString& text, CircleArg* out);

// Reads a job file (format in docs/cli.md). Relative image paths resolve
// against the file's folder. False with a one-line reason in *error on an
// unreadable file, bad JSON, an unknown key, a wrong value type or two runs
// sharing a name.
bool readJobFile(const QString& path, QVector<RunRequest>* runs, QString* error);

// Fills the image record (id, name, image) and the channel's inputs by key.
void prepareHost(const RunRequest& request, const cv::Mat& image, SubstituteImageSource* source,
                 SubstituteParamChannel* channel);

// A float as the double whose shortest decimal form reads back as the same
// float: 428.3f is written 428.3, not 428.29998779296875.
double jsonFloat(float value);

// The inputs as JSON, in the job file's vocabulary.
QJsonObject requestToJson(const RunRequest& request);

}  // namespace hubvalve
