# Toolchain for 32-bit x86 (g++-multilib or clang with -m32). Float arithmetic
# in SSE2 registers: x87 extended precision would change results, and no phone
# computes that way.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
