// Forced into every source by MSVC compilers older than 19.30, which contract
// floating-point expressions under /fp:precise: sampled pixel positions depend
// on separate multiplies and adds.
#pragma once
#pragma fp_contract(off)
