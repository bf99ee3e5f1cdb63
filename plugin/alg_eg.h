// The plug-in's algorithm object: a stateless implementation of IAlgo.
//
// An algEg holds nothing but its virtual-table pointer; everything a run needs
// comes from the host's objects or from process-wide read-mostly tables, so any
// two objects behave identically and a run leaves nothing behind.
#pragma once

#include "host/ialgo.h"

class algEg : public IAlgo {
 public:
  bool run(IImageSource* source, IParamChannel* channel) override;
  bool declareParameters(void* owner, IParamRegistry* registry) override;
};
