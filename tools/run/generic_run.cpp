/*
 * Runs one plug-in instance over a list of camera images, with inputs given as text and checked
 * against the types the plug-in declares. runGenericCommandLine() loads the library, has the
 * plug-in fill a registry, binds the --set texts to it and calls runOneImage() for each image. The
 * bound inputs are shared by the images and only read there; circles stay a plain list until an
 * image's size is known. Each image yields one JSON object, which is printed on stdout and then
 * read again for the messages on stderr.
 */
#include "tools/run/generic_run.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSet>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>

#include "finder/store/printable_text.h"
#include "host/param_types.h"
#include "host/roi_data.h"
#include "tools/cli/command_line.h"
#include "tools/host/plugin_host.h"
#include "tools/output/atomic_file.h"
#include "tools/output/image_conversion.h"
#include "tools/output/image_file.h"
#include "tools/run/image_arguments.h"
#include "tools/run/run_checks.h"
#include "tools/run/run_cli.h"
#include "tools/run/run_inputs.h"
#include "tools/run/run_output.h"

namespace hubvalve {

namespace {

// Returns the exit code as well, so a caller can report and leave in one statement.
int fail(const QString& message) {
  std::fprintf(stderr, "hubvalve-run: %s\n", printableLine(message).toUtf8().constData());
  return kExitInputError;
}

// The id comes from the plug-in's declaration, so it is checked before it indexes the table; -1,
// for example, gives "type -1".
QString typeName(int typeId) {
  return typeId >= 0 && typeId < kParamTypeCount ? kParamTypeNames[typeId]
                                                 : QStringLiteral("type %1").arg(typeId);
}

// An input as this run hands it in: a value, or circles made into a region per image.
struct SetInput {
  // Stays invalid while circles is true: runOneImage() then builds the variant from circleList.
  QVariant value;
  bool circles = false;
  QVector<RoiCircle> circleList;
};

struct GenericOptions {
  QString pluginPath;
  QString outDir;
  // 0 when --id is not given.
  int recordId = 0;
  // Folders are already replaced here by the image files in them.
  QStringList images;
  QStringList sets;  // KEY=VALUE, in order
};

bool parseGenericOptions(const QStringList& arguments, GenericOptions* options, QString* error) {
  QCommandLineParser parser;
  // Makes -set mean the same as --set; by default Qt would read it as the short options s, e and
  // t.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addOptions({
      {QStringLiteral("plugin"), QStringLiteral("Plug-in library."), QStringLiteral("FILE")},
      {QStringLiteral("set"), QStringLiteral("A declared input."), QStringLiteral("KEY=VALUE")},
      {QStringLiteral("id"), QStringLiteral("The image record's id."), QStringLiteral("N")},
      {QStringLiteral("out"), QStringLiteral("Folder for image outputs."), QStringLiteral("DIR")},
  });
  if (!parser.parse(arguments)) {
    *error = optionErrorText(parser) + QStringLiteral(" (with --set: --plugin, --id, --out only)");
    return false;
  }
  options->pluginPath = parser.isSet(QStringLiteral("plugin"))
                            ? parser.value(QStringLiteral("plugin"))
                            : QCoreApplication::applicationDirPath() + QStringLiteral("/hubvalve");
  options->outDir = parser.value(QStringLiteral("out"));
  // values() keeps the occurrences in command-line order, so a region's circles are gathered in
  // the order they were typed.
  options->sets = parser.values(QStringLiteral("set"));
  if (parser.isSet(QStringLiteral("id"))) {
    // toInt() gives 0 for bad text too, so only this flag tells it from a real id of 0.
    bool ok = false;
    options->recordId = parser.value(QStringLiteral("id")).toInt(&ok);
    if (!ok) {
      *error = QStringLiteral("bad value for --id: \"%1\" (want an integer)")
                   .arg(parser.value(QStringLiteral("id")));
      return false;
    }
  }
  if (parser.positionalArguments().isEmpty()) {
    *error = QStringLiteral("expected an image or a folder of images");
    return false;
  }
  if (!expandImages(parser.positionalArguments(), &options->images, error)) {
    return false;
  }
  // expandImages() passes missing names through, so they are caught here, before the plug-in is
  // loaded. "-" is refused as well, unless a file has that name.
  for (const QString& image : options->images) {
    if (!QFileInfo(image).isFile()) {
      *error = QStringLiteral("image not found: %1").arg(image);
      return false;
    }
  }
  return true;
}

// The --set values against the declared inputs; declared defaults for the rest.
bool bindInputs(const SubstituteParamRegistry& registry, const QStringList& sets,
                std::map<QString, SetInput>* bound, QString* error) {
  // Collected for the message about an unknown key, which lists what could have been set.
  QStringList declared;
  for (const DeclaredParam& p : registry.declared) {
    if (p.isInput) {
      declared << QStringLiteral("%1 (%2)").arg(p.name, typeName(p.typeId));
      // An input with neither a default nor a --set gets no entry in *bound, so its key is absent
      // from the channel during the run.
      if (p.defaultValue.isValid()) {
        (*bound)[p.name].value = p.defaultValue;
      }
    }
  }
  QSet<QString> setKeys;
  for (const QString& set : sets) {
    // Only the first '=' splits, so "NAME=a=b" sets NAME to "a=b". indexOf() gives -1 without a
    // '=' and 0 for an empty key; the test below refuses both.
    const int eq = set.indexOf(QLatin1Char('='));
    const QString key = set.left(eq);
    if (eq <= 0) {
      *error = QStringLiteral("bad --set \"%1\" (want KEY=VALUE)").arg(set);
      return false;
    }
    // Stays null for a name declared only as an output, so an output cannot be set.
    const DeclaredParam* param = nullptr;
    for (const DeclaredParam& p : registry.declared) {
      if (p.isInput && p.name == key) {
        param = &p;
      }
    }
    if (!param) {
      *error = QStringLiteral("the plug-in declares no input \"%1\"; it declares: %2")
                   .arg(key, declared.join(QStringLiteral(", ")));
      return false;
    }
    // A region input gathers one circle a --set; any other value given twice is a typo
    // that must not let the last one win unseen.
    if (param->typeId != kParamRoi && setKeys.contains(key)) {
      *error = QStringLiteral("--set %1 given twice (only a region input takes several)").arg(key);
      return false;
    }
    setKeys.insert(key);
    SetInput& input = (*bound)[key];
    // True only at the first --set of a region: later ones find circles set and add to the list.
    // "--set R=10,20,5 --set R=40,20,5" ends with two circles.
    if (param->typeId == kParamRoi && !input.circles) {
      input = SetInput{QVariant(), true, {}};  // the set circles replace the default
    }
    QString why;
    // The text after '=' is handed over untrimmed, since a string input keeps its spaces; the
    // numeric cases trim for themselves.
    if (!parseTypedValue(param->typeId, set.mid(eq + 1), &input.value, &input.circleList, &why)) {
      *error =
          QStringLiteral("bad value for --set %1 (%2): %3").arg(key, typeName(param->typeId), why);
      return false;
    }
  }
  return true;
}

// Describes the matrix without its pixels; the type is OpenCV's own name, such as CV_8UC3.
QJsonObject matrixJson(const cv::Mat& mat) {
  return QJsonObject{
      {QStringLiteral("rows"), mat.rows},
      {QStringLiteral("cols"), mat.cols},
      {QStringLiteral("type"), QString::fromStdString(cv::typeToString(mat.type()))}};
}

// Runs the plug-in on one image and returns its JSON line. A failure ends up in the line's
// "error", and *allTrue can only go from true to false here, so one bad image decides the exit
// code whatever the later ones give.
QJsonObject runOneImage(IAlgo* algo, const GenericOptions& options, const QString& path,
                        const std::map<QString, SetInput>& bound, bool* allTrue) {
  const QString name = QFileInfo(path).completeBaseName();
  QJsonObject line{{QStringLiteral("name"), name}, {QStringLiteral("image"), path}};
  QString cause;
  // IMREAD_UNCHANGED keeps the file's depth and channels, so the plug-in gets 16-bit or alpha data
  // as stored.
  const cv::Mat image = readImageFile(path, cv::IMREAD_UNCHANGED, &cause);
  if (image.empty()) {
    *allTrue = false;
    line.insert(QStringLiteral("result"), false);
    line.insert(QStringLiteral("error"), QStringLiteral("cannot read image: %1").arg(cause));
    return line;
  }
  // Source and channel are made anew for each image so that no input or output in them carries
  // over; the plug-in instance is the same throughout.
  SubstituteImageSource source;
  SubstituteParamChannel channel;
  source.record.id = options.recordId;
  source.record.name = name;
  source.record.image = image;
  // The region is built here because makeRoiData() needs the image size; the same circles may meet
  // images of different sizes.
  for (const auto& [key, input] : bound) {
    channel.inputs.insert(
        key, input.circles ? QVariant::fromValue(makeRoiData(input.circleList, image.size()))
                           : input.value);
  }
  const RunOutcome outcome = runCaptured(algo, &source, &channel);
  QJsonObject outputs;
  QJsonArray files;
  QStringList writeErrors;
  for (auto it = outcome.outputs.begin(); it != outcome.outputs.end(); ++it) {
    QJsonValue value = outputToJson(it.value());
    const int type = it.value().userType();
    if ((type == qMetaTypeId<cv::Mat>() || type == QMetaType::QImage) &&
        !options.outDir.isEmpty()) {
      // A QImage is turned into a matrix first, so both kinds of picture go through the same
      // writer.
      const cv::Mat mat = type == QMetaType::QImage ? bgrOfImage(it.value().value<QImage>())
                                                    : it.value().value<cv::Mat>();
      const QString file = QDir(options.outDir).filePath(name + '/' + it.key() + ".png");
      QString why;
      // The folder has to exist before the write. An empty matrix is skipped without an error and
      // keeps its JSON entry without "file".
      if (!mat.empty() && QDir().mkpath(QFileInfo(file).absolutePath()) &&
          writeImageAtomically(file, viewable8u(mat), {}, &why)) {
        QJsonObject shape = value.toObject();
        shape.insert(QStringLiteral("file"), file);
        value = shape;
        files.append(file);
      } else if (!mat.empty()) {
        // If the folder could not be made, the write was never tried and why is still empty, so
        // the message names the path instead.
        writeErrors << (why.isEmpty() ? QStringLiteral("cannot create %1").arg(file) : why);
      }
    }
    outputs.insert(it.key(), value);
  }
  QJsonArray log;
  for (const LogEntry& entry : outcome.log) {
    log.append(
        QJsonObject{{QStringLiteral("level"), entry.level}, {QStringLiteral("text"), entry.text}});
  }
  // The run's own error goes first; write errors are reported only when the run had none.
  const QString error =
      outcome.error.isEmpty() ? writeErrors.join(QStringLiteral("; ")) : outcome.error;
  // A picture that could not be written makes the result false even if the plug-in returned true.
  const bool result = outcome.result && error.isEmpty();
  *allTrue = *allTrue && result;
  line.insert(QStringLiteral("result"), result);
  line.insert(QStringLiteral("outputs"), outputs);
  line.insert(QStringLiteral("log"), log);
  // With --out the key is present even when nothing was written, as an empty array.
  if (!options.outDir.isEmpty()) {
    line.insert(QStringLiteral("files"), files);
  }
  if (!error.isEmpty()) {
    line.insert(QStringLiteral("error"), error);
  }
  return line;
}

// What the plug-in warned about and why a run failed, on stderr as the teach
// line says them: stdout's JSON is for programs, stderr for the person.
void printRunMessages(const QJsonObject& line, QSet<QString>* modesSaid) {
  const QString name = line.value(QStringLiteral("name")).toString();
  // A line for an unreadable image has no "log"; toArray() then gives an empty array and only the
  // error below is printed.
  for (const QJsonValue& entry : line.value(QStringLiteral("log")).toArray()) {
    const QString level = entry.toObject().value(QStringLiteral("level")).toString();
    const QString text = entry.toObject().value(QStringLiteral("text")).toString();
    // The other levels are left to the log in the JSON line.
    if (level != QLatin1String("warning") && level != QLatin1String("critical")) {
      continue;
    }
    printRunLog(name, level, text, modesSaid);
  }
  const QString error = line.value(QStringLiteral("error")).toString();
  if (!error.isEmpty()) {
    std::fprintf(stderr, "hubvalve-run: %s: failed: %s\n", name.toUtf8().constData(),
                 error.toUtf8().constData());
  }
}

}  // namespace

// The cases put their complaint into *error before the outcome is settled, and the end clears it
// on success. *value and *circles may be filled even on failure, so use them only when true is
// returned.
bool parseTypedValue(int typeId, const QString& text, QVariant* value, QVector<RoiCircle>* circles,
                     QString* error) {
  bool ok = false;
  switch (typeId) {
    case kParamInt: {
      const int v = text.trimmed().toInt(&ok);
      *value = v;
      *error = QStringLiteral("want an integer");
      break;
    }
    case kParamDouble: {
      const double v = text.trimmed().toDouble(&ok);
      ok = ok && std::isfinite(v);
      *value = v;
      *error = QStringLiteral("want a finite number");
      break;
    }
    case kParamBoolean: {
      const QString t = text.trimmed().toLower();
      // The text is trimmed and lower-cased, so " TRUE" passes; "yes" does not.
      ok = t == QLatin1String("true") || t == QLatin1String("false") || t == QLatin1String("1") ||
           t == QLatin1String("0");
      *value = t == QLatin1String("true") || t == QLatin1String("1");
      *error = QStringLiteral("want true, false, 1 or 0");
      break;
    }
    case kParamString:
      *value = text;
      // Any text is valid, the empty one included.
      ok = true;
      break;
    case kParamPointF:
    case kParamPoint: {
      QPointF p;
      ok = parsePoint(text, &p);
      if (typeId == kParamPoint) {
        // A coordinate of 12.0 passes and 12.5 does not. The limit of 1e9 lies below int's maximum
        // of 2147483647, so the casts below stay in range.
        ok = ok && p.x() == std::floor(p.x()) && p.y() == std::floor(p.y()) &&
             std::abs(p.x()) < 1e9 && std::abs(p.y()) < 1e9;
        // Converted only once in range: a float beyond int is undefined to convert.
        *value = ok ? QPoint(int(p.x()), int(p.y())) : QPoint();
      } else {
        *value = p;
      }
      *error = numbersProblem(text, 2,
                              typeId == kParamPoint ? QStringLiteral("want X,Y in whole pixels")
                                                    : QStringLiteral("want X,Y"));
      break;
    }
    case kParamRoi: {
      ok = true;
      // Empty parts are skipped, so a trailing ';' does no harm: "10,20,5;" is one circle.
      for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        CircleArg circle;
        ok = ok && parseCircle(part, &circle);
        circles->push_back(circle);
      }
      // Text without any part, such as ";", gets this far with ok still true. The list may also
      // hold circles from earlier calls for the same input.
      ok = ok && !circles->isEmpty();
      *error = QStringLiteral("want circles X,Y,R, several separated by ';'");
      break;
    }
    default:
      *error = QStringLiteral("an input of this type cannot be set from the command line");
      return false;
  }
  if (ok) {
    error->clear();
  }
  return ok;
}

// The ids of cv::Mat and the region type are assigned at run time and cannot be case labels, so
// they are compared before the switch.
QJsonValue outputToJson(const QVariant& value) {
  const int type = value.userType();
  if (type == qMetaTypeId<cv::Mat>()) {
    return matrixJson(value.value<cv::Mat>());
  }
  if (type == QMetaType::QImage) {
    const QImage image = value.value<QImage>();
    return QJsonObject{{QStringLiteral("rows"), image.height()},
                       {QStringLiteral("cols"), image.width()},
                       {QStringLiteral("type"), QStringLiteral("QImage")}};
  }
  if (type == qMetaTypeId<HV_DETECTOR_ROI_DATA>()) {
    QJsonArray circles;
    // Regions are flattened to one entry per shape: two regions of one circle each give two
    // parameter lists.
    for (const QList<RoiShape>& region : value.value<HV_DETECTOR_ROI_DATA>().regions) {
      for (const RoiShape& shape : region) {
        QJsonArray params;
        for (float p : shape.params) {
          params.append(jsonFloat(p));
        }
        circles.append(params);
      }
    }
    return circles;
  }
  switch (type) {
    case QMetaType::Float:
      // Left to the fallback below, a float would be widened to double, where 0.1f reads
      // 0.10000000149011612.
      return jsonFloat(value.toFloat());
    case QMetaType::QPointF:
    case QMetaType::QPoint: {
      const QPointF p = value.toPointF();
      return QJsonArray{p.x(), p.y()};
    }
    case QMetaType::QRectF:
    case QMetaType::QRect: {
      // Going through QRectF keeps width and height as they are: QRect(10, 20, 30, 40) gives [10,
      // 20, 30, 40].
      const QRectF r = value.toRectF();
      return QJsonArray{r.x(), r.y(), r.width(), r.height()};
    }
    default:
      break;
  }
  // fromVariant() gives null for a type it cannot render. A valid value then shows its type name,
  // which tells it from an output that holds nothing and stays null.
  const QJsonValue plain = QJsonValue::fromVariant(value);
  return plain.isNull() && value.isValid() ? QJsonValue(QString::fromLatin1(value.typeName()))
                                           : plain;
}

// Looks at the raw arguments, before any parser has run, so both spellings are matched: "--set
// KEY=VALUE" as two arguments and "--set=KEY=VALUE" as one. "--settings" does not match.
bool wantsGenericRun(const QStringList& arguments) {
  for (const QString& a : arguments) {
    if (a == QLatin1String("--set") || a.startsWith(QLatin1String("--set="))) {
      return true;
    }
  }
  return false;
}

int runGenericCommandLine(const QStringList& arguments) {
  GenericOptions options;
  QString error;
  if (!parseGenericOptions(arguments, &options, &error)) {
    return fail(error);
  }
  // Declared outside the try block, so the plug-in host still exists while the catch below reads
  // the exception's text.
  PluginHost plugin;
  if (!plugin.load(options.pluginPath, &error)) {
    return fail(error);
  }
  IAlgo* algo = nullptr;
  try {
    algo = plugin.create(&error);
    if (!algo) {
      return fail(error);
    }
    SubstituteParamRegistry registry;
    // Has to come before bindInputs(): with an empty registry each --set would be refused as
    // undeclared.
    algo->declareParameters(nullptr, &registry);
    std::map<QString, SetInput> bound;
    if (!bindInputs(registry, options.sets, &bound, &error)) {
      plugin.destroy(algo);
      return fail(error);
    }
    bool allTrue = true;
    // Kept across the images, as printRunLog() gets the same set for each of them.
    QSet<QString> modesSaid;
    for (const QString& image : options.images) {
      const QJsonObject line = runOneImage(algo, options, image, bound, &allTrue);
      // Compact JSON has no line breaks, so a reader can split stdout by lines. The flush hands
      // each result over before the next run starts and before this image's messages go to stderr.
      std::fprintf(stdout, "%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
      std::fflush(stdout);
      printRunMessages(line, &modesSaid);
    }
    plugin.destroy(algo);
    return allTrue ? kExitAllTrue : kExitRunFalse;
  } catch (const std::exception& e) {
    return fail(QStringLiteral("plug-in threw: %1").arg(QString::fromLocal8Bit(e.what())));
  }
}

}  // namespace hubvalve
