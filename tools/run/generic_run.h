// `hubvalve-run --plugin FILE --set KEY=VALUE ... IMAGE|DIR...`: any plug-in of
// the host's contract run on camera images with the inputs its own schema
// declares, each value checked against the declared type.
//
// Values by type: INT an integer, DOUBLE a finite decimal number, BOOLEAN
// true/false/1/0, STRING the text as it is, POINTF "X,Y", POINT "X,Y" in whole
// pixels, ROI circles "X,Y,R" (several separated by ';', or --set repeated),
// each circle one region as the host's drawn circles are. An input not set
// gets its declared default. --id N is the image record's id (the stored
// background a plug-in may read, backGround/<N>.BMP); --out DIR writes every
// matrix or image output as DIR/<name>/<key>.png (other depths scaled to
// 8-bit; files written whole).
//
// stdout: one JSON line per image, {"name", "image", "result", "outputs",
// "log"} (+ "files" with --out, "error" for an image that cannot be read or a
// run that threw); outputs by key: numbers, strings, booleans, points [x, y],
// rectangles [x, y, w, h], regions as circle lists [[x, y, r], ...], matrices
// and images as {"rows", "cols", "type"} (+ "file"). Exit code 0 when every run returned
// true, 1 when one returned false or failed, 2 for an input error found before
// any run (one line on stderr).
#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "tools/host/substitute_host.h"

namespace hubvalve {

// True when the arguments ask for the generic line (a --set is given).
bool wantsGenericRun(const QStringList& arguments);

// Runs it (arguments[0] is the program); returns the exit code.
int runGenericCommandLine(const QStringList& arguments);

// One --set value as the variant a host hands in for an input of type
// `typeId`; circles are appended to *circles (and the variant stays invalid:
// the region is made per image, at its size). False with the reason.
bool parseTypedValue(int typeId, const QString& text, QVariant* value, QVector<RoiCircle>* circles,
                     QString* error);

// One published output as JSON, as described above (matrices without "file").
QJsonValue outputToJson(const QVariant& value);

}  // namespace hubvalve
