// The process-wide model library: shared, read again only where it changed,
// and never kept from a read that a change overlapped.
#include "find_plugin/model_library_cache.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "finder/recognise/floors_store.h"

namespace hubvalve {
namespace {

const QString kLibrary = QStringLiteral(HUBVALVE_SAMPLE_LIBRARY);

// A copy of the sample library, so tests may change it.
QString copyLibrary(const QTemporaryDir& dir) {
  for (const QString& name : QDir(kLibrary).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QDir().mkpath(dir.filePath(name));
    for (const QString& file : QDir(kLibrary + "/" + name).entryList(QDir::Files)) {
      QFile::copy(kLibrary + "/" + name + "/" + file, dir.filePath(name + "/" + file));
    }
  }
  return dir.path();
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes `bytes` and gives the file back its modification time.
void writeKeepingTime(const QString& path, const QByteArray& bytes, const QDateTime& time) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    f.write(bytes);
    f.flush();  // else the write at close would set the time anew
    f.setFileTime(time, QFileDevice::FileModificationTime);
  }
}

TEST(ModelLibraryCache, SharedByEveryCallerAndReadAgainOnlyWhereItChanged) {
  QTemporaryDir dir;
  const QString path = copyLibrary(dir);
  ModelLibraryCache first;
  ModelLibraryCache second;
  bool reloaded = false;
  QString why;
  const auto a = first.get(path, &reloaded, &why);
  ASSERT_TRUE(a) << why.toStdString();
  ASSERT_GE(a->library.size(), 2);
  EXPECT_TRUE(reloaded);
  EXPECT_EQ(first.get(path, &reloaded, &why), a);
  EXPECT_FALSE(reloaded);
  EXPECT_EQ(second.get(path, &reloaded, &why), a);  // one load for the whole process
  EXPECT_TRUE(reloaded);                            // ... but news to this caller

  const std::string changed = a->library.model(0).name;
  const QString json = dir.filePath(QString::fromStdString(changed) + "/result.json");
  writeKeepingTime(json, readAll(json), QFileInfo(json).lastModified());
  const auto b = first.get(path, &reloaded, &why);
  ASSERT_TRUE(b);
  EXPECT_NE(b, a);
  EXPECT_TRUE(reloaded);
  ASSERT_EQ(b->library.size(), a->library.size());
  // The rewritten folder was read again; the others kept the pixels of their first read.
  EXPECT_NE(b->library.model(0).baseImage.data, a->library.model(0).baseImage.data);
  for (int i = 1; i < b->library.size(); ++i) {
    EXPECT_EQ(b->library.model(i).baseImage.data, a->library.model(i).baseImage.data) << i;
  }
}

// A note, a backup file or stored floors written beside a model leave the
// library as it was: no folder read, no floors derived. A model file rewritten
// with its own bytes is read again but finds its floors stored, as does a
// later process (a library read afresh).
TEST(ModelLibraryCache, FilesBesideAModelCostNoReadAndNoDerivation) {
  QTemporaryDir dir;
  const QString path = copyLibrary(dir);
  bool reloaded = false;
  QString why;
  ModelLibraryCache cache;
  const auto a = cache.get(path, &reloaded, &why);
  ASSERT_TRUE(a) << why.toStdString();
  const ModelFloors floors = a->library.floors(0);
  ASSERT_TRUE(floors.derived);
  const int64_t derived = storedFloorsDerivations();
  const QString folder = dir.filePath(QString::fromStdString(a->library.model(0).name));
  ASSERT_TRUE(QFile::exists(folder + "/" + kStoredFloorsFileName));

  for (const char* beside : {"note.txt", "result.json.bak", "floors.json.1234-0.tmp"}) {
    SCOPED_TRACE(beside);
    QFile note(folder + "/" + beside);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("beside the model");
    note.close();
    EXPECT_EQ(cache.get(path, &reloaded, &why), a);
    EXPECT_FALSE(reloaded);
  }
  EXPECT_EQ(a->library.floors(0).typeScore, floors.typeScore);

  const QString json = folder + "/result.json";
  writeKeepingTime(json, readAll(json), QFileInfo(json).lastModified());
  const auto b = cache.get(path, &reloaded, &why);
  ASSERT_TRUE(b);
  EXPECT_NE(b->library.model(0).baseImage.data, a->library.model(0).baseImage.data);
  EXPECT_EQ(b->library.floors(0).valveScore, floors.valveScore);

  std::vector<std::string> errors;
  const ModelLibrary afresh(loadModelLibrary(path.toStdString(), errors));
  ASSERT_GE(afresh.size(), 1);
  EXPECT_EQ(afresh.floors(0).valveMargin, floors.valveMargin);
  EXPECT_EQ(storedFloorsDerivations(), derived);
}

// A model taught anew in its folder derives its floors off the run's path:
// the call that sees the change still gets the library as it was, and once
// the floors are made the new model serves with them, derived once.
// Turns the valve of `model` by 7 columns in its stored result, keeping the file's time.
void turnValve(const QTemporaryDir& dir, const TaughtModel& model) {
  const QString json = dir.filePath(QString::fromStdString(model.name) + "/result.json");
  QByteArray text = readAll(json);
  const QByteArray offset = "\"valveOffset\": " + QByteArray::number(model.valveOffset);
  ASSERT_TRUE(text.contains(offset + ",") || text.contains(offset + "\n")) << text.data();
  text.replace(offset, "\"valveOffset\": " + QByteArray::number((model.valveOffset + 7) % 3600));
  writeKeepingTime(json, text, QFileInfo(json).lastModified());
}

TEST(ModelLibraryCache, AChangedModelServesAtOnceAndItsFloorsAreMadeOnce) {
  QTemporaryDir dir;
  const QString path = copyLibrary(dir);
  QString why;
  const auto before = sharedModelLibrary(path, &why);
  ASSERT_TRUE(before) << why.toStdString();
  const TaughtModel& old = before->library.model(0);
  ASSERT_TRUE(before->library.floors(0).derived);  // in use
  ASSERT_NO_FATAL_FAILURE(turnValve(dir, old));

  // The next call already holds the new model: an answer from its old files
  // would be stale. Its floors were begun off the run's path and are made
  // once, whether the wheel that asks comes before they are ready or after.
  const int64_t derived = storedFloorsDerivations();
  const auto after = sharedModelLibrary(path, &why);
  ASSERT_TRUE(after);
  ASSERT_NE(after, before);
  EXPECT_EQ(after->library.model(0).valveOffset, (old.valveOffset + 7) % 3600);
  EXPECT_TRUE(after->library.floors(0).derived);
  waitForModelLibrary(path);
  EXPECT_EQ(storedFloorsDerivations(), derived + 1);
  EXPECT_EQ(sharedModelLibrary(path, &why), after);
}

// A host that exits while a changed model's floors are still being made off
// the run's path: the derivation must neither read freed tables nor take the
// process down on its way out (under the sanitizers a late read fails the exit).
TEST(ModelLibraryCacheDeathTest, AProcessExitingWhileFloorsAreMadeExitsCleanly) {
  // Forked where no thread runs yet; the parent removes the folder the child leaves.
  QTemporaryDir dir;
  const QString path = copyLibrary(dir);
  EXPECT_EXIT(
      {
        QString why;
        const auto before = sharedModelLibrary(path, &why);
        if (!before || !before->library.floors(0).derived) {
          std::exit(2);
        }
        turnValve(dir, before->library.model(0));
        if (!sharedModelLibrary(path, &why)) {
          std::exit(3);
        }
        std::exit(0);  // the derivation has just begun
      },
      ::testing::ExitedWithCode(0), "");
}

// A writer rewrites a template with other bytes and puts the original back with
// its old time, over and over, while readers load. Once it stops, the library
// must be the one on disk: a read that overlapped a change is never kept.
TEST(ModelLibraryCache, AWriterRestoringFilesAndTimesNeverLeavesAStaleLibrary) {
  QTemporaryDir dir;
  const QString path = copyLibrary(dir);
  const QString name = QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
  const QString file = dir.filePath(name + "/valveTemplate.png");
  const QByteArray original = readAll(file);
  // A time the writer can give back exactly: size and modification time then
  // tell nothing, only the change time does.
  const QDateTime time = QFileInfo(file).lastModified();
  writeKeepingTime(file, original, time);
  QString why;
  const auto reference = sharedModelLibrary(path, &why);
  ASSERT_TRUE(reference) << why.toStdString();
  ASSERT_EQ(reference->library.model(0).name, name.toStdString());
  const int models = reference->library.size();
  QByteArray broken = original;
  broken.replace(8, 8, "brokenPN");  // same size, no PNG

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      writeKeepingTime(file, broken, time);
      std::this_thread::sleep_for(std::chrono::microseconds(200 + 37 * (i % 7)));
      writeKeepingTime(file, original, time);
      std::this_thread::sleep_for(std::chrono::microseconds(100 + 53 * (i % 5)));
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  std::atomic<int> loads{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        QString readerWhy;
        if (sharedModelLibrary(path, &readerWhy)) {
          ++loads;
        }
      }
    });
  }
  writer.join();
  for (std::thread& r : readers) {
    r.join();
  }
  EXPECT_GT(loads.load(), 0);
  const auto after = sharedModelLibrary(path, &why);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->library.size(), models) << (after->refused.empty() ? "" : after->refused[0]);
  const cv::Mat& got = after->library.model(0).valveTemplate;
  const cv::Mat& want = reference->library.model(0).valveTemplate;
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
}

#ifndef _WIN32
// A model whose files are links to files kept elsewhere: rewriting a target
// changes no link, and the next load must still read the model again.
TEST(ModelLibraryCache, AModelRewrittenBehindALinkIsReadAgain) {
  QTemporaryDir dir;
  const QString name = QDir(kLibrary).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0);
  const QString kept = dir.filePath("kept");
  const QString library = dir.filePath("library");
  ASSERT_TRUE(QDir().mkpath(kept) && QDir().mkpath(library + "/" + name));
  for (const QString& file : QDir(kLibrary + "/" + name).entryList(QDir::Files)) {
    ASSERT_TRUE(QFile::copy(kLibrary + "/" + name + "/" + file, kept + "/" + file));
    ASSERT_TRUE(QFile::link(kept + "/" + file, library + "/" + name + "/" + file));
  }
  QString why;
  const auto before = sharedModelLibrary(library, &why);
  ASSERT_TRUE(before) << why.toStdString();
  ASSERT_EQ(before->library.size(), 1);
  QByteArray broken = readAll(kept + "/valveTemplate.png");
  broken.replace(8, 8, "brokenPN");
  writeKeepingTime(kept + "/valveTemplate.png", broken,
                   QFileInfo(kept + "/valveTemplate.png").lastModified());
  const auto after = sharedModelLibrary(library, &why);
  ASSERT_TRUE(after) << why.toStdString();
  EXPECT_EQ(after->library.size(), 0);
  ASSERT_EQ(after->refused.size(), 1u);
  EXPECT_NE(after->refused[0].find("valveTemplate.png"), std::string::npos) << after->refused[0];
}
#endif

}  // namespace
}  // namespace hubvalve
