// The model self-test (finder/teach/model_self_test.h) of a teach run: the run's
// model read back from its folder as the finder reads it, and tried on the
// run's own camera image.
#pragma once

#include <QJsonObject>
#include <QString>
#include <opencv2/core.hpp>

#include <optional>

#include "finder/teach/model_self_test.h"
#include "tools/host/plugin_host.h"
#include "tools/run/run_inputs.h"

namespace hubvalve {

// result.json's "selfTest" of a self-test: "ok", "reasons" (one line per
// failed check), the worst valve error (degrees) and margin with its floor,
// the worst score with its floor, the spokes seen, the scaled copies' figures
// and the time taken (ms).
QJsonObject selfTestJson(const ModelSelfTest& test);

// The self-test of the model in `folder` (a run's output folder) on `camera`
// (as read) with the station background `background` (8-bit gray, or empty).
// Nothing with a one-line cause when the folder does not load as a model.
std::optional<ModelSelfTest> selfTestModelFolder(const QString& folder, const cv::Mat& camera,
                                                 const cv::Mat& background, QString* error);

// The same for a run not written anywhere: its model files go to a temporary
// folder first, removed afterwards.
std::optional<ModelSelfTest> selfTestRunOutcome(const RunRequest& request,
                                                const RunOutcome& outcome, const cv::Mat& camera,
                                                const cv::Mat& background, QString* error);

}  // namespace hubvalve
