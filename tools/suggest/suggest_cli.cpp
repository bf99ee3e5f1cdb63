/*
 * Serves one --suggest command line from start to end: it reads the image and an optional
 * background as gray, lets suggestTeach find the circles, lists the valve candidates on stderr and
 * prints one JSON job entry on stdout. With --report the same suggestion is drawn into
 * suggest.png. Messages go to stderr, so stdout holds nothing but the entry. The entry is printed
 * before the picture is written, so a failed report ends with a non-zero code although the entry
 * is already out.
 */
#include "tools/suggest/suggest_cli.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>

#include "finder/teach/teach_suggestion.h"
#include "tools/cli/command_line.h"
#include "tools/output/atomic_file.h"
#include "tools/output/image_file.h"
#include "tools/report/picture_colours.h"

namespace hubvalve {

namespace {

constexpr int kExitSuggested = 0;
// Also returned when the report picture cannot be written.
constexpr int kExitNoSuggestion = 1;
constexpr int kExitInputError = 2;

// Hands the code back so that a caller can print and leave in one statement.
int fail(int code, const QString& message) {
  std::fprintf(stderr, "hubvalve-run: %s\n", message.toUtf8().constData());
  return code;
}

// The plug-in rounds circle centres to whole pixels: suggest them so.
QJsonArray circleJson(const SuggestedCircle& c) {
  // Centre (412.6, 300.2) with radius 7.64 becomes [413, 300, 7.6].
  return QJsonArray{std::round(c.centre.x), std::round(c.centre.y),
                    roundedToDecimals(c.radiusPx, 1)};
}

// The hub centre keeps two decimals, unlike the circle centres. roi and barRoi are lists of
// circles, so the single circle of each is wrapped in an array of its own.
QJsonObject jobEntry(const QString& image, const TeachSuggestion& s) {
  QJsonObject entry;
  entry.insert("image", image);
  entry.insert("center", QJsonArray{roundedToDecimals(s.wheel.centre.x, 2),
                                    roundedToDecimals(s.wheel.centre.y, 2)});
  entry.insert("roi", QJsonArray{circleJson(s.roi)});
  entry.insert("barRoi", QJsonArray{circleJson(s.barRoi)});
  entry.insert("barNum", s.spokeCount);
  return entry;
}

// Wheel circles and numbered valve candidates in the suggestion's green, the
// first candidate as the valve circle it becomes (magenta), the spoke circle
// cyan and the centre yellow, as every picture draws them, with a legend.
cv::Mat reportPicture(const cv::Mat& gray, const TeachSuggestion& s) {
  cv::Mat bgr;
  cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  // Line width, text and legend grow with the image: 1 up to 1599 px wide, 3 at 2400 px.
  const int thick = std::max(1, gray.cols / 800);
  const cv::Point c(cvRound(s.wheel.centre.x), cvRound(s.wheel.centre.y));
  cv::circle(bgr, c, cvRound(s.wheel.tyreRadiusPx), kSuggestedColour, thick, cv::LINE_AA);
  if (s.wheel.rimRadiusPx > 0) {
    cv::circle(bgr, c, cvRound(s.wheel.rimRadiusPx), kSuggestedColour, thick, cv::LINE_AA);
  }
  cv::drawMarker(bgr, c, kHubColour, cv::MARKER_TILTED_CROSS, 8 * thick + 12, 2 * thick);
  // Runs from the last candidate to the first, so that the valve circle is drawn over the others
  // where they overlap. The test comes before the decrement, which keeps the unsigned k from
  // wrapping and skips an empty list.
  for (size_t k = s.valves.size(); k-- > 0;) {
    const ValveCandidate& v = s.valves[k];
    const cv::Point p(cvRound(v.circle.centre.x), cvRound(v.circle.centre.y));
    const cv::Scalar colour = k == 0 ? kValveColour : kSuggestedColour;
    // At least 3 px, so that a tiny candidate still shows as a ring.
    cv::circle(bgr, p, std::max(3, cvRound(v.circle.radiusPx)), colour, thick, cv::LINE_AA);
    cv::putText(bgr, std::to_string(k + 1), p + cv::Point(cvRound(v.circle.radiusPx) + 3, 0),
                cv::FONT_HERSHEY_SIMPLEX, 0.5 * thick, colour, thick, cv::LINE_AA);
  }
  const cv::Point b(cvRound(s.barRoi.centre.x), cvRound(s.barRoi.centre.y));
  cv::circle(bgr, b, std::max(2, cvRound(s.barRoi.radiusPx)), kSpokeColour, thick, cv::LINE_AA);
  const struct {
    const cv::Scalar& colour;
    const char* text;
  } legend[] = {{kHubColour, "hub centre"},
                {kValveColour, "valve circle (candidate 1)"},
                {kSuggestedColour, "tyre and rim, other candidates by rank"},
                {kSpokeColour, "spoke circle"}};
  const double size = 0.5 * thick;
  const int line = 22 * thick;
  // The 4 is the number of legend rows: a new row needs a taller box. With thick 1 the box is 360
  // x 96 px and the rows stand at y 22, 44, 66 and 88.
  cv::rectangle(bgr, cv::Rect(0, 0, 360 * thick, line * 4 + 8 * thick), cv::Scalar(30, 30, 30),
                cv::FILLED);
  for (size_t i = 0; i < std::size(legend); ++i) {
    const int y = line * static_cast<int>(i + 1);
    cv::rectangle(bgr, cv::Rect(8 * thick, y - 11 * thick, 14 * thick, 10 * thick),
                  legend[i].colour, cv::FILLED);
    cv::putText(bgr, legend[i].text, {30 * thick, y}, cv::FONT_HERSHEY_SIMPLEX, size,
                cv::Scalar(235, 235, 235), thick, cv::LINE_AA);
  }
  return bgr;
}

bool parseCentre(const QString& text, cv::Point2d* centre) {
  const QStringList parts = text.split(',');
  bool okX = false, okY = false;
  if (parts.size() == 2) {
    centre->x = parts[0].toDouble(&okX);
    centre->y = parts[1].toDouble(&okY);
  }
  return okX && okY && std::isfinite(centre->x) && std::isfinite(centre->y);
}

}  // namespace

double roundedToDecimals(double v, int decimals) {
  // A division, not a multiplication by 0.1, which gives 7.6000000000000005.
  const double scale = std::pow(10.0, decimals);
  // Halves go away from zero: 2.25 to one decimal is 22.5, then 23, then 2.3.
  return std::round(v * scale) / scale;
}

bool wantsSuggestion(const QStringList& arguments) {
  return arguments.contains(QStringLiteral("--suggest"));
}

int runSuggestCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.addOption({"suggest", "Image to suggest teach circles for.", "IMAGE"});
  parser.addOption({"background", "Station background image (optional).", "FILE"});
  parser.addOption({"center", "Hub centre to refine instead of finding it.", "X,Y"});
  parser.addOption({"report", "Also write suggest.png into --out."});
  parser.addOption({"out", "Folder of the report picture (default ./hubvalve-out).", "DIR"});
  // parse() and not process(), which would end the program itself with its own exit code.
  if (!parser.parse(arguments)) {
    return fail(kExitInputError, optionErrorText(parser));
  }
  // A second image name ends up here, as a positional argument.
  if (!parser.positionalArguments().isEmpty()) {
    return fail(kExitInputError, QStringLiteral("--suggest takes one image and no other runs"));
  }
  const QString imagePath = parser.value("suggest");
  QString cause;
  // One channel, as the gray-to-BGR conversion in reportPicture requires.
  const cv::Mat gray = readImageFile(imagePath, cv::IMREAD_GRAYSCALE, &cause);
  if (gray.empty()) {
    return fail(kExitInputError, QStringLiteral("cannot read image: %1: %2").arg(imagePath, cause));
  }
  cv::Mat background;
  if (parser.isSet("background")) {
    background = readImageFile(parser.value("background"), cv::IMREAD_GRAYSCALE, &cause);
    // Sizes must match exactly; nothing is rescaled. Without --background the matrix stays empty
    // and is passed on like that.
    if (background.empty() || background.size() != gray.size()) {
      return fail(kExitInputError,
                  QStringLiteral("background unreadable or not of the image's size: %1")
                      .arg(parser.value("background")));
    }
  }
  TeachSuggestion s;
  std::string why;
  bool ok = false;
  if (parser.isSet("center")) {
    cv::Point2d centre;
    if (!parseCentre(parser.value("center"), &centre)) {
      return fail(
          kExitInputError,
          QStringLiteral("bad value for --center: \"%1\" (want X,Y)").arg(parser.value("center")));
    }
    ok = suggestTeach(gray, background, centre, s, why);
  } else {
    ok = suggestTeach(gray, background, s, why);
  }
  if (!ok) {
    return fail(kExitNoSuggestion,
                QStringLiteral("%1: %2").arg(imagePath, QString::fromStdString(why)));
  }
  // Numbered from 1, like the labels in the report picture, so both can be read side by side.
  for (size_t k = 0; k < s.valves.size(); ++k) {
    const ValveCandidate& v = s.valves[k];
    std::fprintf(stderr, "valve candidate %zu: [%.0f, %.0f, %.1f] angle %.2f score %.2f\n", k + 1,
                 v.circle.centre.x, v.circle.centre.y, v.circle.radiusPx, v.angleDeg, v.score);
  }
  // Absolute, so that the entry still finds its image when used from another working folder.
  const QString image = QFileInfo(imagePath).absoluteFilePath();
  std::fprintf(stdout, "%s\n",
               QJsonDocument(jobEntry(image, s)).toJson(QJsonDocument::Compact).constData());
  if (parser.isSet("report")) {
    const QString dir = parser.isSet("out") ? parser.value("out") : QStringLiteral("hubvalve-out");
    QString error;
    // A failed mkpath skips the write and leaves error empty; the message then names the folder
    // instead.
    if (!QDir().mkpath(dir) || !writeImageAtomically(QDir(dir).filePath("suggest.png"),
                                                     reportPicture(gray, s), {}, &error)) {
      return fail(kExitNoSuggestion,
                  QStringLiteral("report not written: %1").arg(error.isEmpty() ? dir : error));
    }
  }
  return kExitSuggested;
}

}  // namespace hubvalve
