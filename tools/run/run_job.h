// Many runs from a JSON job file (format in docs/cli.md).
#pragma once

#include <QString>
#include <QVector>

#include "tools/run/run_inputs.h"

namespace hubvalve {

// Reads a job file; "-" reads it from stdin. Relative image paths resolve
// against the file's folder (the working folder for stdin). False with a
// one-line reason in *error on an unreadable file, bad JSON, an unknown key, a
// wrong value type or two runs sharing a name.
bool readJobFile(const QString& path, QVector<RunRequest>* runs, QString* error);

// A run name is a folder under the output folder: nothing that leaves it.
bool isFolderName(const QString& name);

}  // namespace hubvalve
