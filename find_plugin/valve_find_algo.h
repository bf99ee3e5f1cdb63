// The find plug-in's algorithm object: locates the valve on a camera image with
// the models of a taught library, recognising the wheel type when asked to.
//
// Each object keeps the library it last read and reads it again when the
// folder changed on disk. Objects share nothing, so objects on different
// threads run at the same time; calls on one object are serialised where they
// touch its library.
#pragma once

#include "find_plugin/model_library_cache.h"
#include "host/ialgo.h"

class ValveFindAlgo : public IAlgo {
 public:
  bool run(IImageSource* source, IParamChannel* channel) override;
  bool declareParameters(void* owner, IParamRegistry* registry) override;

 private:
  hubvalve::ModelLibraryCache library_;
};
