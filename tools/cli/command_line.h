// What every hubvalve program does alike with its command line, so that
// hubvalve-run, hubvalve-find, hubvalve-synth and hubvalve-teach answer a
// flag error, --version and --help the same way.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace hubvalve {

// The exit codes every program shares; each program's help says what a
// false run (1) means for it.
enum ProgramExit : int {
  kProgramAllGood = 0,     // every image or run came out as asked
  kProgramSomeFalse = 1,   // at least one came out false or failed; the others still ran
  kProgramInputError = 2,  // a flag or input error found before the first image
};

// "<program>: <message>" on stderr; returns kProgramInputError.
int inputError(const char* program, const QString& message);

// The parser's error in the wording every program uses: Qt's sentence
// without its full stop, then "; see --help" ("Unknown option 'bogus'; see --help").
QString optionErrorText(const QCommandLineParser& parser);

// "<program> <version>" on stdout, then `more` (lines of its own); returns
// kProgramAllGood. The version is the project's.
int printVersion(const char* program, const QString& more = {});

// The close of every program's --help: its examples, one command a line, and
// the three exit codes with what 1 means for this program.
QString helpClosing(const QStringList& examples, const QString& whatOneMeans);

// Runs work(worker, i) for i in 0..count-1 on `workers` threads (the caller's
// among them; worker is 0..workers-1, so each may own an object of its own)
// and hands each result to print(i, result) in index order, as soon as it and
// all before it are done, under one lock. Results wait no longer than that.
template <typename Result>
void runInJobOrder(int count, int workers, const std::function<Result(int, int)>& work,
                   const std::function<void(int, Result&)>& print) {
  std::mutex mutex;
  std::vector<std::optional<Result>> done(count);
  int next = 0;
  std::atomic<int> taken{0};
  const auto loop = [&](int worker) {
    for (int i = taken++; i < count; i = taken++) {
      Result result = work(worker, i);
      std::lock_guard<std::mutex> lock(mutex);
      done[i] = std::move(result);
      for (; next < count && done[next]; ++next) {
        print(next, *done[next]);
        done[next].reset();  // a printed result's memory goes back at once
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 1; w < workers; ++w) {
    threads.emplace_back(loop, w);
  }
  loop(0);
  for (std::thread& t : threads) {
    t.join();
  }
}

}  // namespace hubvalve
