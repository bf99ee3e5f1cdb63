// The robust circle fit's draws: the sequence the C library's rand() gives in
// a fresh process, from a generator of each teach run's own.
//
// rand() holds one state for the whole process (per thread on Windows), so a
// run's model depended on which runs came before it and on the threads beside
// it. Each run now restarts its thread's generator (restartRunRandom()), so
// every run, on any thread, draws the sequence the first run of a fresh
// process drew from rand():
//  - Windows (MSVC and MinGW, both with the Microsoft C library): the LCG
//    state = state * 214013 + 2531011, value (state >> 16) & 0x7fff;
//  - elsewhere: glibc's additive generator (TYPE_3, 31 words, the first 310
//    values dropped), value 0..2^31 - 1.
// The state is per thread; a run runs on one thread.
#pragma once

#include <cstdint>

namespace hubvalve {

// rand()'s sequence after srand(seed) on this platform.
class CRandSequence {
 public:
  explicit CRandSequence(uint32_t seed = 1);
  // The next value, 0 .. kMax.
  int next();

#if defined(_WIN32)
  static constexpr int kMax = 0x7fff;
#else
  static constexpr int kMax = 0x7fffffff;
#endif

 private:
#if defined(_WIN32)
  uint32_t state_ = 1;
#else
  int32_t r_[31] = {};
  int front_ = 3;
  int rear_ = 0;
#endif
};

// The calling thread's generator for the run it is in.
CRandSequence& runRandom();

// Starts the calling thread's generator again from its run seed (1 unless
// seedRunRandom changed it): what each teach run does first.
void restartRunRandom();

// Sets the calling thread's run seed and restarts its generator from it. For
// tests that want other draws than a fresh process's (as srand did); the
// plug-in never calls it.
void seedRunRandom(uint32_t seed);

}  // namespace hubvalve
