#ifndef KOVA_CRT_EMMINTRIN_H
#define KOVA_CRT_EMMINTRIN_H

/* The few SSE2 integer operations the smooth rasterizer uses, as vector
   extensions both compilers lower to the same instructions. */
typedef long long __m128i __attribute__((__vector_size__(16), __aligned__(16)));

static __inline__ __m128i _mm_load_si128(const __m128i *p) { return *p; }
static __inline__ void _mm_store_si128(__m128i *p, __m128i a) { *p = a; }
static __inline__ __m128i _mm_add_epi64(__m128i a, __m128i b) {
  return (__m128i)((unsigned long long __attribute__((__vector_size__(16))))a +
                   (unsigned long long __attribute__((__vector_size__(16))))b);
}
static __inline__ __m128i _mm_slli_epi64(__m128i a, int count) {
  if (count < 0 || count > 63) {
    return (__m128i){0, 0};
  }
  return (__m128i)((unsigned long long __attribute__((__vector_size__(16))))a << count);
}

#endif
