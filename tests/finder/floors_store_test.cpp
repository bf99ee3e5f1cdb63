// Verdict floors made once and kept beside the model: read back bit for bit,
// derived again for a changed model or a file that fails any check, and kept
// in a cache where the model's folder takes no file. Derivations are counted,
// not timed.
#include "finder/recognise/floors_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <thread>

#include "finder/store/model_fingerprint.h"
#include "tests/finder/classified_model.h"

namespace hubvalve {
namespace {

using testing::classifiedModel;

void expectSameFloors(const ModelFloors& a, const ModelFloors& b) {
  EXPECT_EQ(a.derived, b.derived);
  EXPECT_EQ(a.trials, b.trials);
  for (const auto member :
       {&ModelFloors::typeScore, &ModelFloors::appearance, &ModelFloors::valveScore,
        &ModelFloors::valveMargin, &ModelFloors::selfTypeLow, &ModelFloors::selfTypeMedian,
        &ModelFloors::scaledTypeLow, &ModelFloors::selfAppearanceLow,
        &ModelFloors::selfAppearanceMedian, &ModelFloors::selfValveLow, &ModelFloors::selfMarginLow,
        &ModelFloors::otherPlaceHigh}) {
    EXPECT_EQ(a.*member, b.*member);  // bit for bit: the stored text round-trips
  }
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One model derived once for the whole suite (a derivation is the costly part).
class StoredFloors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_ = new TaughtModel(classifiedModel(5, 5, "five"));
    truth_ = new ModelFloors(floorsOf(*model_));
  }
  static void TearDownTestSuite() {
    delete model_;
    delete truth_;
  }
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QDir(dir_.path()).mkpath(QStringLiteral("model"));
    model = *model_;
    model.folder = dir_.filePath(QStringLiteral("model")).toStdString();
    cache = dir_.filePath(QStringLiteral("cache"));
  }
  QString storedFile() const {
    return QString::fromStdString(model.folder) + "/" + kStoredFloorsFileName;
  }

  static TaughtModel* model_;
  static ModelFloors* truth_;
  QTemporaryDir dir_;
  TaughtModel model;
  QString cache;
};
TaughtModel* StoredFloors::model_ = nullptr;
ModelFloors* StoredFloors::truth_ = nullptr;

TEST_F(StoredFloors, DerivedOnceThenReadByEveryLaterCallAndAnyCopy) {
  ASSERT_TRUE(truth_->derived);
  const int64_t before = storedFloorsDerivations();
  expectSameFloors(storedFloorsOf(model, cache), *truth_);
  EXPECT_EQ(storedFloorsDerivations(), before + 1);
  ASSERT_TRUE(QFile::exists(storedFile()));
  EXPECT_FALSE(QDir(cache).exists());  // the folder took them

  expectSameFloors(storedFloorsOf(model, cache), *truth_);
  // The same files under another name and folder, as another station reads a copy.
  TaughtModel copy = model;
  copy.name = "five-copy";
  copy.folder = dir_.filePath(QStringLiteral("copy")).toStdString();
  QDir(dir_.path()).mkpath(QStringLiteral("copy"));
  QFile::copy(storedFile(), QString::fromStdString(copy.folder) + "/" + kStoredFloorsFileName);
  expectSameFloors(storedFloorsOf(copy, cache), *truth_);
  EXPECT_EQ(storedFloorsDerivations(), before + 1);
}

// Any change of what the finder reads from a model gives it another key: its
// stored floors are never served for the changed model (0 stale).
TEST_F(StoredFloors, AChangedModelIsDerivedAgain) {
  storedFloorsOf(model, cache);
  const struct {
    const char* what;
    void (*change)(TaughtModel&);
  } cases[] = {
      {"valve column", [](TaughtModel& m) { m.valveOffset += 1; }},
      {"spoke count", [](TaughtModel& m) { m.barNum += 1; }},
      {"one baseImage pixel",
       [](TaughtModel& m) {
         m.baseImage = m.baseImage.clone();
         m.baseImage.at<float>(m.baseImage.rows / 2, m.baseImage.cols / 2) += 0.5f;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TaughtModel changed = model;
    c.change(changed);
    EXPECT_NE(modelContentKey(changed), modelContentKey(model));
    const int64_t before = storedFloorsDerivations();
    expectSameFloors(storedFloorsOf(changed, cache), floorsOf(changed));
    EXPECT_EQ(storedFloorsDerivations(), before + 1);
  }
}

TEST_F(StoredFloors, AFileFailingAnyCheckIsIgnoredAndWrittenAgain) {
  storedFloorsOf(model, cache);
  const QByteArray good = readAll(storedFile());
  ASSERT_FALSE(good.isEmpty());
  QByteArray tooLarge = good;
  tooLarge.insert(1, QByteArray(static_cast<int>(kMaxStoredFloorsBytes), ' '));
  QByteArray key = good;
  key.replace(modelContentKey(model), QByteArray(40, '0'));
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"not JSON", "\x89PNG\r\n\x1a\n garbage"},
      {"cut in half", good.left(good.size() / 2)},
      {"empty", ""},
      {"another derivation's version",
       QByteArray(good).replace("\"version\": " + QByteArray::number(kFloorsVersion),
                                "\"version\": " + QByteArray::number(kFloorsVersion + 1))},
      {"another model's key", key},
      {"a score above 1", QByteArray(good).replace("\"typeScore\": ", "\"typeScore\": 7")},
      {"a number as text", QByteArray(good).replace("\"trials\": ", "\"trials\": \"40\", \"x\": ")},
      {"a field missing", QByteArray(good).replace("\"valveMargin\"", "\"valveMargine\"")},
      {"larger than the cap", tooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(storedFile(), c.bytes);
    EXPECT_FALSE(readStoredFloors(storedFile(), modelContentKey(model)));
    const int64_t before = storedFloorsDerivations();
    expectSameFloors(storedFloorsOf(model, cache), *truth_);
    EXPECT_EQ(storedFloorsDerivations(), before + 1);
    EXPECT_EQ(readAll(storedFile()), good);
  }
}

// A folder that takes no file (here a folder holds the file's name, which
// even a privileged user cannot rename over): the cache keeps the floors; with
// no cache every call derives them, and all give the same floors.
TEST_F(StoredFloors, AFolderThatTakesNoFileKeepsThemInTheCache) {
  ASSERT_TRUE(QDir().mkpath(storedFile()));
  const int64_t before = storedFloorsDerivations();
  expectSameFloors(storedFloorsOf(model, cache), *truth_);
  expectSameFloors(storedFloorsOf(model, cache), *truth_);
  EXPECT_EQ(storedFloorsDerivations(), before + 1);
  EXPECT_EQ(QDir(cache).entryList(QDir::Files).size(), 1);

  expectSameFloors(storedFloorsOf(model, QString()), *truth_);
  expectSameFloors(storedFloorsOf(model, QString()), *truth_);
  EXPECT_EQ(storedFloorsDerivations(), before + 3);
}

TEST_F(StoredFloors, AModelWithoutAFolderIsOnlyDerived) {
  model.folder.clear();
  const int64_t before = storedFloorsDerivations();
  expectSameFloors(storedFloorsOf(model, cache), *truth_);
  EXPECT_EQ(storedFloorsDerivations(), before + 1);
  EXPECT_FALSE(QDir(cache).exists());
}

// The model files' fingerprint moves with their files and with nothing beside them.
TEST(ModelFingerprint, MovesWithTheModelsFilesOnly) {
  QTemporaryDir dir;
  const QString folder = dir.path();
  for (const char* name : kModelFileNames) {
    writeFile(folder + "/" + name, name);
  }
  const std::string path = folder.toStdString();
  QByteArray last = modelFilesFingerprint(path);
  const struct {
    const char* what;
    void (*change)(const QString& folder);
    bool moves;
  } cases[] = {
      {"a note beside the files", [](const QString& f) { writeFile(f + "/note.txt", "n"); }, false},
      {"stored floors beside them",
       [](const QString& f) { writeFile(f + "/" + kStoredFloorsFileName, "{}"); }, false},
      {"a backup folder beside them", [](const QString& f) { QDir(f).mkpath("old"); }, false},
      {"result.json rewritten with its own bytes",
       [](const QString& f) { writeFile(f + "/result.json", readAll(f + "/result.json")); }, true},
      {"a template removed", [](const QString& f) { QFile::remove(f + "/barTemplate.png"); }, true},
      {"baseImage.tiff replaced by a link to a copy",
       [](const QString& f) {
         QFile::copy(f + "/baseImage.tiff", f + "/old/base.tiff");
         QFile::remove(f + "/baseImage.tiff");
         QFile::link(f + "/old/base.tiff", f + "/baseImage.tiff");
       },
       true},
      {"the link's target rewritten",
       [](const QString& f) { writeFile(f + "/old/base.tiff", "other bytes"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Time stamps of a rewrite within the clock's tick still differ by change time or size.
    c.change(folder);
    const QByteArray now = modelFilesFingerprint(path);
    EXPECT_EQ(now != last, c.moves);
    last = now;
  }
}

}  // namespace
}  // namespace hubvalve
