// Everything one run published, written to disk and summed up as JSON.
#pragma once

#include <QJsonObject>
#include <QString>
#include <opencv2/core.hpp>

#include "tools/host/plugin_host.h"
#include "tools/host/substitute_host.h"
#include "tools/report/run_report.h"
#include "tools/run/run_job.h"

namespace hubvalve {

// The outputs that are numbers (points as [x, y]), by key, in publishing-table order.
QJsonObject numericOutputs(const QMap<QString, QVariant>& outputs);

// A matrix made viewable: 8-bit as it is, any other depth scaled from its
// min..max onto 0..255 (a constant matrix becomes 0). Channels are kept.
cv::Mat viewable8u(const cv::Mat& mat);

// The gray working image as the plug-in makes it from a camera image of 1, 3
// or 4 channels (depth kept); empty for what that conversion cannot take.
cv::Mat workingGray(const cv::Mat& image);

// A run as the report draws it; its working image is the camera image made
// gray as the plug-in makes it (empty for what that conversion cannot take).
RunRecord runRecordOf(const RunRequest& request, const RunOutcome& outcome);

// Writes into `dir` (which must exist) image.png, valveTemplate.png,
// barTemplate.png, baseImage/weightMat as .tiff (depth kept) and .png
// (viewable), background.png, each only when published and not empty,
// with `report` report.png, and result.json. Returns the result object (also
// written as result.json); files that could not be written are listed under
// "writeErrors".
QJsonObject writeRunFiles(const RunRequest& request, const RunOutcome& outcome, const QString& dir,
                          bool report);

// The declared parameters: {"inputs": [...], "outputs": [...]}, each entry
// {key, type, typeId, default, description} with the type's host name.
QJsonObject schemaJson(const SubstituteParamRegistry& registry);

}  // namespace hubvalve
