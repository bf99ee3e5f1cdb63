// OpenCV's worker threads kept to what a memory limit leaves room for, and
// started while memory is at hand.
//
// OpenCV's thread pool (TBB here) starts its workers the first time a parallel
// loop wants them, from threads of its own; a thread that cannot be created
// there throws where nothing catches it and the process ends ("pthread_create
// has failed"). Each worker costs its stack and, once it allocates, a heap
// arena of its own in address space, so under an address-space limit (ulimit
// -v) a pool of one worker a core can be more than the limit holds. Under
// such a limit the pool is cut to one thread per 256 MB of it and its workers
// are asked for once, with one small loop, so that a run under memory
// pressure finds them standing and fails, if at all, with a failed allocation
// the run turns into false. Without a limit (and on Windows) nothing changes.
// Safe from any thread; done once a process.
#pragma once

namespace hubvalve {

void startParallelWorkers();

}  // namespace hubvalve
