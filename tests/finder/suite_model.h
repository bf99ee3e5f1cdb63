// One wheel type taught through the plug-in into a temporary folder, kept for a test suite.
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <random>
#include <string>

#include "tests/accuracy/taught_types.h"

namespace hubvalve::testing {

struct SuiteModel {
  QTemporaryDir dir;
  accuracy::TaughtType taught;
  bool ok = false;
  std::string why;  // when not ok
};

// The plug-in logs every run and reads its stored background beside the application.
inline void quietApplication() {
  static int argc = 1;
  static char name[] = "hubvalve_finder_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// A type of `spokes` spokes on a station of `size` at unit gain, taught at the
// image's centre as folder `name` (classification on). The station background
// is stored beside the application for the run under an id of this process's
// own: CTest runs every test as a process, side by side, and each removes its file.
inline std::unique_ptr<SuiteModel> teachSuiteModel(uint32_t seed, int spokes, cv::Size size,
                                                   const std::string& name,
                                                   std::optional<synth::SpokeShape> shape = {},
                                                   std::optional<synth::ValveCapLook> look = {}) {
  quietApplication();
  auto m = std::make_unique<SuiteModel>();
  std::mt19937 gen(seed);
  synth::Station station = synth::randomVariedStation(gen, size);
  station.gain = 1.0;
  station.offset = 0.0;
  const synth::WheelType type = synth::randomWheelType(gen, spokes, size, shape, look);
  accuracy::TeachSetup setup;
  setup.libraryDir = m->dir.path();
  setup.backgroundId = 740000 + static_cast<int>(QCoreApplication::applicationPid() % 100000);
  m->ok = accuracy::teachType(type, station, cv::Point(size.width / 2, size.height / 2), name, 0,
                              gen(), setup, m->taught, m->why);
  return m;
}

}  // namespace hubvalve::testing
