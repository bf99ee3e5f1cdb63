// One find run's worth of hostile input: a model folder taught once in process
// and then damaged by the bytes (files cut, patched, replaced or left out,
// numbers of result.json set to absurd values, a TIFF tag given twice or a
// second page chained on, a file made a named pipe or a link to a device or to
// nothing, a model image written again at another size), a camera image of the taught wheel at
// another rotation, and the host's inputs.
//
// The find fuzzer and its replay test share this, so a byte string that once
// broke a find can be replayed anywhere.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/run_case.h"
#include "tools/host/substitute_host.h"

namespace hubvalve {

// The files of a model folder by name, as bytes.
using ModelFiles = QMap<QString, QByteArray>;

// The model the cases start from: the wheel of wheelCase(480, 640, CV_8UC1,
// kFindBaseSeed) taught through the teaching plug-in with classification on
// and stored background 1 (writeBackgroundFixtures), written as hubvalve-run
// writes a model folder. Needs a QCoreApplication and the background fixtures.
// Empty when the teach run fails.
constexpr uint32_t kFindBaseSeed = 0x2a05;
ModelFiles taughtBaseModel();

// Writes taughtBaseModel() as the one model "m" of a library folder at `library`.
bool writeFindLibrary(const QString& library);

// What a model file may be in place of a regular file (written where the
// system has it: pipes and links on POSIX only).
enum class SpecialFile { kNamedPipe, kDeviceLink, kDanglingLink };

struct FindCase {
  ModelFiles model;                    // the damaged model folder "m"
  QMap<QString, SpecialFile> special;  // files of "m" written as these instead
  ModelFiles twin;    // when not empty: an undamaged copy "twin" beside it, so recognition runs
  RunCase camera;     // the camera image (recipe) and the "center" input; other fields unused
  QString modelName;  // the "model" input
  bool modelDirIsFile = false;  // hand in a file where the library should be

  // The search the command-line finder runs on the same library, with its
  // floor overrides (as hubvalve-find takes them: --min-score from -1 to 1,
  // --min-margin from 0 to 2) and a model named or not ("m", "twin", "absent").
  std::optional<double> minScore;
  std::optional<double> minMargin;
  QString searchName;
  int selfTestRotations = 0;  // > 0: the model self-test with that many turned copies
  // The plug-in's "scaleTolerance" (0: not handed in), any value a host may set.
  double scaleTolerance = 0;
  // The camera's wheel scaled about its hub (1: at the taught size), for the size search.
  double cameraScale = 1;
  // Names and links a shared library folder may hold: the twin's folder
  // named with control characters (a forged log line), the model folder "m"
  // a link to its files elsewhere (POSIX).
  QString twinFolder = QStringLiteral("twin");
  bool modelLinked = false;
};

// The case's camera image: the recipe rendered, then scaled by cameraScale.
cv::Mat findCaseImage(const FindCase& findCase);

// Interprets any byte string as damage to `base` plus the host's inputs
// (missing bytes read as zero: the empty input is the undamaged model on the
// taught image with no centre given).
FindCase decodeFindCase(const ModelFiles& base, const uint8_t* data, size_t size);

// Writes the case's library into `scratchDir` (replacing what an earlier case
// left there) and runs a fresh find algorithm object on it; the run's result.
// False without a run when the files cannot be written.
bool runFindCase(const FindCase& findCase, const QString& scratchDir,
                 SubstituteParamChannel& channel);

// The run fuzzer's second plug-in: the find plug-in on the case's camera image
// and "center", with `library` (a folder holding taughtBaseModel()) and no model
// named. A fresh object each time.
bool runFindOnRunCase(const RunCase& runCase, const QString& library,
                      SubstituteParamChannel& channel);

// What a host may rely on after any find run: a refused run published nothing;
// an accepted one published the eleven outputs once each, in order, with values
// in their documented ranges (the verdict "found" exactly when a model and a
// valve are published, the sentinels and a fixed reason otherwise, the score in
// [-1, 1], the margin -1 or a lead, the scale finite and positive, no NaN) and a
// display image of the camera image's size.
// Whether every log message of the last runFindCase was one printable line:
// no name, path or input may split or forge a line of the host's log.
bool findLogLinesPrintable();

bool findOutcomeConsistent(bool result, const SubstituteParamChannel& channel,
                           const cv::Size& imageSize);

// After runFindCase on `scratchDir`: when the case asks, the damaged model "m"
// read as the loader reads it and self-tested on the camera image; every
// model's verdict floors (floorsOf, as the library keeps them); the library
// searched as hubvalve-find searches it, with the case's overrides. True when every answer keeps
// its documented ranges: floors and scores finite and in [-1, 1], margins finite, a found verdict
// only with a model, a valve and no reason, a not-found one only with one of the fixed reasons, a
// self-test that passes only with no reasons.
bool findExtrasConsistent(const FindCase& findCase, const QString& scratchDir);

}  // namespace hubvalve
