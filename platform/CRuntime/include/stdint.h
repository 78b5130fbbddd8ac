/*
 * Builds the exact-width, pointer-width and widest integer types, their limits and the constant
 * macros from names the compiler predefines, so they follow the target without a per-platform
 * table.
 */
#ifndef KOVA_CRT_STDINT_H
#define KOVA_CRT_STDINT_H

typedef __INT8_TYPE__ int8_t;
typedef __INT16_TYPE__ int16_t;
typedef __INT32_TYPE__ int32_t;
typedef __INT64_TYPE__ int64_t;
typedef __UINT8_TYPE__ uint8_t;
typedef __UINT16_TYPE__ uint16_t;
typedef __UINT32_TYPE__ uint32_t;
typedef __UINT64_TYPE__ uint64_t;
typedef __INTPTR_TYPE__ intptr_t;
typedef __UINTPTR_TYPE__ uintptr_t;
typedef __INTMAX_TYPE__ intmax_t;
typedef __UINTMAX_TYPE__ uintmax_t;

#define INT8_MAX __INT8_MAX__
#define INT16_MAX __INT16_MAX__
#define INT32_MAX __INT32_MAX__
#define INT64_MAX __INT64_MAX__
/* The form -MAX - 1, as in -127 - 1 = -128, avoids a positive literal such as 2147483648 that does
   not fit a 32-bit int. */
#define INT8_MIN (-INT8_MAX - 1)
#define INT16_MIN (-INT16_MAX - 1)
#define INT32_MIN (-INT32_MAX - 1)
#define INT64_MIN (-INT64_MAX - 1)
#define UINT8_MAX __UINT8_MAX__
#define UINT16_MAX __UINT16_MAX__
#define UINT32_MAX __UINT32_MAX__
#define UINT64_MAX __UINT64_MAX__
#define INTPTR_MAX __INTPTR_MAX__
#define UINTPTR_MAX __UINTPTR_MAX__
#define SIZE_MAX __SIZE_MAX__

/* gcc names the constant macros, clang only their suffixes. */
#ifdef __UINT64_C
#define INT32_C(value) __INT32_C(value)
#define INT64_C(value) __INT64_C(value)
#define UINT32_C(value) __UINT32_C(value)
#define UINT64_C(value) __UINT64_C(value)
#else
#define KOVA_CRT_JOIN2(value, suffix) value##suffix
/* The extra level expands the suffix macro before ## pastes it: with suffix UL, UINT64_C(5)
   becomes 5UL instead of 5__UINT64_C_SUFFIX__. */
#define KOVA_CRT_JOIN(value, suffix) KOVA_CRT_JOIN2(value, suffix)
#define INT32_C(value) KOVA_CRT_JOIN(value, __INT32_C_SUFFIX__)
#define INT64_C(value) KOVA_CRT_JOIN(value, __INT64_C_SUFFIX__)
#define UINT32_C(value) KOVA_CRT_JOIN(value, __UINT32_C_SUFFIX__)
#define UINT64_C(value) KOVA_CRT_JOIN(value, __UINT64_C_SUFFIX__)
#endif

#endif
