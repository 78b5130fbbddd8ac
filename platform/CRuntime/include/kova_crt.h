/* Shared by the runtime's headers: the outside libraries call the C
   functions by their usual names, and the objects name them with the
   runtime's prefix, so a host program that also loads the C library keeps
   the two apart. */
#ifndef KOVA_CRT_H
#define KOVA_CRT_H

#define KOVA_CRT_SYMBOL(name) __asm__("kova_" #name)

#ifdef __cplusplus
#define KOVA_CRT_BEGIN extern "C" {
#define KOVA_CRT_END }
#else
#define KOVA_CRT_BEGIN
#define KOVA_CRT_END
#endif

#endif
