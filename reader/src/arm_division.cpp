// 32-bit ARM has no instruction for a 64-bit division (nor, before the
// cores with the divide extension, for a 32-bit one): the compiler calls the
// run-time ABI's helpers instead (__aeabi_uldivmod, __aeabi_idiv, ...), which
// the shared library links in from the compiler runtime. On a zero divisor
// they call __aeabi_ldiv0 or __aeabi_idiv0, and libgcc's versions of those
// call raise(SIGFPE), which would make the library import raise from the C
// library and need its signal machinery for a case that never happens: the
// reader divides only by values it has checked to be non-zero. The run-time
// ABI leaves these two handlers to the program; the library's own stop the
// program at once, as the signal would, and import nothing. Linked into the
// shared library only: the static one leaves the handlers to the program
// that links it.
#if defined(__arm__) && defined(__ARM_EABI__)

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the run-time ABI's names
extern "C" {
__attribute__((visibility("hidden"))) int __aeabi_idiv0(int quotient);
__attribute__((visibility("hidden"))) long long __aeabi_ldiv0(long long quotient);

int __aeabi_idiv0(int /*quotient*/) { __builtin_trap(); }
long long __aeabi_ldiv0(long long /*quotient*/) { __builtin_trap(); }
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

#endif
