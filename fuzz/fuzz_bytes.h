// Reading a fuzzer's bytes as values, shared by the fuzz cases.
#pragma once

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace hubvalve {

// Reads little-endian values off the front of the input; past its end every read is zero,
// so every byte string is a valid case and short strings are simple ones.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
  QByteArray rest() { return bytes(size_ - std::min(pos_, size_)); }
  QByteArray bytes(size_t n) {
    QByteArray out;
    for (size_t i = 0; i < n && pos_ < size_; ++i) {
      out.append(static_cast<char>(u8()));
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Values that have broken geometry code before: zero, signs, non-finite, float limits,
// the pipeline's 1e13 start radius, and magnitudes at the edge of int conversion.
inline const double kSpecialReals[] = {0.0,
                                       -0.0,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       -1.0,
                                       0.5,
                                       1e13,
                                       -1e13,
                                       1e30,
                                       1e300,
                                       std::numeric_limits<float>::max(),
                                       -std::numeric_limits<float>::max(),
                                       1e-40,
                                       2147483648.0,
                                       -2147483649.0,
                                       1e7,
                                       16777217.0};

constexpr size_t kSpecialRealCount = sizeof(kSpecialReals) / sizeof(kSpecialReals[0]);

}  // namespace hubvalve
