// What a teach session leaves on disk: the taught model in a model library,
// the job entry that reproduces it, and the station background the plug-in
// reads beside the program.
#pragma once

#include <QJsonObject>
#include <QString>
#include <opencv2/core.hpp>

#include <optional>

#include "tools/host/background_slot.h"  // the background beside the program
#include "tools/run/run_job.h"
#include "tools/teach/plugin_worker.h"

namespace hubvalve {

// Writes the run's files, as hubvalve-run writes a run's output folder, to
// <library>/<name>/ (name: the run name), replacing an earlier model of that
// name as a whole, with `selfTest` (the verdict the person saw, NG included:
// saving one was their choice) in result.json and report.png. `folder` gets
// the model's folder. False with a one-line cause.
bool saveTaughtModel(const QString& library, const TeachRunResult& run, const QJsonObject& selfTest,
                     QString* folder, QString* error);

// Puts the run's entry into the job file at `path`: a new file holds only it;
// in an existing job file it replaces the entry of the same name or is added
// at the end, the rest kept. The image path is written absolute. False with a
// one-line cause (an existing file that is no job file is left alone).
bool saveJobEntry(const QString& path, const RunRequest& request, QString* error);

}  // namespace hubvalve
