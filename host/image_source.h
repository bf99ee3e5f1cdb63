// The host's view of the image being inspected (first argument of IAlgo::run).
#pragma once

#include <QString>
#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>

// The host's per-image record. The plug-in reads only id, name and image; the
// other fields stand for host data whose meaning the plug-in does not know but
// whose size fixes the offsets of the three it reads.
struct HostImageRecord {
  int32_t cameraIndex = 0;
  int32_t id = 0;  // number of the stored background image file
  int64_t sequence = 0;
  int64_t timestampUs = 0;
  QString name;  // must be non-empty for a run to start
  unsigned char hostReserved[120] = {};
  cv::Mat image;  // the camera image of the hub
};

#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
static_assert(offsetof(HostImageRecord, id) == 4, "HostImageRecord layout is the host's");
static_assert(offsetof(HostImageRecord, name) == 24, "HostImageRecord layout is the host's");
static_assert(offsetof(HostImageRecord, image) == 152, "HostImageRecord layout is the host's");
#endif

// Slot N of a host interface is its (N+1)-th declared virtual function. The
// slots the plug-in never calls are placeholders that keep the called ones in
// place. No virtual destructor: the host owns these objects and the plug-in
// never deletes them.
class IImageSource {
 public:
  virtual void slot00() {}
  virtual void slot01() {}
  virtual void slot02() {}
  virtual void slot03() {}
  virtual void slot04() {}
  virtual void slot05() {}
  virtual void slot06() {}
  virtual void slot07() {}
  virtual void slot08() {}
  virtual void slot09() {}
  // Slot 10: the record of the image being inspected; the same image on every call of one run.
  virtual HostImageRecord* imageRecord() = 0;

 protected:
  ~IImageSource() = default;
};
