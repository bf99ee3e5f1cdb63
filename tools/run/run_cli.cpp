#include "tools/run/run_cli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <exception>

#include "tools/host/plugin_host.h"
#include "tools/host/substitute_host.h"
#include "tools/run/run_job.h"
#include "tools/run/run_output.h"

namespace hubvalve {

namespace {

struct Options {
  QVector<RunRequest> runs;
  QString outDir;
  QString pluginPath;
  bool report = false;
  bool schema = false;
};

const struct IntFlag {
  const char* name;
  int RunRequest::*field;
  const char* help;
} kIntFlags[] = {
    {"bar-num", &RunRequest::barNum, "Number of spokes (barNum)."},
    {"flag-circle", &RunRequest::flagCircle, "Recognition without a valve (flagCircle)."},
    {"classify", &RunRequest::classify, "Model classification, 1 on (ifClasify)."},
    {"background-id", &RunRequest::backgroundId, "Image record id: reads backGround/<N>.BMP."},
    {"background-thresh", &RunRequest::backgroundThresh, "Background removal threshold (15)."},
    {"ibackground", &RunRequest::ibackground, "Stored background in use, 1 on (ibackground)."},
};

void addOptions(QCommandLineParser* parser) {
  parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser->addHelpOption();
  parser->addPositionalArgument(QStringLiteral("image"), QStringLiteral("Camera image of a hub."));
  parser->addOptions({
      {QStringLiteral("center"), QStringLiteral("Hub centre."), QStringLiteral("X,Y")},
      {QStringLiteral("roi"), QStringLiteral("Valve region circle, repeatable."),
       QStringLiteral("X,Y,R")},
      {QStringLiteral("bar-roi"), QStringLiteral("Spoke region circle, repeatable."),
       QStringLiteral("X,Y,R")},
      {QStringLiteral("job"), QStringLiteral("JSON job file of many runs."),
       QStringLiteral("FILE")},
      {QStringLiteral("out"), QStringLiteral("Output folder (./hubvalve-out)."),
       QStringLiteral("DIR"), QStringLiteral("hubvalve-out")},
      {QStringLiteral("plugin"), QStringLiteral("Plug-in library (hubvalve beside this program)."),
       QStringLiteral("PATH")},
      {QStringLiteral("report"), QStringLiteral("Also write report.png per run.")},
      {QStringLiteral("schema"), QStringLiteral("Print the declared parameters and exit.")},
  });
  for (const IntFlag& flag : kIntFlags) {
    parser->addOption({QLatin1String(flag.name), QLatin1String(flag.help), QStringLiteral("N")});
  }
}

bool runFlagsSet(const QCommandLineParser& parser) {
  for (const char* name : {"center", "roi", "bar-roi"}) {
    if (parser.isSet(QLatin1String(name))) {
      return true;
    }
  }
  for (const IntFlag& flag : kIntFlags) {
    if (parser.isSet(QLatin1String(flag.name))) {
      return true;
    }
  }
  return false;
}

bool parseCircles(const QStringList& values, const char* flag, QVector<CircleArg>* out,
                  QString* error) {
  for (const QString& text : values) {
    CircleArg circle;
    if (!parseCircle(text, &circle)) {
      *error = QStringLiteral("bad value for --%1: \"%2\" (want X,Y,R)").arg(flag, text);
      return false;
    }
    out->push_back(circle);
  }
  return true;
}

bool parseRunFlags(const QCommandLineParser& parser, RunRequest* request, QString* error) {
  if (parser.isSet(QStringLiteral("center"))) {
    QPointF center;
    const QString text = parser.value(QStringLiteral("center"));
    if (!parsePoint(text, &center)) {
      *error = QStringLiteral("bad value for --center: \"%1\" (want X,Y)").arg(text);
      return false;
    }
    request->center = center;
  }
  for (const IntFlag& flag : kIntFlags) {
    if (!parser.isSet(QLatin1String(flag.name))) {
      continue;
    }
    bool ok = false;
    const QString text = parser.value(QLatin1String(flag.name));
    request->*flag.field = text.toInt(&ok);
    if (!ok) {
      *error = QStringLiteral("bad value for --%1: \"%2\" (want an integer)").arg(flag.name, text);
      return false;
    }
  }
  return parseCircles(parser.values(QStringLiteral("roi")), "roi", &request->roi, error) &&
         parseCircles(parser.values(QStringLiteral("bar-roi")), "bar-roi", &request->barRoi, error);
}

bool parseRuns(const QCommandLineParser& parser, Options* options, QString* error) {
  const QStringList images = parser.positionalArguments();
  if (parser.isSet(QStringLiteral("job"))) {
    if (!images.isEmpty() || runFlagsSet(parser)) {
      *error = QStringLiteral("--job takes no image and no run flags");
      return false;
    }
    return readJobFile(parser.value(QStringLiteral("job")), &options->runs, error);
  }
  if (images.size() != 1) {
    *error = QStringLiteral("expected one image (or --job FILE); see --help");
    return false;
  }
  RunRequest request;
  request.imagePath = QFileInfo(images.first()).absoluteFilePath();
  options->runs.push_back(request);
  return parseRunFlags(parser, &options->runs.back(), error);
}

bool parseOptions(QCommandLineParser& parser, const QStringList& arguments, Options* options,
                  QString* error) {
  if (!parser.parse(arguments)) {
    *error = parser.errorText();
    return false;
  }
  options->schema = parser.isSet(QStringLiteral("schema"));
  options->report = parser.isSet(QStringLiteral("report"));
  options->outDir = parser.value(QStringLiteral("out"));
  options->pluginPath = parser.isSet(QStringLiteral("plugin"))
                            ? parser.value(QStringLiteral("plugin"))
                            : QCoreApplication::applicationDirPath() + QStringLiteral("/hubvalve");
  return options->schema || parseRuns(parser, options, error);
}

int fail(const QString& message) {
  std::fprintf(stderr, "hubvalve-run: %s\n", message.toLocal8Bit().constData());
  return kExitInputError;
}

void printLine(const QJsonObject& object) {
  std::fprintf(stdout, "%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
  std::fflush(stdout);
}

int printSchema(const PluginHost& plugin) {
  QString error;
  IAlgo* algo = plugin.create(&error);
  if (!algo) {
    return fail(error);
  }
  SubstituteParamRegistry registry;
  algo->declareParameters(nullptr, &registry);
  plugin.destroy(algo);
  std::fprintf(stdout, "%s",
               QJsonDocument(schemaJson(registry)).toJson(QJsonDocument::Indented).constData());
  return kExitAllTrue;
}

// Checked before the plug-in is loaded so that a typo costs no run.
bool allImagesExist(const QVector<RunRequest>& runs, QString* error) {
  for (const RunRequest& request : runs) {
    if (!QFileInfo(request.imagePath).isFile()) {
      *error = QStringLiteral("image not found: %1").arg(request.imagePath);
      return false;
    }
  }
  return true;
}

// One run through the plug-in: false with a reason on an input error.
bool runOne(IAlgo* algo, const RunRequest& request, const Options& options, QJsonObject* result,
            QString* error) {
  const cv::Mat image =
      cv::imread(request.imagePath.toLocal8Bit().toStdString(), cv::IMREAD_UNCHANGED);
  if (image.empty()) {
    *error = QStringLiteral("cannot read image: %1").arg(request.imagePath);
    return false;
  }
  const QString dir = QDir(options.outDir).absoluteFilePath(runName(request));
  if (!QDir().mkpath(dir)) {
    *error = QStringLiteral("cannot create output folder %1").arg(dir);
    return false;
  }
  SubstituteImageSource source;
  SubstituteParamChannel channel;
  prepareHost(request, image, &source, &channel);
  const RunOutcome outcome = runCaptured(algo, &source, &channel);
  *result = writeRunFiles(request, outcome, dir, options.report);
  return true;
}

int runAll(const PluginHost& plugin, const Options& options) {
  QString error;
  IAlgo* algo = plugin.create(&error);
  if (!algo) {
    return fail(error);
  }
  SubstituteParamRegistry registry;
  algo->declareParameters(nullptr, &registry);
  int code = kExitAllTrue;
  const int count = options.runs.size();
  for (int i = 0; i < count; ++i) {
    QJsonObject result;
    if (!runOne(algo, options.runs[i], options, &result, &error)) {
      code = fail(error);
      break;
    }
    printLine(result);
    const bool ok = result.value(QStringLiteral("result")).toBool();
    if (!ok) {
      code = kExitRunFalse;
    }
    if (count > 1) {
      std::fprintf(stderr, "hubvalve-run: [%d/%d] %s: %s\n", i + 1, count,
                   runName(options.runs[i]).toLocal8Bit().constData(), ok ? "true" : "false");
    }
  }
  plugin.destroy(algo);
  return code;
}

}  // namespace

int runCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  addOptions(&parser);
  Options options;
  QString error;
  const bool parsed = parseOptions(parser, arguments, &options, &error);
  if (parser.isSet(QStringLiteral("help"))) {
    std::fprintf(stdout, "%s", parser.helpText().toLocal8Bit().constData());
    return kExitAllTrue;
  }
  if (!parsed || !allImagesExist(options.runs, &error)) {
    return fail(error);
  }
  PluginHost plugin;
  if (!plugin.load(options.pluginPath, &error)) {
    return fail(error);
  }
  // run() is guarded per image; this catches what the factory or the schema throws.
  try {
    return options.schema ? printSchema(plugin) : runAll(plugin, options);
  } catch (const std::exception& e) {
    return fail(QStringLiteral("plug-in threw: %1").arg(QString::fromLocal8Bit(e.what())));
  }
}

}  // namespace hubvalve
