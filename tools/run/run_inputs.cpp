/*
 * Turns flag text and job-file JSON into a RunRequest, and a request into the host's inputs or
 * back into JSON. One static table drives this: a row points at the RunRequest member it fills,
 * and the code branches on which of the point, circles or integer pointers is set, so one loop
 * serves inputs of different types. Flags come in through applyFlagValue and job values through
 * applyJsonValue, and both refuse malformed or non-finite numbers. Once the image has been read,
 * prepareHost hands the request to the plug-in's host.
 */
#include "tools/run/run_inputs.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace hubvalve {

namespace {

using R = RunRequest;

// Meanings in the words of a wheel line; the plug-in's own descriptions stay in
// plugin/declared_inputs.h.
const QVector<RunInput> kRunInputs = {
    {"center", "center", "center", "X,Y",
     "hub centre in image pixels (not passed when not given: the plug-in reads 0,0)", &R::center,
     nullptr, nullptr},
    {"ROI", "roi", "roi", "X,Y,R",
     "valve circle, one region each; repeat for more (the smallest is used)", nullptr, &R::roi,
     nullptr},
    {"barROI", "bar-roi", "barRoi", "X,Y,R",
     "spoke circle, one region each; repeat for more (the first is used)", nullptr, &R::barRoi,
     nullptr},
    {"flagCircle", "flag-circle", "flagCircle", "N",
     "1: wheel without a valve, measure the spoke only; 0: valve mode", nullptr, nullptr,
     &R::flagCircle},
    {"backgroundThresh", "background-thresh", "backgroundThresh", "N",
     "gray-level difference that counts as foreground against the stored background", nullptr,
     nullptr, &R::backgroundThresh},
    {"ifClasify", "classify", "classify", "N",
     "1: build the wheel-type model (baseImage, weightMat); 0: off", nullptr, nullptr,
     &R::classify},
    {"ibackground", "ibackground", "ibackground", "N",
     "1: read the stored background backGround/<id>.BMP; 0: off", nullptr, nullptr,
     &R::ibackground},
    {"barNum", "bar-num", "barNum", "N", "number of spokes of the wheel (at least 1)", nullptr,
     nullptr, &R::barNum},
    {nullptr, "background-id", "backgroundId", "N",
     "image record id: picks the stored background backGround/<N>.BMP", nullptr, nullptr,
     &R::backgroundId},
};

// split keeps empty parts, so "1,,2" has three parts and fails on the empty one, while "1,2," is
// refused as a point for having three parts. `values` may be partly filled when this returns
// false.
bool parseNumbers(const QString& text, int count, double* values) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != count) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    bool ok = false;
    values[i] = parts[i].trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(values[i])) {
      return false;
    }
  }
  return true;
}

// Converting a double outside float's range is undefined in C++, so circleOf asks this first: 1e39
// is an ordinary double but lies above float's maximum of about 3.4e38.
bool fitsFloat(double v) {
  return std::fabs(v) <= std::numeric_limits<float>::max();
}

// Finite numbers only: JSON has no NaN, but a huge literal parses to infinity.
bool jsonNumbers(const QJsonValue& value, int count, double* out) {
  const QJsonArray a = value.toArray();
  if (!value.isArray() || a.size() != count) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (!a[i].isDouble() || !std::isfinite(a[i].toDouble())) {
      return false;
    }
    out[i] = a[i].toDouble();
  }
  return true;
}

bool circleOf(const double* v, CircleArg* out) {
  if (!fitsFloat(v[0]) || !fitsFloat(v[1]) || !fitsFloat(v[2])) {
    return false;
  }
  *out = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
  return true;
}

// The list replaces what the request held: a job entry's circles take the place of those from
// "defaults", and [] removes them. After a false return *out holds the circles read before the bad
// one.
bool jsonCircles(const QJsonValue& value, QVector<CircleArg>* out) {
  if (!value.isArray()) {
    return false;
  }
  out->clear();
  for (const QJsonValue& item : value.toArray()) {
    double v[3];
    CircleArg circle;
    if (!jsonNumbers(item, 3, v) || !circleOf(v, &circle)) {
      return false;
    }
    out->push_back(circle);
  }
  return true;
}

// JSON numbers arrive as doubles, so 3.0 passes as 3 and 3.5 is refused. The range is checked
// before the cast, which is undefined for a value int cannot hold. That check also stops infinity,
// which equals its own trunc.
bool jsonInt(const QJsonValue& value, int* out) {
  const double v = value.toDouble();
  if (!value.isDouble() || v != std::trunc(v) || v < std::numeric_limits<int>::min() ||
      v > std::numeric_limits<int>::max()) {
    return false;
  }
  *out = static_cast<int>(v);
  return true;
}

QJsonArray circlesToJson(const QVector<CircleArg>& circles) {
  QJsonArray list;
  for (const CircleArg& c : circles) {
    list.append(QJsonArray{jsonFloat(c.x), jsonFloat(c.y), jsonFloat(c.r)});
  }
  return list;
}

}  // namespace

const DeclaredInput* RunInput::declared() const {
  for (const DeclaredInput& in : kDeclaredInputs) {
    // The null test must come first because strcmp may not be given a null pointer; the record
    // id's row has no key and so matches nothing.
    if (key && std::strcmp(in.key, key) == 0) {
      return &in;
    }
  }
  return nullptr;
}

const QVector<RunInput>& runInputs() {
  return kRunInputs;
}

const RunInput* inputByJsonKey(const QString& jsonKey) {
  for (const RunInput& input : kRunInputs) {
    if (jsonKey == QLatin1String(input.jsonKey)) {
      return &input;
    }
  }
  return nullptr;
}

QString runName(const RunRequest& request) {
  if (!request.name.isEmpty()) {
    return request.name;
  }
  // completeBaseName drops the folders and cuts at the last dot: "a/w.1.bmp" gives "w.1".
  return request.imagePath == QLatin1String("-") ? QStringLiteral("stdin")
                                                 : QFileInfo(request.imagePath).completeBaseName();
}

QString numbersProblem(const QString& text, int count, const QString& want) {
  const QStringList parts = text.split(QLatin1Char(','));
  if (parts.size() != count) {
    return want;
  }
  // The first bad part decides the message: for "1,x,1e400" it is about x.
  for (const QString& part : parts) {
    bool ok = false;
    const double v = part.trimmed().toDouble(&ok);
    // Qt's toDouble refuses a literal beyond double's range; it is a number all the same.
    static const QRegularExpression literal(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if ((!ok || !std::isfinite(v)) && literal.match(part.trimmed()).hasMatch()) {
      return QStringLiteral("%1 is out of range").arg(part.trimmed());
    }
    if (!ok || !std::isfinite(v)) {
      return QStringLiteral("%1 is not a number; %2").arg(part.trimmed(), want);
    }
  }
  return want;
}

bool parsePoint(const QString& text, QPointF* out) {
  double v[2];
  if (!parseNumbers(text, 2, v)) {
    return false;
  }
  *out = QPointF(v[0], v[1]);
  return true;
}

bool parseCircle(const QString& text, CircleArg* out) {
  double v[3];
  return parseNumbers(text, 3, v) && circleOf(v, out);
}

// The member is written whether or not the text parsed, so a request must not be used for a run
// after a false return.
bool applyFlagValue(const RunInput& input, const QString& text, RunRequest* request,
                    QString* error) {
  bool ok = false;
  if (input.point) {
    QPointF point;
    ok = parsePoint(text, &point);
    request->*input.point = point;
  } else if (input.circles) {
    CircleArg circle;
    ok = parseCircle(text, &circle);
    (request->*input.circles).push_back(circle);
  } else {
    request->*input.integer = text.toInt(&ok);
  }
  if (!ok) {
    const QString want = QStringLiteral("want %1").arg(
        QLatin1String(input.integer ? "an integer" : input.valueName));
    // A count of 0 marks an integer, whose reason is just `want`. For --center with "1,x" the
    // reason reads "x is not a number; want X,Y".
    const int count = input.point ? 2 : input.circles ? 3 : 0;
    *error = QStringLiteral("bad value for --%1: \"%2\" (%3)")
                 .arg(QLatin1String(input.flag), text,
                      count > 0 ? numbersProblem(text, count, want) : want);
  }
  return ok;
}

// A refused point or integer leaves the member as it was; a refused circle list does not, because
// jsonCircles clears it first.
bool applyJsonValue(const RunInput& input, const QJsonValue& value, RunRequest* request) {
  if (input.point) {
    double v[2];
    if (!jsonNumbers(value, 2, v)) {
      return false;
    }
    request->*input.point = QPointF(v[0], v[1]);
    return true;
  }
  if (input.circles) {
    return jsonCircles(value, &(request->*input.circles));
  }
  return jsonInt(value, &(request->*input.integer));
}

void prepareHost(const RunRequest& request, const cv::Mat& image, SubstituteImageSource* source,
                 SubstituteParamChannel* channel) {
  source->record.id = request.backgroundId;
  source->record.name = runName(request);
  source->record.image = image;
  for (const RunInput& input : kRunInputs) {
    if (!input.key) {
      continue;  // the record id, set above
    }
    const QString key = QLatin1String(input.key);
    if (input.point) {
      if (request.*input.point) {
        channel->inputs.insert(key, *(request.*input.point));
      }
    } else if (input.circles) {
      // Unlike an unset point, an empty circle list is still inserted, so the key is present in
      // either case. The regions are built with the image's size, so the image has to be loaded
      // before this call.
      channel->inputs.insert(
          key, QVariant::fromValue(makeRoiData(request.*input.circles, image.size())));
    } else {
      channel->inputs.insert(key, request.*input.integer);
    }
  }
}

// to_chars without a format writes the shortest digits that read back as the same float, and
// strtod turns them into the nearest double: 0.1f gives 0.1, where a plain cast gives
// 0.10000000149011612. One byte of the buffer is held back for the terminator, which to_chars does
// not write.
double jsonFloat(float value) {
  char text[64];
  const std::to_chars_result end = std::to_chars(text, text + sizeof text - 1, value);
  *end.ptr = '\0';
  return std::strtod(text, nullptr);
}

// An unset center is left out, while an empty circle list is written as []. The image path and
// name are not rows of the table, so writeRunFiles adds them itself.
QJsonObject requestToJson(const RunRequest& request) {
  QJsonObject o;
  for (const RunInput& input : kRunInputs) {
    const QString key = QLatin1String(input.jsonKey);
    if (input.point) {
      if (const std::optional<QPointF>& p = request.*input.point) {
        o.insert(key, QJsonArray{p->x(), p->y()});
      }
    } else if (input.circles) {
      o.insert(key, circlesToJson(request.*input.circles));
    } else {
      o.insert(key, request.*input.integer);
    }
  }
  return o;
}

}  // namespace hubvalve
