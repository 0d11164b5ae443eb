/* Included right after mpaframe.h by the C99, C11 and C++ header checks: what
 * the header leaves defined in a program that includes it. The helper macros
 * of its layout checks must be gone (a consumer may well have its own
 * MPAFRAME_ASSERT), and the one-number version must agree with its parts. */
#ifndef MPAFRAME_TESTS_UNIT_HEADER_LEAKS_H
#define MPAFRAME_TESTS_UNIT_HEADER_LEAKS_H

#if defined(MPAFRAME_ASSERT) || defined(MPAFRAME_ASSERT_CAT) || defined(MPAFRAME_ASSERT_CAT2)
#error "mpaframe.h leaves its layout-check helpers defined"
#endif

#if !defined(MPAFRAME_VERSION_NUMBER) || \
    MPAFRAME_VERSION_NUMBER !=           \
        MPAFRAME_VERSION_MAJOR * 10000 + MPAFRAME_VERSION_MINOR * 100 + MPAFRAME_VERSION_PATCH
#error "MPAFRAME_VERSION_NUMBER does not match MAJOR.MINOR.PATCH"
#endif

#endif /* MPAFRAME_TESTS_UNIT_HEADER_LEAKS_H */
