/*
 * Turns the command line into a list of runs, loads the plug-in and hands it the batch, and maps
 * the result to an exit code. Suggestion and generic runs are passed on to their own command lines
 * first; what remains goes through two flag tables, one for the program and one for the plug-in's
 * inputs, which feed both the parser and the help text. Flag values, image paths and output
 * folders are checked before the plug-in is loaded, so an input error ends the program with no run
 * started. Errors travel up as a false return with a text, and fail() prints them in one place.
 */
#include "tools/run/run_cli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "finder/store/printable_text.h"
#include "tools/cli/command_line.h"
#include "tools/host/plugin_host.h"
#include "tools/run/generic_run.h"
#include "tools/run/image_arguments.h"
#include "tools/run/run_batch.h"
#include "tools/run/run_job.h"
#include "tools/run/run_output.h"
#include "tools/suggest/suggest_cli.h"

namespace hubvalve {

namespace {

// What the program was asked to do, once the flags are read.
struct Options {
  // Stays empty for help, version and schema, which return before any image argument or job file
  // is looked at.
  QVector<RunRequest> runs;
  BatchOptions batch;
  QString pluginPath;
  bool help = false;
  bool version = false;
  bool schema = false;
  // Held apart from batch.output.existing because it is used twice: parseOptions turns it into the
  // folder policy, and inputsReady uses it to refuse before anything runs.
  bool keepExisting = false;
};

// One program flag (the plug-in's inputs come from runInputs()). `apply` reads
// the flag's value (empty for a switch) into the options.
struct ProgramFlag {
  // The first name is the one looked up in the parser and the last is the one shown in an error,
  // so a one-letter name goes first and the long name last.
  QStringList names;
  const char* valueName;  // null for a switch
  const char* help;
  // Null when the flag is handled elsewhere, as --job is in runsFromArguments. On false it may
  // leave the error empty, and parseOptions then writes a general one.
  bool (*apply)(const QString& value, Options* options, QString* error);
};

// Accepts whole numbers from lo to hi, both included: for -j with 1..256, "0", "257" and "four"
// are all refused. `out` is written even then (toInt gives 0 for text that is no number), so it
// must not be used after a false return.
bool intIn(const QString& value, int lo, int hi, const char* flag, int* out, QString* error) {
  bool ok = false;
  *out = value.toInt(&ok);
  if (!ok || *out < lo || *out > hi) {
    *error = QStringLiteral("bad value for %1: \"%2\" (want %3..%4)")
                 .arg(QLatin1String(flag), value)
                 .arg(lo)
                 .arg(hi);
    return false;
  }
  return true;
}

// The order of the table matters, since parseOptions applies the flags in this order and not in
// that of the command line. A switch returns the value of its own assignment, which is true and so
// means success; --out and --plugin store the value first and then refuse it if it is empty.
const QVector<ProgramFlag>& programFlags() {
  static const QVector<ProgramFlag> flags = {
      {{"h", "help"},
       nullptr,
       "Show this help and exit.",
       [](const QString&, Options* o, QString*) { return o->help = true; }},
      {{"version"},
       nullptr,
       "Print the version and the plug-in's path, and exit.",
       [](const QString&, Options* o, QString*) { return o->version = true; }},
      {{"job"},
       "FILE",
       "JSON job file of many runs (\"-\": stdin); no images or input flags then.",
       nullptr},
      {{"out"},
       "DIR",
       "Output folder; each run writes DIR/<name>/ (default ./hubvalve-out).",
       [](const QString& v, Options* o, QString*) { return !(o->batch.outDir = v).isEmpty(); }},
      {{"plugin"},
       "PATH",
       "Plug-in library (default: hubvalve beside this program).",
       [](const QString& v, Options* o, QString*) { return !(o->pluginPath = v).isEmpty(); }},
      {{"outputs"},
       "LIST",
       "Files to write, comma-separated: json,image,templates,model,background,report "
       "(default json,image,templates,model,background).",
       [](const QString& v, Options* o, QString* e) {
         return parseOutputList(v, &o->batch.output.groups, e);
       }},
      {{"report"},
       nullptr,
       "Also write report.png per run (adds report to --outputs).",
       [](const QString&, Options* o, QString*) {
         // Added to the groups rather than replacing them. As --outputs stands earlier in the
         // table, "--report --outputs json" still ends with both json and report.
         o->batch.output.groups |= kOutputReport;
         return true;
       }},
      {{"png-level"},
       "N",
       "PNG compression level 0..9 (default 1: fast; 6 is zlib's usual).",
       [](const QString& v, Options* o, QString* e) {
         return intIn(v, 0, 9, "--png-level", &o->batch.output.pngLevel, e);
       }},
      {{"j", "jobs"},
       "N",
       "Run N images at once, one plug-in object each (default 1).",
       [](const QString& v, Options* o, QString* e) {
         return intIn(v, 1, 256, "-j", &o->batch.workers, e);
       }},
      {{"keep-existing"},
       nullptr,
       "Refuse to run when a run's output folder exists (default: replace it whole).",
       [](const QString&, Options* o, QString*) { return o->keepExisting = true; }},
      {{"q", "quiet"},
       nullptr,
       "No warnings and no progress lines on stderr.",
       [](const QString&, Options* o, QString*) { return o->batch.quiet = true; }},
      {{"self-test"},
       nullptr,
       "Self-test each true run's model on its own image: turned, shifted, relit and scaled "
       "copies (docs/teach.md); the verdict goes into result.json and report.png, an NG counts "
       "as a false run and its folder is not written.",
       [](const QString&, Options* o, QString*) { return o->batch.selfTest = true; }},
      {{"keep-ng"},
       nullptr,
       "With --self-test, write an NG model's folder too (default: an NG model is not "
       "written, so a library holds only models that passed).",
       [](const QString&, Options* o, QString*) { return o->batch.output.keepNg = true; }},
      {{"schema"},
       nullptr,
       "Print the declared inputs and outputs as JSON and exit.",
       [](const QString&, Options* o, QString*) { return o->schema = true; }},
  };
  return flags;
}

void addOptions(QCommandLineParser* parser) {
  // A single dash followed by a word is read as a long option, so "-roi" means "--roi". One-letter
  // switches therefore cannot be joined: "-hq" is taken as an option named "hq".
  parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  for (const ProgramFlag& flag : programFlags()) {
    parser->addOption(flag.valueName ? QCommandLineOption(flag.names, QLatin1String(flag.help),
                                                          QLatin1String(flag.valueName))
                                     : QCommandLineOption(flag.names, QLatin1String(flag.help)));
  }
  // The plug-in's input flags come from the same table that parses their values and prints their
  // help, so a new entry in runInputs() shows up in all three.
  for (const RunInput& input : runInputs()) {
    parser->addOption(
        {QLatin1String(input.flag), QLatin1String(input.meaning), QLatin1String(input.valueName)});
  }
}

QString helpText() {
  QString text = QStringLiteral(
      "Usage: hubvalve-run [options] IMAGE|DIR|- ...\n"
      "       hubvalve-run [options] --job FILE|-\n"
      "       hubvalve-run --plugin FILE --set KEY=VALUE... [--id N] [--out DIR] IMAGE|DIR...\n"
      "           any plug-in, its declared inputs by key (docs/cli.md)\n"
      "       hubvalve-run --suggest IMAGE [--background FILE] [--center X,Y] [--report] "
      "[--out DIR]\n"
      "           the teach circles the image suggests, as a job entry (docs/cli.md)\n\n"
      "Runs the hub-valve plug-in on camera images as the inspection host does and writes\n"
      "what it publishes into one folder per image. A folder argument runs every image in\n"
      "it; \"-\" reads one image from stdin. The input flags apply to every image.\n\n"
      "Plug-in inputs (the plug-in's own key and description in brackets):\n");
  // Left column 28 wide, the right one wrapped at 70 characters.
  const auto row = [&text](const QString& left, const QString& right) {
    // Builds the current line word by word. "-j, --jobs N" has 12 characters and is padded to 28
    // plus a space, so its text starts at column 29; a left part of 29 or more is not cut, its
    // text just follows after a space.
    QString line = left;
    for (const QString& word : right.split(QLatin1Char(' '))) {
      // The first test keeps a line that holds no text yet from being sent out. After a wrap the
      // line is empty, so the next word is padded like a first one and lands in the same column.
      if (line.size() > 29 && line.size() + word.size() > 29 + 70) {
        text += QStringLiteral("  %1\n").arg(line);
        line.clear();
      }
      line = line.size() < 29 ? QStringLiteral("%1 ").arg(line, -28) + word : line + ' ' + word;
    }
    text += QStringLiteral("  %1\n").arg(line);
  };
  for (const RunInput& input : runInputs()) {
    row(QStringLiteral("--%1 %2").arg(QLatin1String(input.flag), QLatin1String(input.valueName)),
        QLatin1String(input.meaning));
    // Null for a flag that stands for no declared input of the plug-in; the help then names the
    // image record's id as its origin.
    const DeclaredInput* declared = input.declared();
    QString origin =
        declared ? QStringLiteral("[%1: %2]")
                       .arg(QLatin1String(declared->key), QString::fromUtf8(declared->description))
                 : QStringLiteral("[the image record's id]");
    if (declared && declared->defaultValue) {
      origin += QStringLiteral(" default %1").arg(*declared->defaultValue);
    }
    // The empty left part puts the key, description and default on a row of their own, below the
    // meaning and in line with it.
    row(QString(), origin);
  }
  text += QStringLiteral("\nProgram options:\n");
  for (const ProgramFlag& flag : programFlags()) {
    QStringList names;
    for (const QString& name : flag.names) {
      names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    }
    QString left = names.join(QStringLiteral(", "));
    if (flag.valueName) {
      left += QLatin1Char(' ') + QLatin1String(flag.valueName);
    }
    row(left, QLatin1String(flag.help));
  }
  text += helpClosing(
      {QStringLiteral(
           "hubvalve-run wheel.png --center 1224,1024 --roi 1610,1024,22 --bar-roi 1400,1024,40 "
           "--bar-num 5 --out results"),
       QStringLiteral("hubvalve-run --job samples/job.json --out results -j 8 --outputs json"),
       QStringLiteral("hubvalve-run --job samples/job.json --out lib --self-test --report"),
       QStringLiteral("hubvalve-run images/ --center 1224,1024 --roi 1610,1024,22 --bar-roi "
                      "1400,1024,40 --bar-num 5 --quiet"),
       QStringLiteral("hubvalve-run - --center 320,240 --roi 510,240,18 --bar-roi 400,240,30 "
                      "--bar-num 5 < wheel.png"),
       QStringLiteral("hubvalve-run --suggest samples/wheel-2-5spokes.png --background "
                      "samples/backGround/1.BMP --report"),
       QStringLiteral("hubvalve-run --plugin build/bin/libhubvalve_find.so --set "
                      "modelDir=build/samples/library wheel.png")},
      QStringLiteral("at least one run returned false or failed (image unreadable, a file not "
                     "written, the plug-in threw) or, with --self-test, gave an NG model"));
  return text;
}

bool inputFlagsSet(const QCommandLineParser& parser) {
  for (const RunInput& input : runInputs()) {
    if (parser.isSet(QLatin1String(input.flag))) {
      return true;
    }
  }
  return false;
}

// Flags are applied in table order. "--roi 1,2,3 --roi 4,5,6" hands over both circles in the order
// given, while a repeated flag with a single value hands over just its last one. On false the
// request may be partly filled.
bool parseInputFlags(const QCommandLineParser& parser, RunRequest* request, QString* error) {
  for (const RunInput& input : runInputs()) {
    const QStringList values = parser.values(QLatin1String(input.flag));
    // A repeated single-valued flag: the last one wins, as with most programs.
    const QStringList used =
        input.circles || values.isEmpty() ? values : QStringList{values.last()};
    for (const QString& value : used) {
      if (!applyFlagValue(input, value, request, error)) {
        return false;
      }
    }
  }
  return true;
}

// Fills the runs from one of two sources that exclude each other: a job file, or images that all
// share the input flags.
bool runsFromArguments(const QCommandLineParser& parser, Options* options, QString* error) {
  const QStringList arguments = parser.positionalArguments();
  if (parser.isSet(QStringLiteral("job"))) {
    // An input flag beside --job is refused rather than ignored, so nobody takes it to have
    // changed the runs of the job.
    if (!arguments.isEmpty() || inputFlagsSet(parser)) {
      *error = QStringLiteral("--job takes no image and no input flags");
      return false;
    }
    return readJobFile(parser.value(QStringLiteral("job")), &options->runs, error);
  }
  if (arguments.isEmpty()) {
    *error = QStringLiteral("expected an image, a folder, \"-\" or --job FILE; see --help");
    return false;
  }
  // The stream is used up by the first read, so a second "-" would find nothing left to decode.
  if (arguments.count(QStringLiteral("-")) > 1) {
    *error = QStringLiteral("stdin (\"-\") can be read only once");
    return false;
  }
  // Parsed once and copied for each image, so the runs differ only in their image path.
  RunRequest shared;
  QStringList images;
  if (!parseInputFlags(parser, &shared, error) || !expandImages(arguments, &images, error)) {
    return false;
  }
  // Two images with the same run name would write to the same folder, and the later could replace
  // the earlier one's results. The map keeps the path for each name so that the error can name
  // both images.
  QMap<QString, QString> pathByName;
  for (const QString& image : images) {
    RunRequest request = shared;
    request.imagePath = image;
    const QString name = runName(request);
    if (pathByName.contains(name)) {
      *error = QStringLiteral("two images would share the output folder \"%1\": %2 and %3")
                   .arg(name, pathByName.value(name), image);
      return false;
    }
    pathByName.insert(name, image);
    options->runs.push_back(request);
  }
  return true;
}

// Sets the defaults, applies the program flags, then collects the runs. `error` has to come in
// empty, because an empty text after a refused flag is what calls for the general message.
bool parseOptions(QCommandLineParser& parser, const QStringList& arguments, Options* options,
                  QString* error) {
  if (!parser.parse(arguments)) {
    *error = optionErrorText(parser);
    return false;
  }
  // Defaults go in before the flags are applied, so that --out and --plugin overwrite them. The
  // default plug-in path is relative to the program and not to the working directory, and needs
  // the QCoreApplication to exist.
  options->batch.outDir = QStringLiteral("hubvalve-out");
  options->pluginPath = QCoreApplication::applicationDirPath() + QStringLiteral("/hubvalve");
  for (const ProgramFlag& flag : programFlags()) {
    // Each flag is applied at most once; for a repeated one value() gives the last. A switch gets
    // an empty string.
    if (flag.apply && parser.isSet(flag.names.first()) &&
        !flag.apply(flag.valueName ? parser.value(flag.names.first()) : QString(), options,
                    error)) {
      if (error->isEmpty()) {
        *error = QStringLiteral("bad value for --%1").arg(flag.names.last());
      }
      return false;
    }
  }
  // These need no image, so "--schema" alone is complete and is not refused for a missing
  // argument. Bad values of other program flags have been refused by now, even beside --help.
  if (options->help || options->version || options->schema) {
    return true;
  }
  options->batch.output.existing =
      options->keepExisting ? StagedFolder::Existing::kRefuse : StagedFolder::Existing::kReplace;
  return runsFromArguments(parser, options, error);
}

// Returns the exit code so that a caller can print the cause and leave in one statement.
int fail(const QString& message) {
  std::fprintf(stderr, "hubvalve-run: %s\n", printableLine(message).toUtf8().constData());
  return kExitInputError;
}

// The declarations come from a live algorithm object: it is created, declares into a registry that
// only records, and goes back to the plug-in that made it. The registry outlives the object, so
// the JSON can be built afterwards.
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

int printRunVersion(const Options& options) {
  PluginHost plugin;
  QString error;
  // A plug-in that cannot be loaded is no failure here: the cause is printed where the path would
  // stand, and the program's version is still shown.
  const QString where = plugin.load(options.pluginPath, &error) ? plugin.path() : error;
  return printVersion("hubvalve-run", QStringLiteral("plug-in: %1").arg(where));
}

// Checked before the plug-in is loaded so that a typo costs no run.
bool inputsReady(const Options& options, QString* error) {
  // With --schema there are no runs, so the loop passes at once. Stdin has no path to look for and
  // skips the file test, but its output folder is still checked.
  for (const RunRequest& request : options.runs) {
    if (request.imagePath != QLatin1String("-") && !QFileInfo(request.imagePath).isFile()) {
      *error = QStringLiteral("image not found: %1").arg(request.imagePath);
      return false;
    }
    const QString dir = QDir(options.batch.outDir).absoluteFilePath(runName(request));
    // Looks at every run's folder before the first run starts, so one existing folder refuses the
    // whole batch instead of stopping it halfway.
    if (options.keepExisting && QFileInfo::exists(dir)) {
      *error = QStringLiteral("%1 exists and --keep-existing is set").arg(dir);
      return false;
    }
  }
  return true;
}

// The teach line's flags hand in the teaching plug-in's inputs only: another
// plug-in's (a model library, say) would quietly keep their defaults.
bool takesTheTeachInputs(const PluginHost& plugin, QString* error) {
  IAlgo* algo = plugin.create(error);
  if (!algo) {
    return false;
  }
  SubstituteParamRegistry registry;
  algo->declareParameters(nullptr, &registry);
  plugin.destroy(algo);
  // Only inputs are compared, outputs are skipped. The first input that no flag covers ends the
  // check and is named in the error.
  for (const DeclaredParam& p : registry.declared) {
    const bool known = std::any_of(runInputs().begin(), runInputs().end(), [&](const RunInput& in) {
      // An entry without a key belongs to no declared input, so it must not match any name.
      return in.key && p.name == QLatin1String(in.key);
    });
    if (p.isInput && !known) {
      *error = QStringLiteral(
                   "%1 declares the input \"%2\", which the teach line's flags do not set: give "
                   "its inputs with --set KEY=VALUE (they are listed by --plugin %1 --schema)")
                   .arg(plugin.path(), p.name);
      return false;
    }
  }
  return true;
}

// A batch that cannot start gives the input error code. Once it has run, a single false or failed
// run is enough for kExitRunFalse: with counts 10, 1 and 0 the sum is 1, not 0.
int runAll(const PluginHost& plugin, const Options& options) {
  BatchCounts counts;
  QString error;
  if (!takesTheTeachInputs(plugin, &error)) {
    return fail(error);
  }
  if (!runBatch(plugin, options.runs, options.batch, &counts, &error)) {
    return fail(error);
  }
  return counts.falseRuns + counts.failed == 0 ? kExitAllTrue : kExitRunFalse;
}

}  // namespace

int runCommandLine(const QStringList& arguments) {
  // Decided on the raw arguments, before the parser is set up, because these modes have flags of
  // their own that it would reject as unknown. Suggestion is asked first and so wins if both
  // apply.
  if (wantsSuggestion(arguments)) {
    return runSuggestCommandLine(arguments);
  }
  if (wantsGenericRun(arguments)) {
    return runGenericCommandLine(arguments);
  }
  QCommandLineParser parser;
  addOptions(&parser);
  Options options;
  QString error;
  const bool parsed = parseOptions(parser, arguments, &options, &error);
  // Help comes before version, and both before the input checks and the loading below, so they
  // work without an image and help works without a plug-in.
  if (parsed && options.help) {
    std::fprintf(stdout, "%s", helpText().toUtf8().constData());
    return kExitAllTrue;
  }
  if (parsed && options.version) {
    return printRunVersion(options);
  }
  // inputsReady runs only after a successful parse; either way `error` holds the cause of the one
  // that failed.
  if (!parsed || !inputsReady(options, &error)) {
    return fail(error);
  }
  // Declared outside the try block, so the plug-in object still exists while a handler reads the
  // text of an exception that came from it.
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
