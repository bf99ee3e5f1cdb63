#include "plugin/alg_eg.h"

bool algEg::run(IImageSource* /*source*/, IParamChannel* /*channel*/) { return false; }

bool algEg::declareParameters(void* /*owner*/, IParamRegistry* /*registry*/) { return true; }
