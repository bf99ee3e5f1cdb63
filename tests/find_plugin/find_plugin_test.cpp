// The find plug-in as the host drives it: the built module loaded at run time,
// run through the substitute host on the sample wheels and on hostile inputs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointF>
#include <QTemporaryDir>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <memory>
#include <vector>

#include "host/param_types.h"
#include "tests/support/find_module.h"
#include "tests/support/sample_wheels.h"
#include "tools/host/plugin_host.h"

namespace {

using hubvalve::RunOutcome;
using hubvalve_test::SampleView;

// Path fixed at build time. Tests that need a different library copy folders out of this one into
// a QTemporaryDir, so the tests here leave it unchanged for one another.
const QString kLibrary = QStringLiteral(HUBVALVE_SAMPLE_LIBRARY);

// Loading the module and the sample views is done once for the suite, while the plug-in object is
// made anew for each test. Runs inside one test therefore share an object, which the test on a
// changing library relies on.
class FindPlugin : public ::testing::Test {
 protected:
  // A failed ASSERT returns from this function at once, so the views are loaded only after the
  // module has been.
  static void SetUpTestSuite() {
    module_ = new hubvalve_test::LoadedFindModule("hubvalve_find_plugin_test",
                                                  QStringLiteral(HUBVALVE_FIND_MODULE_PATH));
    ASSERT_TRUE(module_->loaded()) << module_->error().toStdString();
    views_ = new std::vector<SampleView>(
        hubvalve_test::loadSampleViews(QStringLiteral(HUBVALVE_SAMPLE_VIEWS)));
    // The tests pick views by fixed index (0, 1, 2 and 4), so a changed number of samples has to
    // stop here rather than show up as an index past the end.
    ASSERT_EQ(views_->size(), 8u);
  }

  // A new object for each test keeps anything one test's runs left in it from reaching the next
  // test.
  void SetUp() override {
    QString error;
    algo_ = module_->host().create(&error);
    ASSERT_NE(algo_, nullptr) << error.toStdString();
  }
  void TearDown() override { module_->host().destroy(algo_); }

  // An empty model name asks for recognition among the whole library, and a default QPointF as
  // centre asks for the hub to be found in the image. Further inputs such as maxModels go in by
  // key through the last argument.
  RunOutcome run(const cv::Mat& image, const QPointF& centre, const QString& modelDir,
                 const QString& model = QString(), const QVariantMap& more = QVariantMap()) {
    return hubvalve_test::runFind(algo_, image, centre, modelDir, model, more);
  }

  // The index is not checked here; the size assertion in SetUpTestSuite is what makes 0 to 7
  // valid.
  static const SampleView& view(int i) { return (*views_)[i]; }

  static hubvalve_test::LoadedFindModule* module_;
  static std::vector<SampleView>* views_;
  // Belongs to the host that created it, so TearDown hands it back there instead of deleting it.
  IAlgo* algo_ = nullptr;
};

hubvalve_test::LoadedFindModule* FindPlugin::module_ = nullptr;
std::vector<SampleView>* FindPlugin::views_ = nullptr;

// Keeps the log's order and drops entries of other levels, so a text logged at another level
// cannot satisfy a test that expects a warning.
QStringList warnings(const RunOutcome& outcome) {
  QStringList texts;
  for (const hubvalve::LogEntry& entry : outcome.log) {
    if (entry.level == QLatin1String("warning")) {
      texts << entry.text;
    }
  }
  return texts;
}

// Copies one level of plain files; subfolders are not followed. It stops at the first failure, and
// files copied before that stay in the target.
bool copyFolder(const QString& from, const QString& to) {
  if (!QDir().mkpath(to)) {
    return false;
  }
  for (const QString& file : QDir(from).entryList(QDir::Files)) {
    // QFile::copy does not overwrite: a target folder that already holds a file of the same name
    // makes the whole call return false. Callers replacing a model must remove its folder first.
    if (!QFile::copy(from + '/' + file, to + '/' + file)) {
      return false;
    }
  }
  return true;
}

TEST_F(FindPlugin, DeclaresItsInputsAndOutputsWithTheHostsTypes) {
  hubvalve::SubstituteParamRegistry registry;
  EXPECT_TRUE(algo_->declareParameters(nullptr, &registry));
  // In order of declaration, since the loop compares by position: 5 inputs, then 13 outputs. The
  // keys "model" and "center" stand on both sides, so a key alone does not identify a parameter
  // and isInput is needed as well.
  const struct {
    bool isInput;
    const char* key;
    int type;
  } expected[] = {
      {true, "center", kParamPointF},      {true, "modelDir", kParamString},
      {true, "model", kParamString},       {true, "scaleTolerance", kParamDouble},
      {true, "maxModels", kParamInt},      {false, "model", kParamString},
      {false, "score", kParamDouble},      {false, "valveOffset", kParamInt},
      {false, "valveAngle", kParamDouble}, {false, "valvePoint", kParamPointF},
      {false, "center", kParamPointF},     {false, "image", kParamImage},
      {false, "verdict", kParamString},    {false, "why", kParamString},
      {false, "margin", kParamDouble},     {false, "scale", kParamDouble},
      {false, "typeCheck", kParamString},  {false, "typeScore", kParamDouble},
  };
  // Must be fatal: the loop runs over the declared parameters and indexes the expected table with
  // the same number, so one declaration too many would read past its end.
  ASSERT_EQ(registry.declared.size(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < registry.declared.size(); ++i) {
    const hubvalve::DeclaredParam& p = registry.declared[i];
    EXPECT_EQ(p.isInput, expected[i].isInput) << i;
    EXPECT_EQ(p.name.toStdString(), expected[i].key) << i;
    EXPECT_EQ(p.typeId, expected[i].type) << i;
    EXPECT_FALSE(p.description.isEmpty()) << i;
  }
  // Declaring into a null registry has to be harmless and still count as success.
  EXPECT_TRUE(algo_->declareParameters(nullptr, nullptr));
}

// Each case makes an input the run cannot use; the run must say why and publish nothing.
TEST_F(FindPlugin, RefusesUnusableImagesAndLibrariesWithAWarning) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QDir dir(scratch.path());
  // A plain file where the library should be; an empty library; one whose only
  // model lost its templates; more model folders than any line has types.
  QFile plain(dir.filePath("plain"));
  // Opening for writing is enough to create the file; nothing is written to it.
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  ASSERT_TRUE(dir.mkpath("empty"));
  ASSERT_TRUE(copyFolder(kLibrary + "/wheel-1-4spokes", dir.filePath("broken/wheel-1-4spokes")));
  ASSERT_TRUE(QFile::remove(dir.filePath("broken/wheel-1-4spokes/valveTemplate.png")));
  // The bound is inclusive, so this makes m0 to m1000, which is 1001 folders and one more than the
  // 1000 named in the expected warning.
  for (int i = 0; i <= 1000; ++i) {
    ASSERT_TRUE(dir.mkpath(QStringLiteral("huge/m%1").arg(i)));
  }

  const cv::Mat good = view(0).gray;
  cv::Mat smaller;
  cv::resize(good, smaller, cv::Size(800, 600));
  cv::Mat deep;
  // The factor spreads the 8-bit values over the 16-bit range (255 becomes 65280), so the picture
  // stays the same and the depth is what the run has to refuse.
  good.convertTo(deep, CV_16U, 256.0);
  cv::Mat twoChannels;
  cv::merge(std::vector<cv::Mat>{good, good}, twoChannels);
  const QPointF centre(view(0).centre.x, view(0).centre.y);

  // Each case departs from a usable call in one respect, so the expected fragment names the cause.
  // The smaller image brings its own centre (400, 300), which lies inside 800x600; with the
  // original centre a complaint about the centre could hide the one about the size.
  const struct Case {
    const char* what;
    cv::Mat image;
    QPointF centre;
    QString modelDir;
    QString model;
    const char* warning;  // part of the warning the run must give
  } cases[] = {
      {"no image", cv::Mat(), centre, kLibrary, "", "no camera image"},
      {"16-bit image", deep, centre, kLibrary, "", "not a two-dimensional 8-bit image"},
      {"two channels", twoChannels, centre, kLibrary, "", "has 2 channels"},
      {"no library named", good, centre, "", "", "modelDir is empty"},
      {"library missing", good, centre, dir.filePath("nowhere"), "", "does not exist"},
      {"library is a file", good, centre, dir.filePath("plain"), "", "is not a folder"},
      {"library empty", good, centre, dir.filePath("empty"), "", "holds no usable model"},
      {"every model refused", good, centre, dir.filePath("broken"), "", "valveTemplate.png"},
      {"huge library", good, centre, dir.filePath("huge"), "", "1001 folders, more than 1000"},
      {"model not in library", good, centre, kLibrary, "wheel-9", "holds no model \"wheel-9\""},
      {"image of another size", smaller, QPointF(400, 300), kLibrary, "",
       "taught on 1024x768 images, this image is 800x600"},
      {"centre off the image", good, QPointF(1024.5, 10), kLibrary, "", "lies off the 1024x768"},
      {"centre not finite", good, QPointF(qQNaN(), 10), kLibrary, "", "lies off"},
  };
  // All cases go through the same plug-in object, so this also shows that a refusal does not
  // change how the following input is judged.
  for (const Case& c : cases) {
    const RunOutcome outcome = run(c.image, c.centre, c.modelDir, c.model);
    EXPECT_FALSE(outcome.result) << c.what;
    // A refusal is told through the result and a logged warning; the error text stays empty.
    EXPECT_TRUE(outcome.error.isEmpty()) << c.what;
    EXPECT_TRUE(outcome.outputs.isEmpty()) << c.what;
    EXPECT_TRUE(warnings(outcome).join('\n').contains(QLatin1String(c.warning)))
        << c.what << ": " << warnings(outcome).join('\n').toStdString();
  }
}

// One backup copy too many must not stop the line: the first folders by name
// serve, and one warning names where the cap cut and how many it left out.
TEST_F(FindPlugin, ALibraryOverItsFolderCapServesTheFirstByName) {
  QTemporaryDir scratch;
  const QDir dir(scratch.path());
  for (const QString& name : QDir(kLibrary).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    ASSERT_TRUE(copyFolder(kLibrary + "/" + name, dir.filePath("over/" + name)));
  }
  // Zero padding makes the order by name equal the order by number. With the 4 sample wheels
  // sorting before "x", the first 1000 of 1004 folders are those 4 and x0000 to x0995, so the cut
  // falls at x0996 and leaves 4 out.
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(dir.mkpath(QStringLiteral("over/x%1").arg(i, 4, 10, QLatin1Char('0'))));
  }
  // The wheel shown must be among the first two folders by name, or the cap of 2 would leave out
  // the very model the run is expected to recognise.
  ASSERT_EQ(view(0).model, QStringLiteral("wheel-1-4spokes"));
  const struct {
    const char* what;
    QString library;
    QVariantMap more;
    const char* warning;
  } cases[] = {
      {"1004 folders under the default cap",
       dir.filePath("over"),
       {},
       "holds 1004 folders, more than 1000: from \"x0996\" on, 4 left out"},
      {"a cap of 2 set",
       kLibrary,
       {{"maxModels", 2}},
       "holds 4 folders, more than 2: from \"wheel-3-7spokes\" on, 2 left out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunOutcome outcome =
        run(view(0).gray, QPointF(view(0).centre.x, view(0).centre.y), c.library, "", c.more);
    // Unlike the refusals above, the warning here comes along with a successful run. In the first
    // case the empty x folders within the cap must not get in the way of the real models either.
    EXPECT_TRUE(outcome.result);
    EXPECT_EQ(outcome.outputs.value("model").toString(), view(0).model);
    EXPECT_TRUE(warnings(outcome).join('\n').contains(QLatin1String(c.warning)))
        << warnings(outcome).join('\n').toStdString();
  }
}

// A name from outside (a folder, an input) cannot forge a log line or flood
// one: control characters are escaped, and inputs beyond their cap refused.
TEST_F(FindPlugin, NamesAreLoggedOnOneLineAndInputsHaveCaps) {
  QTemporaryDir scratch;
  const QDir dir(scratch.path());
  // Needs a file system that accepts a newline in a name, which Windows does not. The part after
  // the newline imitates a log line of the plug-in's own.
  ASSERT_TRUE(dir.mkpath("forged/evil\nhubvalve_find: model refused: x"));
  const QPointF centre(view(0).centre.x, view(0).centre.y);
  // The doubled backslash in the expected texts stands for one real backslash: the log must show
  // the four characters \x0a in place of the newline.
  const struct {
    const char* what;
    QString modelDir;
    QString model;
    const char* warning;
  } cases[] = {
      {"a model folder named with a newline", dir.filePath("forged"), "",
       "evil\\x0ahubvalve_find: model refused: x"},
      {"a library path with a newline", dir.filePath("no\nwhere"), "", "no\\x0awhere"},
      {"a 100 KB model input", kLibrary, QString(100000, QLatin1Char('m')),
       "model input of 100000 characters, more than 255"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunOutcome outcome = run(view(0).gray, centre, c.modelDir, c.model);
    EXPECT_FALSE(outcome.result);
    // Looks at entries of all levels, not just warnings. The length limit shows that the
    // 100000-character name is not echoed into the log.
    for (const hubvalve::LogEntry& entry : outcome.log) {
      EXPECT_FALSE(entry.text.contains(QLatin1Char('\n'))) << entry.text.toStdString();
      EXPECT_LT(entry.text.size(), 1000);
    }
    EXPECT_TRUE(warnings(outcome).join(' ').contains(QLatin1String(c.warning)))
        << warnings(outcome).join(' ').toStdString();
  }
}

// A model of another camera costs only itself: the others still recognise, and
// the run names the one left out.
TEST_F(FindPlugin, AModelOfAnotherImageSizeIsLeftOutAndTheRestStillRecognise) {
  QTemporaryDir scratch;
  const QDir dir(scratch.path());
  for (const QString& name : QDir(kLibrary).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    ASSERT_TRUE(copyFolder(kLibrary + "/" + name, dir.filePath(name)));
  }
  // A fifth folder beside the four originals. It is a complete, valid model, so the image size
  // changed below is the sole reason to leave it out.
  ASSERT_TRUE(copyFolder(kLibrary + "/wheel-2-5spokes", dir.filePath("other-camera")));
  QFile json(dir.filePath("other-camera/result.json"));
  ASSERT_TRUE(json.open(QIODevice::ReadOnly));
  QJsonObject root = QJsonDocument::fromJson(json.readAll()).object();
  json.close();
  root["imageSize"] = QJsonArray{800, 600};
  // Truncate matters because the new text may be shorter than the old; leftover bytes at the end
  // would make the JSON invalid and the model would be refused for another reason.
  ASSERT_TRUE(json.open(QIODevice::WriteOnly | QIODevice::Truncate));
  json.write(QJsonDocument(root).toJson());
  json.close();
  const RunOutcome outcome =
      run(view(0).gray, QPointF(view(0).centre.x, view(0).centre.y), dir.path(), QString());
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(outcome.outputs.value("model").toString(), view(0).model);
  EXPECT_TRUE(warnings(outcome).join('\n').contains(QLatin1String(
      "\"other-camera\" was taught on 800x600 images, this image is 1024x768: left out")))
      << warnings(outcome).join('\n').toStdString();
}

// The other argument is a real object in each call, so the null one is what gets refused. The
// channel given to the first call must stay without outputs.
TEST_F(FindPlugin, NullHostObjectsAreRefused) {
  hubvalve::SubstituteImageSource source;
  hubvalve::SubstituteParamChannel channel;
  EXPECT_FALSE(algo_->run(nullptr, &channel));
  EXPECT_FALSE(algo_->run(&source, nullptr));
  EXPECT_TRUE(channel.outputs.isEmpty());
}

// A relative library path starts at the host program's folder, as stored backgrounds do.
TEST_F(FindPlugin, RelativeModelDirStartsAtTheProgramFolder) {
  const QString relative = QDir(QCoreApplication::applicationDirPath()).relativeFilePath(kLibrary);
  // Qt returns an absolute path when no relative one exists, for example between two Windows
  // drives; the test would then prove nothing about relative paths.
  ASSERT_TRUE(QDir::isRelativePath(relative));
  // The unknown model name is deliberate: a path resolved from the wrong folder would give the
  // warning about a missing library instead, so this text shows where the path started.
  const RunOutcome outcome = run(view(1).gray, QPointF(), relative, "wheel-9");
  // Found the library (so the only complaint is the missing model).
  EXPECT_FALSE(outcome.result);
  EXPECT_TRUE(warnings(outcome).join('\n').contains(QLatin1String("holds no model \"wheel-9\"")))
      << warnings(outcome).join('\n').toStdString();
}

// Every turned sample wheel, found with the model named and a hub centre a few
// pixels off (refined from the image), and recognised among the library with
// no centre at all (found in the image).
TEST_F(FindPlugin, FindsTheValveOfEveryTurnedSampleWheel) {
  for (const SampleView& v : *views_) {
    // The shift is hypot(2, 1.5) = 2.5 pixels, while the centre returned must lie within 1 pixel
    // of the truth. Handing the given centre straight back would therefore fail.
    const QPointF off(v.centre.x + 2.0, v.centre.y - 1.5);
    for (const bool named : {true, false}) {
      const RunOutcome outcome =
          run(v.gray, named ? off : QPointF(), kLibrary, named ? v.model : QString());
      const std::string what = v.file.toStdString() + (named ? " named" : " recognised");
      ASSERT_TRUE(outcome.result) << what << ": " << warnings(outcome).join('\n').toStdString();
      ASSERT_EQ(outcome.outputs.value("model").toString(), v.model) << what;
      const double angle = outcome.outputs.value("valveAngle").toDouble();
      EXPECT_LT(std::abs(hubvalve_test::angleDiffDeg(angle, v.valveAngleDeg)), 0.5) << what;
      // The offset counts tenths of a degree, and the modulo keeps it within 0 to 3599: an angle
      // of 359.97 rounds to 3600 and has to come out as 0.
      EXPECT_EQ(outcome.outputs.value("valveOffset").toInt(),
                static_cast<int>(std::lround(angle * 10.0)) % 3600)
          << what;
      const QPointF centre = outcome.outputs.value("center").toPointF();
      EXPECT_LT(std::hypot(centre.x() - v.centre.x, centre.y() - v.centre.y), 1.0) << what;
      const QPointF valve = outcome.outputs.value("valvePoint").toPointF();
      EXPECT_LT(std::hypot(valve.x() - v.valvePoint.x, valve.y() - v.valvePoint.y), 2.0) << what;
      // The display image keeps the camera image's size.
      const QImage display = outcome.outputs.value("image").value<QImage>();
      EXPECT_EQ(display.size(), QSize(v.gray.cols, v.gray.rows)) << what;
    }
  }
}

// A wheel of a type the library does not hold is a true run with an empty model.
TEST_F(FindPlugin, AnUntaughtWheelIsATrueRunWithoutAModel) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  // The type left out is wheel-3-7spokes, the one that view 4 shows.
  for (const char* model : {"wheel-1-4spokes", "wheel-2-5spokes", "wheel-4-10spokes"}) {
    ASSERT_TRUE(copyFolder(kLibrary + '/' + model, scratch.filePath(model)));
  }
  const SampleView& sevenSpokes = view(4);
  ASSERT_EQ(sevenSpokes.model, "wheel-3-7spokes");
  const RunOutcome outcome = run(sevenSpokes.gray, QPointF(), scratch.path());
  ASSERT_TRUE(outcome.result) << warnings(outcome).join('\n').toStdString();
  EXPECT_EQ(outcome.outputs.value("model").toString(), QString());
  // Real offsets run from 0 to 3599 and real angles are not negative, so -1 cannot be mistaken for
  // a measurement.
  EXPECT_EQ(outcome.outputs.value("valveOffset").toInt(), -1);
  EXPECT_EQ(outcome.outputs.value("valveAngle").toDouble(), -1.0);
  EXPECT_EQ(outcome.outputs.value("valvePoint").toPointF(), QPointF(-1.0, -1.0));
  EXPECT_EQ(outcome.outputs.value("verdict").toString(), "not found");
  EXPECT_EQ(outcome.outputs.value("why").toString(), "not a taught type");
  EXPECT_EQ(outcome.outputs.value("margin").toDouble(), -1.0);
  // The best fit's size is still told.
  EXPECT_GT(outcome.outputs.value("scale").toDouble(), 0.8);
  // And what the type check made of that best fit.
  EXPECT_FALSE(outcome.outputs.value("typeCheck").toString().isEmpty());
  EXPECT_NE(outcome.outputs.value("typeCheck").toString(), "agrees");
  EXPECT_LT(outcome.outputs.value("typeScore").toDouble(), 0.9);
  // All 13 declared outputs are published, sentinels included; a refused run publishes none.
  EXPECT_EQ(outcome.outputs.size(), 13);
}

// One object, one library folder that changes between runs: a model added, then
// a model's files replaced by another wheel's under the same name.
TEST_F(FindPlugin, ReadsTheLibraryAgainWhenItChangesOnDisk) {
  QTemporaryDir scratch;
  ASSERT_TRUE(scratch.isValid());
  const QDir lib(scratch.path());
  ASSERT_TRUE(copyFolder(kLibrary + "/wheel-1-4spokes", lib.filePath("wheel-1-4spokes")));
  const SampleView& fiveSpokes = view(2);
  const SampleView& sevenSpokes = view(4);
  ASSERT_EQ(fiveSpokes.model, "wheel-2-5spokes");
  const QPointF centre5(fiveSpokes.centre.x, fiveSpokes.centre.y);
  const QPointF centre7(sevenSpokes.centre.x, sevenSpokes.centre.y);

  // Fails because the named model is not there yet. It also makes the object look at the library
  // in its first state, so the success that follows shows that the folder was read again.
  RunOutcome outcome = run(fiveSpokes.gray, centre5, lib.path(), "wheel-2-5spokes");
  EXPECT_FALSE(outcome.result);

  ASSERT_TRUE(copyFolder(kLibrary + "/wheel-2-5spokes", lib.filePath("wheel-2-5spokes")));
  outcome = run(fiveSpokes.gray, centre5, lib.path(), "wheel-2-5spokes");
  ASSERT_TRUE(outcome.result) << warnings(outcome).join('\n').toStdString();
  EXPECT_LT(std::abs(hubvalve_test::angleDiffDeg(outcome.outputs.value("valveAngle").toDouble(),
                                                 fiveSpokes.valveAngleDeg)),
            0.5);

  // The folder has to go first, because copyFolder fails on files that already exist.
  ASSERT_TRUE(QDir(lib.filePath("wheel-2-5spokes")).removeRecursively());
  // The name stays the same while the content becomes the seven-spoke model, so a reader that
  // noticed only added or removed names would still use the five-spoke data and miss the angle
  // checked below.
  ASSERT_TRUE(copyFolder(kLibrary + "/wheel-3-7spokes", lib.filePath("wheel-2-5spokes")));
  outcome = run(sevenSpokes.gray, centre7, lib.path(), "wheel-2-5spokes");
  ASSERT_TRUE(outcome.result) << warnings(outcome).join('\n').toStdString();
  EXPECT_LT(std::abs(hubvalve_test::angleDiffDeg(outcome.outputs.value("valveAngle").toDouble(),
                                                 sevenSpokes.valveAngleDeg)),
            0.5);
}

}  // namespace
