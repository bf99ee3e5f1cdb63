// The find plug-in's algorithm object: locates the valve on a camera image with
// the models of a taught library, recognising the wheel type when asked to.
//
// The library is shared by every object of the process and read again, folder
// by folder, when it changed on disk (find_plugin/model_library_cache.h).
// Objects on different threads run at the same time; each reports refused
// folders once for each library it gets, and models left out for another
// image size when the library or the image size changed.
#pragma once

#include <opencv2/core.hpp>

#include <mutex>

#include "find_plugin/model_library_cache.h"
#include "host/ialgo.h"

class ValveFindAlgo : public IAlgo {
 public:
  bool run(IImageSource* source, IParamChannel* channel) override;
  bool declareParameters(void* owner, IParamRegistry* registry) override;

 private:
  // run() without its guard against exceptions.
  bool runSteps(IImageSource* source, IParamChannel* channel);
  // The image size of the previous run, swapped for `size`.
  cv::Size lastLeftOutSize(cv::Size size);

  hubvalve::ModelLibraryCache library_;
  std::mutex sizeMutex_;
  cv::Size lastImageSize_;
};
