// The host's algorithm interface. A host built against this declaration calls
// the operations by position: slot N is the (N+1)-th virtual function below.
//
// The slot numbers follow MSVC's ABI, the one of the Windows host: there the
// virtual destructor takes one vtable entry (the scalar deleting destructor), so
// slot N is vtable entry N. Under the Itanium ABI (GCC and Clang on Linux, and
// MinGW) it takes two (complete and deleting destructor), and every later
// operation sits one entry further on. Host and plug-in therefore have to come
// from compilers of the same ABI; the order of the declarations below is the
// contract and never changes.
#pragma once

class IImageSource;
class IParamChannel;
class IParamRegistry;

class IAlgo {
 public:
  // Slot 0. Deleting through IAlgo is the only way an algorithm object is freed.
  virtual ~IAlgo() {}
  // Slot 1: reserved by the host; answers true and touches nothing.
  virtual bool reservedBool1() { return true; }
  // Slot 2: one inspection run; false when the run stopped before its outputs were published.
  virtual bool run(IImageSource* source, IParamChannel* channel) = 0;
  // Slot 3: declares inputs and outputs; `owner` is the host's and never read.
  virtual bool declareParameters(void* owner, IParamRegistry* registry) = 0;
  // Slots 4 and 5: reserved by the host; do nothing.
  virtual void reservedVoid1() {}
  virtual void reservedVoid2() {}
  // Slot 6: reserved by the host; answers true and touches nothing.
  virtual bool reservedBool2() { return true; }
};

// The two entry points a plug-in exports with C linkage, as the host resolves them by name.
using HvAlgoNewInstanceFn = bool (*)(IAlgo** out);
using HvAlgoDeleteInstanceFn = bool (*)(IAlgo* algo);
