// Loading a model library of 1000 models through the process-wide cache: the
// first load (every folder read, on up to 8 threads), the load after one
// model's result.json was rewritten (that folder alone read again, the
// library prepared again), the check of an unchanged library that every run
// makes, and one recognition among the 1000.
//
// The library: the four sample models (1024 x 768, samples/) each hard-linked
// 250 times under other folder names, so the disk holds four models' bytes
// (each folder is read and prepared as a model of its own).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bench_registry.h"
#include "find_plugin/model_library_cache.h"
#include "tests/support/sample_wheels.h"

namespace hubvalve {
namespace bench {
namespace {

constexpr int kModels = 1000;

// Beside the sample library: hard links need the same file system.
struct LibraryFixture {
  QTemporaryDir dir{QStringLiteral(HUBVALVE_SAMPLE_LIBRARY) + "-bench-XXXXXX"};
  QString library;
  int links = 0;  // fresh paths made for first loads
  bool ok = false;
};

LibraryFixture& fixture() {
  static const std::unique_ptr<LibraryFixture> f = [] {
    auto owned = std::make_unique<LibraryFixture>();
    LibraryFixture& made = *owned;
    namespace fs = std::filesystem;
    const QString source = QStringLiteral(HUBVALVE_SAMPLE_LIBRARY);
    const QStringList names = QDir(source).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    made.library = made.dir.filePath("library");
    std::error_code ec;
    for (int i = 0; i < kModels && !names.isEmpty(); ++i) {
      const QString name = names[i % names.size()];
      const fs::path to =
          fs::path(made.library.toStdString()) / (name.toStdString() + "-" + std::to_string(i));
      fs::create_directories(to, ec);
      // image.png: the sample models' result.json has no imageSize, its header tells it.
      for (const char* file : {"result.json", "valveTemplate.png", "barTemplate.png",
                               "baseImage.tiff", "weightMat.tiff", "image.png"}) {
        // The first folder is the one the change benchmark rewrites: its own copies,
        // since a new link count changes the change time of every name of a file.
        const fs::path from = fs::path((source + "/" + name).toStdString()) / file;
        if (i == 0) {
          fs::copy_file(from, to / file, ec);
        } else {
          fs::create_hard_link(from, to / file, ec);
        }
        if (ec) {
          std::fprintf(stderr, "hubvalve-bench: cannot link %s: %s\n", to.string().c_str(),
                       ec.message().c_str());
          return owned;
        }
      }
    }
    made.ok = !names.isEmpty();
    return owned;
  }();
  return *f;
}

// A path never loaded before, to the same folders: a first load each time.
QString freshPath(LibraryFixture& f) {
  const QString link = f.dir.filePath(QStringLiteral("view-%1").arg(f.links++));
  QFile::link(f.library, link);
  return link;
}

void firstLoad(benchmark::State& state) {
  LibraryFixture& f = fixture();
  bool ok = f.ok;
  for (auto _ : state) {
    state.PauseTiming();
    const QString path = freshPath(f);
    state.ResumeTiming();
    QString why;
    const auto library = sharedModelLibrary(path, &why);
    ok = ok && library && library->library.size() == kModels;
  }
  expectResult(state, ok, "the library did not load whole");
}

void oneChanged(benchmark::State& state) {
  LibraryFixture& f = fixture();
  QString why;
  const QString path = f.library;
  bool ok = f.ok && sharedModelLibrary(path, &why) != nullptr;
  const QString json =
      path + "/" + QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot)[0] + "/result.json";
  QFile in(json);
  const QByteArray bytes = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  in.close();
  for (auto _ : state) {
    state.PauseTiming();
    // A new file in the folder's place (a hard link is shared: write a copy).
    QFile::remove(json);
    QFile out(json);
    ok = ok && out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
    out.close();
    state.ResumeTiming();
    const auto library = sharedModelLibrary(path, &why);
    ok = ok && library && library->library.size() == kModels;
  }
  expectResult(state, ok, "the changed library did not load whole");
}

// A note written beside one model before each call: the folder's fingerprint
// moves, the model's files do not, and the library stands as it was.
void noteAdded(benchmark::State& state) {
  LibraryFixture& f = fixture();
  QString why;
  const QString path = f.library;
  const auto first = f.ok ? sharedModelLibrary(path, &why) : nullptr;
  bool ok = first != nullptr;
  const QString folder = path + "/" + QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot)[0];
  int notes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QFile note(folder + QStringLiteral("/note-%1.txt").arg(notes++));
    ok = ok && note.open(QIODevice::WriteOnly) && note.write("checked") == 7;
    note.close();
    state.ResumeTiming();
    ok = ok && sharedModelLibrary(path, &why) == first;
  }
  expectResult(state, ok, "a note beside a model read the library again");
}

// What every run pays before it searches: the fingerprints of an unchanged library.
void unchanged(benchmark::State& state) {
  LibraryFixture& f = fixture();
  QString why;
  const auto first = f.ok ? sharedModelLibrary(f.library, &why) : nullptr;
  bool ok = first != nullptr;
  for (auto _ : state) {
    ok = ok && sharedModelLibrary(f.library, &why) == first;
  }
  expectResult(state, ok, "an unchanged library was read again");
}

void recogniseAmong(benchmark::State& state) {
  LibraryFixture& f = fixture();
  QString why;
  const auto library = f.ok ? sharedModelLibrary(f.library, &why) : nullptr;
  const std::vector<hubvalve_test::SampleView> views =
      hubvalve_test::loadSampleViews(QStringLiteral(HUBVALVE_SAMPLE_VIEWS));
  bool ok = library && !views.empty();
  for (auto _ : state) {
    if (!ok) {
      break;
    }
    FindOptions options;
    options.centre = views[0].centre;
    const Recognition r = library->library.recognise(views[0].gray, options);
    benchmark::DoNotOptimize(r);
    ok = r.bestIndex >= 0;
  }
  expectResult(state, ok, "nothing recognised");
}

}  // namespace

void registerLibraryBenchmarks() {
  benchmark::RegisterBenchmark("Library/first-load/1000", firstLoad)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Library/one-changed/1000", oneChanged)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Library/unchanged/1000", unchanged)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Library/note-added/1000", noteAdded)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Library/recognise/1000", recogniseAmong)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace bench
}  // namespace hubvalve
