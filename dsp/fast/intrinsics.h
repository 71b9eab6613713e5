// The x86 vector intrinsics, for the files that pick a vector path at run time.
//
// g++ 12's AVX-512 intrinsics fill unused lanes from a deliberately
// uninitialised variable and then warn about it wherever they are inlined;
// the warning is silenced for the header's lines only.
#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
