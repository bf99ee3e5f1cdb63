/*
 * Turns the command line into one job, searches its camera images for a taught wheel type and its
 * valve, and prints one JSON line per image on stdout with remarks on stderr. runFindCommandLine
 * checks the flags and the job first; findAll then loads the model library and the given
 * background once and lets workers share them read-only. A worker runs findOne, which reads,
 * searches and writes files for one image and hands back a FoundImage. Printing, the tally and the
 * exit code are left to a second callback that takes the results in job order.
 */
#include "tools/find/find_cli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>  // the IMREAD_ names only

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>

#include "find_plugin/model_library_cache.h"
#include "find_plugin/wheel_search.h"
#include "finder/store/printable_text.h"
#include "finder/store/taught_view.h"
#include "plugin/channel_conversion.h"
#include "plugin/parallel_workers.h"
#include "plugin/stored_background.h"
#include "tools/cli/command_line.h"
#include "tools/find/find_job.h"
#include "tools/find/find_output.h"
#include "tools/find/find_report.h"
#include "tools/output/atomic_file.h"
#include "tools/output/image_file.h"
#include "tools/run/image_arguments.h"
#include "tools/run/run_job.h"

namespace hubvalve {

namespace {

// Filled by runFindCommandLine and passed on as const, so workers share it without a lock. An
// optional left unset stays unset on its way into the search, which keeps "no override" apart from
// a given value such as 0.
struct Options {
  FindJob job;
  QString outDir;  // empty: nothing written
  bool report = false;
  std::optional<double> minScore;        // override of the models' type score floors
  std::optional<double> minMargin;       // override of the margin floors
  std::optional<double> scaleTolerance;  // --scale-tolerance
  int maxModels = kMaxLibraryModels;     // --max-models
  int workers = 1;                       // -j: images searched at once
  bool quiet = false;                    // no progress lines on stderr
  // --add-view: the one image becomes a further view of the named model, its
  // valve at --valve-angle about the given centre, else where the finder puts it.
  bool addView = false;
  // Set only together with addView, because runFindCommandLine refuses the flag on its own. When
  // unset, addView falls back on the valve the search placed.
  std::optional<double> valveAngle;
};

// The widest --scale-tolerance: the finder searches sizes within 10 % only.
constexpr double kMaxScaleTolerance = 0.1;

// A station background larger than this many pixels a camera pixel is none of this station.
constexpr qint64 kBackgroundPixelsPerImagePixel = 16;

// Prefix of the stderr lines and the name given to the version output. loadLibrary, the help
// examples and the default output folder spell the name out themselves, so a rename has to touch
// those as well.
constexpr const char* kProgram = "hubvalve-find";

// The rest of the code looks options up by these same strings. QCommandLineParser answers an
// undeclared name with a warning and "not set", so a renamed option must change here and at its
// lookup together.
void addOptions(QCommandLineParser* parser) {
  // In this mode -quiet means --quiet instead of a run of one-letter flags. In return a short
  // option's value must stand apart: -j 4 works, while -j4 is read as an unknown option named j4.
  parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser->addHelpOption();
  parser->addVersionOption();
  parser->addPositionalArgument(QStringLiteral("image"),
                                QStringLiteral("Camera images of wheels, or folders of them."),
                                QStringLiteral("IMAGE|DIR..."));
  // An entry with a third string takes a value; one without is a plain switch, for which only
  // isSet is asked.
  parser->addOptions({
      {QStringLiteral("models"),
       QStringLiteral("Library of taught models (a folder of teach-run folders)."),
       QStringLiteral("LIB")},
      {QStringLiteral("model"), QStringLiteral("Locate with this model only; else recognise."),
       QStringLiteral("NAME")},
      {QStringLiteral("center"), QStringLiteral("Hub centre, refined from the image; else found."),
       QStringLiteral("X,Y")},
      {QStringLiteral("background"),
       QStringLiteral("Station background image; else the models' backGround/<id>.BMP."),
       QStringLiteral("FILE")},
      {QStringLiteral("out"),
       QStringLiteral("Write <name>/find.json per image here; two images of one name are refused."),
       QStringLiteral("DIR")},
      {QStringLiteral("report"),
       QStringLiteral("Also write <name>/report.png (--out, else ./hubvalve-find-out).")},
      {QStringLiteral("job"), QStringLiteral("JSON job file: library, images, centres."),
       QStringLiteral("FILE")},
      {QStringLiteral("min-score"),
       QStringLiteral("Least type score to call a wheel found; else each model's own floor."),
       QStringLiteral("S")},
      {QStringLiteral("min-margin"),
       QStringLiteral("Least lead (over the runner-up and of the valve over the other spoke "
                      "places); else each model's own floor."),
       QStringLiteral("M")},
      {QStringLiteral("scale-tolerance"),
       QStringLiteral("Recognising: a wheel more than this share larger or smaller than a "
                      "model's taught size is not that model (default 0.03)."),
       QStringLiteral("SHARE")},
      {QStringLiteral("max-models"),
       QStringLiteral("Read at most N model folders, the first by name; the rest are left out "
                      "with a warning (default 1000)."),
       QStringLiteral("N")},
      {{QStringLiteral("j"), QStringLiteral("jobs")},
       QStringLiteral("Search N images at once (default 1); the output stays in job order and "
                      "is the same as with 1."),
       QStringLiteral("N")},
      {QStringLiteral("add-view"),
       QStringLiteral("Store the one image as a further view of the --model's type in its model "
                      "folder (views/), about the --center, its valve where the finder puts it "
                      "or at --valve-angle: for a wheel a person has checked.")},
      {QStringLiteral("valve-angle"),
       QStringLiteral("With --add-view: the valve's angle about --center, degrees "
                      "counter-clockwise from +x on screen, as the person read it."),
       QStringLiteral("DEG")},
      {{QStringLiteral("q"), QStringLiteral("quiet")},
       QStringLiteral(
           "No progress lines on stderr; warnings, failures and the closing line stay.")},
  });
}

QString helpText(const QCommandLineParser& parser) {
  return parser.helpText() +
         helpClosing(
             {QStringLiteral("hubvalve-find --models lib wheel.png"),
              QStringLiteral("hubvalve-find --models lib --model wheel-2-5spokes --center 508,406 "
                             "wheel.png"),
              QStringLiteral("hubvalve-find --job find.json --out found --report -j 4"),
              QStringLiteral("hubvalve-find --models lib --model wheel-2-5spokes --center 508,406 "
                             "--add-view checked.png"),
              QStringLiteral("hubvalve-find --models lib --background backGround/1.BMP images/")},
             QStringLiteral("at least one image was not found (not sure, no taught type, no "
                            "valve, image unusable) or its files were not written"));
}

// Fills the job from one of two sources, a job file or the positional images, and then lays the
// flags over it. On failure the job may be half filled, so a caller must drop it.
bool parseJob(const QCommandLineParser& parser, FindJob* job, QString* error) {
  const QStringList images = parser.positionalArguments();
  if (parser.isSet(QStringLiteral("job"))) {
    // Images and centres come from one source only, so there is no question of which centre
    // belongs to which image.
    if (!images.isEmpty() || parser.isSet(QStringLiteral("center"))) {
      *error = QStringLiteral("--job takes no image and no --center (put them in the job)");
      return false;
    }
    if (!readFindJob(parser.value(QStringLiteral("job")), job, error)) {
      return false;
    }
  } else {
    if (images.isEmpty()) {
      *error = QStringLiteral("expected at least one image (or --job FILE); see --help");
      return false;
    }
    std::optional<QPointF> centre;
    if (parser.isSet(QStringLiteral("center"))) {
      QPointF point;
      const QString text = parser.value(QStringLiteral("center"));
      if (!parsePoint(text, &point)) {
        *error = QStringLiteral("bad value for --center: \"%1\" (want X,Y)").arg(text);
        return false;
      }
      centre = point;
    }
    // Folders by their images, as hubvalve-run takes them.
    QStringList files;
    if (!expandImages(images, &files, error)) {
      return false;
    }
    for (const QString& image : files) {
      // The one --center goes with every image listed, including those a folder expanded to. The
      // empty name makes findRunName fall back on the file's base name.
      job->requests.push_back({image, QString(), centre});
    }
  }
  // Flags given beside a job file take the place of its values.
  if (parser.isSet(QStringLiteral("models"))) {
    // A relative path given as a flag counts from the current directory, while one inside a job
    // file counts from that file's folder. With the job /a/find.json run from /b, "lib" in the job
    // is /a/lib but --models lib is /b/lib.
    job->modelsPath = QFileInfo(parser.value(QStringLiteral("models"))).absoluteFilePath();
  }
  if (parser.isSet(QStringLiteral("model"))) {
    job->modelName = parser.value(QStringLiteral("model"));
  }
  if (parser.isSet(QStringLiteral("background"))) {
    job->backgroundPath = QFileInfo(parser.value(QStringLiteral("background"))).absoluteFilePath();
  }
  // Asked only after the flags are laid over the job, since either source may name the library.
  if (job->modelsPath.isEmpty()) {
    *error = QStringLiteral("no model library: give --models LIB");
    return false;
  }
  return true;
}

// A floor flag: a number within [lo, hi], or absent.
bool parseFloor(const QCommandLineParser& parser, const QString& name, double lo, double hi,
                std::optional<double>* out, QString* error) {
  if (!parser.isSet(name)) {
    // An absent flag is a success that leaves the optional unset, so the models' own floors stay
    // in force.
    return true;
  }
  bool ok = false;
  const double v = parser.value(name).toDouble(&ok);
  if (!ok || !std::isfinite(v) || v < lo || v > hi) {
    *error = QStringLiteral("bad value for --%1: \"%2\" (want a number from %3 to %4)")
                 .arg(name, parser.value(name))
                 .arg(lo)
                 .arg(hi);
    return false;
  }
  *out = v;
  return true;
}

int fail(const QString& message) {
  return inputError(kProgram, message);
}

// Compact form has no line breaks and JSON escapes those inside strings, so one object is exactly
// one line of stdout.
QByteArray lineOf(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// --add-view stores one image, checked by a person, as a view of one named type about its hub.
bool addViewReady(const Options& options, QString* error) {
  if (!options.addView) {
    return true;
  }
  // The order of these tests matters: front() may only be touched once the size is known to be 1.
  // The size is taken after folders were expanded, so a folder passes only if it yields a single
  // image.
  if (options.job.modelName.isEmpty() || options.job.requests.size() != 1 ||
      !options.job.requests.front().centre) {
    *error = QStringLiteral("--add-view takes one image, its --model and its hub's --center");
    return false;
  }
  return true;
}

// Checked before the library is loaded so that a typo costs no search.
bool inputsReady(const Options& options, QString* error) {
  // Output name to the image that claimed it. Images a/wheel.png and b/wheel.bmp are both named
  // "wheel", so the second find.json would replace the first. That only matters when files are
  // written, which is why the clash is refused only with an output folder set.
  QMap<QString, QString> imageByName;
  for (const FindRequest& request : options.job.requests) {
    if (!QFileInfo(request.imagePath).isFile()) {
      *error = QStringLiteral("image not found: %1").arg(request.imagePath);
      return false;
    }
    const QString name = findRunName(request);
    if (!options.outDir.isEmpty() && imageByName.contains(name)) {
      *error = QStringLiteral("two images would share the output folder \"%1\": %2 and %3")
                   .arg(name, imageByName.value(name), request.imagePath);
      return false;
    }
    imageByName.insert(name, request.imagePath);
  }
  const QString& background = options.job.backgroundPath;
  // Only the file's existence is tested here; whether it can be read and fits a model is left to
  // givenBackground, which needs the loaded library.
  if (!background.isEmpty() && !QFileInfo(background).isFile()) {
    *error = QStringLiteral("background not found: %1").arg(background);
    return false;
  }
  return true;
}

// The library as the plug-in loads it, refused model folders reported on stderr.
std::shared_ptr<const LoadedLibrary> loadLibrary(const FindJob& job, int maxModels,
                                                 QString* error) {
  // The cache lives for this call only. The returned shared_ptr keeps the library alive after it,
  // and findAll holds that pointer until the last image is done.
  ModelLibraryCache cache;
  bool reloaded = false;
  std::shared_ptr<const LoadedLibrary> library =
      cache.get(job.modelsPath, &reloaded, error, maxModels);
  if (!library) {
    return nullptr;
  }
  // Refusals, warnings and self-test remarks do not stop the run. They are printed before the
  // checks below, so when no usable model is left the reason for each refusal already stands on
  // stderr.
  for (const std::string& refused : library->refused) {
    std::fprintf(stderr, "hubvalve-find: model refused: %s\n", printableLine(refused).c_str());
  }
  for (const std::string& line : library->library.warnings()) {
    std::fprintf(stderr, "hubvalve-find: model not recognisable: %s\n",
                 printableLine(line).c_str());
  }
  for (int i = 0; i < library->library.size(); ++i) {
    const TaughtModel& model = library->library.model(i);
    // Such a model is only reported; it stays in the library and takes part in the search.
    if (!model.selfTestNg.empty()) {
      std::fprintf(stderr, "hubvalve-find: model %s was saved with a self-test NG: %s\n",
                   model.name.c_str(), model.selfTestNg.c_str());
    }
  }
  if (library->library.size() == 0) {
    *error = QStringLiteral("model library %1 holds no usable model").arg(job.modelsPath);
    return nullptr;
  }
  // A negative index means no such name. addView relies on this check: it hands the result of the
  // same lookup to library.model() without testing it again.
  if (!job.modelName.isEmpty() && library->library.indexOf(job.modelName.toStdString()) < 0) {
    *error =
        QStringLiteral("model library %1 holds no model \"%2\"").arg(job.modelsPath, job.modelName);
    return nullptr;
  }
  return library;
}

// Pixels of the largest image any model of the library was taught on: a
// camera image declaring more is refused before a pixel of it is decoded.
int64_t largestTaughtImagePixels(const ModelLibrary& library) {
  int64_t largest = 0;
  for (int i = 0; i < library.size(); ++i) {
    const cv::Size size = library.model(i).imageSize;
    // One side is widened before the multiplication so that the product is formed in 64 bits. A
    // size of 50000x50000 gives 2,500,000,000, which is more than an int can hold.
    largest = std::max(largest, static_cast<int64_t>(size.width) * size.height);
  }
  return largest;
}

QString sizeText(cv::Size size) {
  return QStringLiteral("%1x%2").arg(size.width).arg(size.height);
}

// The image of --background, read once before any camera image: one that
// cannot be read, or fits no model that may search (the named one, else any),
// would make every image unusable, so it is an input error. An empty image
// when no --background is given.
std::optional<cv::Mat> givenBackground(const FindJob& job, const ModelLibrary& library,
                                       QString* error) {
  // The result has three meanings for findAll: nullopt is an error that ends the run, an empty
  // image says that no --background was given, and anything else is the background to use.
  if (job.backgroundPath.isEmpty()) {
    return cv::Mat();
  }
  // The limit follows the largest taught image: with models taught on 1000x800, that is 800,000
  // pixels and the background may have up to 12,800,000.
  const cv::Mat background = readStoredBackground(
      job.backgroundPath, kBackgroundPixelsPerImagePixel * largestTaughtImagePixels(library));
  if (background.empty()) {
    *error = QStringLiteral("background %1 cannot be read as an 8-bit image of at most %2 pixels")
                 .arg(job.backgroundPath)
                 .arg(kBackgroundPixelsPerImagePixel * largestTaughtImagePixels(library));
    return std::nullopt;
  }
  // -1 lets the loop look at all models; a named model narrows it to that one, since no other
  // model will search.
  const int named = job.modelName.isEmpty() ? -1 : library.indexOf(job.modelName.toStdString());
  // Needed only for the error text, with repeats dropped: models taught on 640x480, 640x480 and
  // 800x600 are reported as "640x480 and 800x600".
  QStringList sizes;
  for (int i = 0; i < library.size(); ++i) {
    if (named >= 0 && i != named) {
      continue;
    }
    if (library.model(i).imageSize == background.size()) {
      return background;
    }
    if (!sizes.contains(sizeText(library.model(i).imageSize))) {
      sizes << sizeText(library.model(i).imageSize);
    }
  }
  *error = QStringLiteral("background %1 is %2, but %3 taught on %4 images")
               .arg(job.backgroundPath, sizeText(background.size()),
                    named >= 0 ? QStringLiteral("model \"%1\" was").arg(job.modelName)
                               : QStringLiteral("the models were"),
                    sizes.join(QStringLiteral(" and ")));
  return std::nullopt;
}

// The station background: `station` (read from --background), else the
// stored background of the model's teach run beside this program, as the
// plug-in reads it (none when missing). Empty with `error` for a --background
// of another size than this image.
cv::Mat backgroundFor(const FindJob& job, const ModelLibrary& library, const cv::Mat& station,
                      const cv::Mat& gray, QString* error) {
  if (!station.empty()) {
    // givenBackground only made sure that the size fits some model. In a library taught on several
    // sizes a camera image can still differ from it, and then this one image fails while the
    // others go on.
    if (station.size() != gray.size()) {
      *error = QStringLiteral("background %1 is not a %2x%3 image")
                   .arg(job.backgroundPath)
                   .arg(gray.cols)
                   .arg(gray.rows);
      return cv::Mat();
    }
    // Copying a cv::Mat copies the header, not the pixels, so all workers look at the same buffer
    // and nothing in a search may write to it.
    return station;
  }
  const qint64 maxPixels = kBackgroundPixelsPerImagePixel * static_cast<qint64>(gray.total());
  const int index = backgroundModelIndex(library, job.modelName.toStdString());
  // Both a lookup without a result and a model without a stored background end up as an id of 0 or
  // less, which means searching without a background.
  const int id = index >= 0 ? library.model(index).backgroundId : 0;
  if (id <= 0) {
    return cv::Mat();
  }
  cv::Mat background = readStoredBackground(storedBackgroundPath(hostProgramDir(), id), maxPixels);
  // Unlike a --background of the wrong size, a stored one that is missing or of another size sets
  // no error: the image is searched without it.
  return background.size() == gray.size() ? background : cv::Mat();
}

cv::Mat readGray(const QString& path, int64_t maxPixels, QString* error) {
  QString cause;
  // IMREAD_UNCHANGED keeps the file's own bit depth, so the depth test below can see a 16-bit
  // image. Other read modes would reduce it to 8 bits unnoticed.
  const cv::Mat image = readImageFile(path, cv::IMREAD_UNCHANGED, &cause, maxPixels);
  // The hint hangs on the wording of the cause that readImageFile gives; if that text changes, the
  // hint silently disappears. It is added only when the library's limit is the tighter one, as
  // otherwise the general camera limit may be the one that was exceeded.
  if (image.empty() && cause.startsWith(QLatin1String("declares ")) &&
      maxPixels < kMaxCameraImagePixels) {
    cause += QStringLiteral(", the largest image the library was taught on");
  }
  cv::Mat gray;
  if (image.empty()) {
    *error = QStringLiteral("cannot read image: %1: %2").arg(path, cause);
    return gray;
  }
  if (image.depth() != CV_8U) {
    *error = QStringLiteral("image is not 8-bit: %1").arg(path);
    return gray;
  }
  convertChannels(image, gray, ChannelConversion::ToGray);
  // An empty result is read as a channel count the conversion does not take. The caller goes by
  // the empty image, so the error must be set on each path that returns one.
  if (gray.empty()) {
    *error = QStringLiteral("image has %1 channels (1, 3 or 4 are read): %2")
                 .arg(image.channels())
                 .arg(path);
  }
  return gray;
}

// Called only with an output folder set. The report goes first and find.json last, so a failed
// report means that this run adds no find.json to the folder.
bool writeOutputs(const Options& options, const FindRequest& request, const cv::Mat& gray,
                  const ModelLibrary& library, const WheelSearchResult& result,
                  const QJsonObject& line, QString* error) {
  const QString dir = QDir(options.outDir).absoluteFilePath(findRunName(request));
  if (!QDir().mkpath(dir)) {
    *error = QStringLiteral("cannot create output folder %1").arg(dir);
    return false;
  }
  if (options.report && !writeImageAtomically(QDir(dir).filePath(QStringLiteral("report.png")),
                                              findReportImage(gray, library, result), {}, error)) {
    return false;
  }
  // The same object that goes to stdout, indented here, so file and line cannot disagree.
  return writeFileAtomically(QDir(dir).filePath(QStringLiteral("find.json")),
                             QJsonDocument(line).toJson(QJsonDocument::Indented), error);
}

// Stores the image as a further view of the named model: about the given
// centre at the person's --valve-angle, else about the centre the finder used
// at the valve it placed (found or withheld). False with the cause in `messages`.
bool addView(const Options& options, const FindRequest& request, const cv::Mat& gray,
             const ModelLibrary& library, const WheelSearchResult& result, QStringList* messages) {
  // addViewReady guarantees a model name and loadLibrary that the name exists, so the index is
  // valid here.
  const int index = library.indexOf(options.job.modelName.toStdString());
  TaughtView view;
  view.name = plainViewName(findRunName(request).toStdString());
  view.image = gray;
  if (options.valveAngle && request.centre) {
    view.centre = cv::Point2d(request.centre->x(), request.centre->y());
    view.valveAngleDeg = *options.valveAngle;
  } else if (result.find && result.bestIndex == index) {
    view.centre = result.find->centre;
    view.valveAngleDeg = result.find->valveAngleDeg;
  } else {
    *messages << QStringLiteral("%1: no valve of model %2 to store as a view; give --valve-angle")
                     .arg(request.imagePath, options.job.modelName);
    return false;
  }
  const TaughtModel& model = library.model(index);
  std::string why;
  // Only the model's folder gains the view; the library in memory is const and shared with the
  // other workers. Success adds a message too, so a non-empty list does not mean failure.
  if (!writeTaughtView(QString::fromStdString(model.folder), view, why)) {
    *messages << QStringLiteral("%1: view not stored: %2")
                     .arg(request.imagePath, QString::fromStdString(why));
    return false;
  }
  *messages << QStringLiteral("view %1 stored in model %2: centre %3,%4, valve %5 deg")
                   .arg(QString::fromStdString(view.name), options.job.modelName)
                   .arg(view.centre.x, 0, 'f', 2)
                   .arg(view.centre.y, 0, 'f', 2)
                   .arg(view.valveAngleDeg, 0, 'f', 2);
  return true;
}

// One image's answer, waiting for its turn to be printed.
struct FoundImage {
  QJsonObject line;      // stdout's line (also for an image that could not be searched)
  QStringList messages;  // stderr's lines about it, the program's name still to add
  bool found = false;    // a found verdict whose files, if asked for, were written
};

// One image searched: its line (model null and the cause under "error" when it
// could not be searched) and what stderr says about it.
FoundImage findOne(const Options& options, const ModelLibrary& library, const cv::Mat& station,
                   const FindRequest& request) {
  FoundImage done;
  QString error;
  // Shared exit for images that cannot be searched: they still get their JSON line and a message,
  // and found stays false, which turns the exit code to 1.
  const auto unsearched = [&](const QString& cause) {
    done.line = unsearchedJson(request, cause);
    done.messages << cause;
    return done;
  };
  const cv::Mat gray = readGray(request.imagePath, largestTaughtImagePixels(library), &error);
  if (gray.empty()) {
    return unsearched(error);
  }
  WheelSearchOptions search;
  search.modelName = options.job.modelName.toStdString();
  search.minScore = options.minScore;
  search.minMargin = options.minMargin;
  search.scaleTolerance = options.scaleTolerance;
  if (request.centre) {
    search.centre = cv::Point2d(request.centre->x(), request.centre->y());
  }
  search.background = backgroundFor(options.job, library, station, gray, &error);
  // The error text decides, not the returned image, because an empty background is also the normal
  // answer for "none". The text is still empty at this point, as a successful readGray leaves it
  // alone.
  if (!error.isEmpty()) {
    return unsearched(error);
  }
  WheelSearchResult result;
  std::string why;
  // False means the search could not be carried out. A search that ran but did not settle on a
  // wheel returns true with result.found false, and goes on to have its line and files written.
  if (!searchWheel(gray, library, search, result, why)) {
    return unsearched(QStringLiteral("%1: %2").arg(request.imagePath, QString::fromStdString(why)));
  }
  for (const std::string& leftOut : result.leftOut) {
    done.messages << QStringLiteral("%1: %2").arg(request.imagePath,
                                                  QString::fromStdString(leftOut));
  }
  done.line = findToJson(request, library, result);
  // Without an output folder the first operand is true and nothing is written. With one, files are
  // written whatever the verdict, so a wheel not found can be looked into as well.
  const bool written = options.outDir.isEmpty() ||
                       writeOutputs(options, request, gray, library, result, done.line, &error);
  if (!written) {
    done.messages << error;
  }
  // Only a found verdict is a success, and not one whose files were lost.
  done.found = result.found && written;
  if (options.addView) {
    // What --add-view stands or falls by: the view stored.
    done.found = addView(options, request, gray, library, result, &done.messages);
  }
  return done;
}

// How a batch went: images by verdict, and those not found by why.
class FindTally {
 public:
  // Counts from the JSON line that was printed, so the summary matches stdout. A missing map entry
  // starts at 0, so the first image of a verdict makes it 1.
  void add(const QJsonObject& line) {
    const QString verdict = line.value(QStringLiteral("verdict")).toString();
    ++byVerdict_[verdict];
    const QString why = line.value(QStringLiteral("why")).toString();
    if (!why.isEmpty()) {
      ++byWhy_[verdict][why];
    }
    ++images_;
  }

  // "8 images: 6 found, 1 not sure (valve ambiguous 1), 1 not found (not a taught type 1)".
  QString text() const {
    // QMap walks its keys in sorted order, so the text does not depend on the order of the images:
    // "not found" is listed before "not sure".
    QStringList parts;
    for (auto v = byVerdict_.cbegin(); v != byVerdict_.cend(); ++v) {
      QString part = QStringLiteral("%1 %2").arg(v.value()).arg(v.key());
      QStringList reasons;
      // A verdict that never came with a reason yields an empty map here and so gets no brackets.
      const QMap<QString, int> whys = byWhy_.value(v.key());
      for (auto w = whys.cbegin(); w != whys.cend(); ++w) {
        reasons << QStringLiteral("%1 %2").arg(w.key()).arg(w.value());
      }
      if (!reasons.isEmpty()) {
        part += QStringLiteral(" (%1)").arg(reasons.join(QStringLiteral(", ")));
      }
      parts << part;
    }
    return QStringLiteral("%1 images: %2").arg(images_).arg(parts.join(QStringLiteral(", ")));
  }

 private:
  int images_ = 0;
  QMap<QString, int> byVerdict_;
  QMap<QString, QMap<QString, int>> byWhy_;
};

// "found wheel-2-5spokes", "not found (not a taught type)".
QString progressText(const QJsonObject& line) {
  const QString verdict = line.value(QStringLiteral("verdict")).toString();
  const QString model = line.value(QStringLiteral("model")).toString();
  const QString why = line.value(QStringLiteral("why")).toString();
  return why.isEmpty() ? QStringLiteral("%1 %2").arg(verdict, model)
                       : QStringLiteral("%1 (%2)").arg(verdict, why);
}

// The clock starts before the library is loaded, so the time in the closing line includes loading.
// The library and background live in this frame while workers hold references to them, so all
// workers must be done before it returns.
int findAll(const Options& options) {
  QElapsedTimer clock;
  clock.start();
  QString error;
  const std::shared_ptr<const LoadedLibrary> library =
      loadLibrary(options.job, options.maxModels, &error);
  if (!library) {
    return fail(error);
  }
  const std::optional<cv::Mat> station = givenBackground(options.job, library->library, &error);
  if (!station) {
    return fail(error);
  }
  const QVector<FindRequest>& requests = options.job.requests;
  const int count = requests.size();
  // More workers than images would have nothing to do: -j 8 with 3 images gives 3. The outer max
  // keeps at least one.
  const int workers = std::max(1, std::min(options.workers, count));
  // The workers are the parallelism; OpenCV's pool on top of them would only
  // oversubscribe the cores. The search gives the same answer on any number.
  const int openCvThreads = cv::getNumThreads();
  if (workers > 1) {
    cv::setNumThreads(1);
  }
  // Starts as success and is only ever changed to kFindSomeNotFound, so one failed image decides
  // the exit code whatever follows.
  int code = kFindAllFound;
  FindTally tally;
  runInJobOrder<FoundImage>(
      count, workers,
      [&](int, int i) {
        try {
          return findOne(options, library->library, *station, requests[i]);
        } catch (const std::exception& e) {
          // Out of memory around one image: it fails, the others go on.
          const QString cause = QString::fromLocal8Bit(e.what());
          return FoundImage{unsearchedJson(requests[i], cause), {cause}, false};
        }
      },
      [&](int i, FoundImage& done) {
        std::fprintf(stdout, "%s\n", lineOf(done.line).constData());
        // Stdout is fully buffered when it goes to a pipe. The flush lets a program reading the
        // lines have each answer as soon as its turn comes.
        std::fflush(stdout);
        for (const QString& message : done.messages) {
          std::fprintf(stderr, "%s: %s\n", kProgram, printableLine(message).toUtf8().constData());
        }
        // A single image gets no progress line and no closing line, as its JSON line says it all.
        if (count > 1 && !options.quiet) {
          std::fprintf(stderr, "%s: [%d/%d] %s: %s\n", kProgram, i + 1, count,
                       printableLine(findRunName(requests[i])).toUtf8().constData(),
                       progressText(done.line).toUtf8().constData());
        }
        // The tally and the exit code are changed without a lock, which holds only as long as this
        // callback is not run by two threads at once.
        tally.add(done.line);
        if (!done.found) {
          code = kFindSomeNotFound;
        }
      });
  // The OpenCV thread count is a setting of the whole process, so the earlier value is put back
  // for whatever runs after this call.
  cv::setNumThreads(openCvThreads);
  if (count > 1) {
    std::fprintf(stderr, "%s: %s in %.2f s\n", kProgram, tally.text().toUtf8().constData(),
                 clock.elapsed() / 1000.0);
  }
  return code;
}

}  // namespace

int runFindCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  addOptions(&parser);
  Options options;
  QString error;
  // parse() returns on a bad option, where process() would print and end the program itself. This
  // keeps the exit codes in our hands, and is also why --help and --version are answered below.
  if (!parser.parse(arguments)) {
    return fail(optionErrorText(parser));
  }
  if (parser.isSet(QStringLiteral("help"))) {
    std::fprintf(stdout, "%s", helpText(parser).toUtf8().constData());
    return kFindAllFound;
  }
  if (parser.isSet(QStringLiteral("version"))) {
    return printVersion(kProgram);
  }
  options.report = parser.isSet(QStringLiteral("report"));
  options.outDir = parser.value(QStringLiteral("out"));
  options.quiet = parser.isSet(QStringLiteral("quiet"));
  // The default must be set before inputsReady runs, so that images sharing a name are refused for
  // a bare --report too.
  if (options.report && options.outDir.isEmpty()) {
    options.outDir = QStringLiteral("hubvalve-find-out");
  }
  if (parser.isSet(QStringLiteral("jobs"))) {
    bool ok = false;
    const QString text = parser.value(QStringLiteral("jobs"));
    options.workers = text.toInt(&ok);
    if (!ok || options.workers < 1 || options.workers > 256) {
      return fail(QStringLiteral("bad value for -j: \"%1\" (want 1..256)").arg(text));
    }
  }
  if (parser.isSet(QStringLiteral("scale-tolerance"))) {
    bool ok = false;
    const QString text = parser.value(QStringLiteral("scale-tolerance"));
    const double share = text.toDouble(&ok);
    // Written as !(share > 0.0) so that NaN is refused: every comparison with it is false, and
    // share <= 0.0 would let it pass.
    if (!ok || !(share > 0.0) || share > kMaxScaleTolerance) {
      return fail(
          QStringLiteral("bad value for --scale-tolerance: \"%1\" (want a share in (0, %2])")
              .arg(text)
              .arg(kMaxScaleTolerance));
    }
    options.scaleTolerance = share;
  }
  if (parser.isSet(QStringLiteral("max-models"))) {
    bool ok = false;
    const QString text = parser.value(QStringLiteral("max-models"));
    options.maxModels = text.toInt(&ok);
    if (!ok || options.maxModels < 1 || options.maxModels > kLargestModelCap) {
      return fail(QStringLiteral("bad value for --max-models: \"%1\" (want 1 to %2)")
                      .arg(text)
                      .arg(kLargestModelCap));
    }
  }
  options.addView = parser.isSet(QStringLiteral("add-view"));
  if (parser.isSet(QStringLiteral("valve-angle"))) {
    bool ok = false;
    const QString text = parser.value(QStringLiteral("valve-angle"));
    const double angle = text.toDouble(&ok);
    // More than one turn is accepted so that the angle can be written either way: -90 and 270 are
    // the same direction, and 450 is the same as 90. The value is passed on as given.
    if (!ok || !std::isfinite(angle) || angle < -360.0 || angle > 720.0) {
      return fail(QStringLiteral("bad value for --valve-angle: \"%1\" (want degrees)").arg(text));
    }
    if (!options.addView) {
      return fail(QStringLiteral("--valve-angle goes with --add-view"));
    }
    options.valveAngle = angle;
  }
  // The chain stops at the first failure, so a single error is reported. parseJob must come first
  // because the next two checks read the job it fills.
  if (!parseJob(parser, &options.job, &error) || !addViewReady(options, &error) ||
      !inputsReady(options, &error) ||
      !parseFloor(parser, QStringLiteral("min-score"), -1.0, 1.0, &options.minScore, &error) ||
      !parseFloor(parser, QStringLiteral("min-margin"), 0.0, 2.0, &options.minMargin, &error)) {
    return fail(error);
  }
  startParallelWorkers();
  // Catches what is thrown outside a single image's search, such as while loading the library;
  // findAll deals with exceptions around one image itself.
  try {
    return findAll(options);
  } catch (const std::exception& e) {
    return fail(QStringLiteral("unexpected failure: %1").arg(QString::fromLocal8Bit(e.what())));
  }
}

}  // namespace hubvalve
