// The built find plug-in as the inspection host runs it, for the suites that
// load the module: the process's Qt application, the module loaded through the
// substitute host, and one run of a wheel image with the find inputs.
#pragma once

#include <QVariantMap>

#include <QByteArray>
#include <QCoreApplication>
#include <QPointF>
#include <QString>
#include <opencv2/core.hpp>

#include "tools/host/plugin_host.h"

namespace hubvalve_test {

// A QCoreApplication named `appName` and the module at `modulePath`, loaded.
// One a test program: Qt has one application a process. When the module does
// not load, loaded() is false and error() says why.
class LoadedFindModule {
 public:
  LoadedFindModule(const char* appName, const QString& modulePath)
      : name_(appName), app_(argc_, argv_) {
    loaded_ = host_.load(modulePath, &error_);
  }
  LoadedFindModule(const LoadedFindModule&) = delete;
  LoadedFindModule& operator=(const LoadedFindModule&) = delete;

  bool loaded() const { return loaded_; }
  const QString& error() const { return error_; }
  const hubvalve::PluginHost& host() const { return host_; }

 private:
  // Qt keeps argc and argv for the application's life: they stay members before it.
  int argc_ = 1;
  QByteArray name_;
  char* argv_[2] = {name_.data(), nullptr};
  QCoreApplication app_;
  hubvalve::PluginHost host_;
  QString error_;
  bool loaded_ = false;
};

// One run of `algo` on `image` (the record "wheel") with the find inputs
// center, modelDir and model, its outputs and log captured.
// `more` holds further inputs by key (maxModels, ...).
inline hubvalve::RunOutcome runFind(IAlgo* algo, const cv::Mat& image, const QPointF& centre,
                                    const QString& modelDir, const QString& model,
                                    const QVariantMap& more = QVariantMap()) {
  hubvalve::SubstituteImageSource source;
  source.record.name = QStringLiteral("wheel");
  source.record.image = image;
  hubvalve::SubstituteParamChannel channel;
  channel.inputs["center"] = centre;
  channel.inputs["modelDir"] = modelDir;
  channel.inputs["model"] = model;
  for (auto it = more.begin(); it != more.end(); ++it) {
    channel.inputs[it.key()] = it.value();
  }
  return hubvalve::runCaptured(algo, &source, &channel);
}

}  // namespace hubvalve_test
