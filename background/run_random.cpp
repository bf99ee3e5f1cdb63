/*
 * Reproduces the platform's rand() sequence, with one generator and one run seed per thread.
 * Restarting rebuilds the generator from the stored seed, which therefore survives restarts.
 */
#include "background/run_random.h"

namespace hubvalve {

#if defined(_WIN32)

CRandSequence::CRandSequence(uint32_t seed) : state_(seed) {}

int CRandSequence::next() {
  // Unsigned arithmetic wraps modulo 2^32; seed 1 gives state 2745024 and value 41.
  state_ = state_ * 214013u + 2531011u;
  return static_cast<int>((state_ >> 16) & 0x7fffu);
}

#else

CRandSequence::CRandSequence(uint32_t seed) {
  // glibc's srandom_r for TYPE_3: seed 0 counts as 1, the seed is taken as a
  // signed 32-bit word, Park-Miller fills the table.
  int64_t word = static_cast<int32_t>(seed == 0 ? 1u : seed);
  r_[0] = static_cast<int32_t>(word);
  for (int i = 1; i < 31; ++i) {
    const int64_t hi = word / 127773;
    const int64_t lo = word % 127773;
    // Schrage's form of 16807 * word mod 2147483647, which can go negative and is then shifted
    // back.
    word = 16807 * lo - 2836 * hi;
    if (word < 0) {
      word += 2147483647;
    }
    r_[i] = static_cast<int32_t>(word);
  }
  // 310 draws are ten full turns of the 31 words, so both indices end where they began.
  for (int i = 0; i < 310; ++i) {
    next();
  }
}

int CRandSequence::next() {
  // Added as unsigned because the sum may wrap.
  const uint32_t sum = static_cast<uint32_t>(r_[front_]) + static_cast<uint32_t>(r_[rear_]);
  r_[front_] = static_cast<int32_t>(sum);
  front_ = front_ == 30 ? 0 : front_ + 1;
  rear_ = rear_ == 30 ? 0 : rear_ + 1;
  return static_cast<int>(sum >> 1);
}

#endif

namespace {

struct ThreadRandom {
  uint32_t seed = 1;
  CRandSequence sequence{1};
};

ThreadRandom& threadRandom() {
  thread_local ThreadRandom random;
  return random;
}

}  // namespace

CRandSequence& runRandom() {
  return threadRandom().sequence;
}

void restartRunRandom() {
  ThreadRandom& r = threadRandom();
  r.sequence = CRandSequence(r.seed);
}

void seedRunRandom(uint32_t seed) {
  ThreadRandom& r = threadRandom();
  r.seed = seed;
  r.sequence = CRandSequence(seed);
}

}  // namespace hubvalve
