#ifndef KOVA_CRT_SIGNAL_H
#define KOVA_CRT_SIGNAL_H

/* Declarations only, for liblzma's single-threaded helpers that the
   firmware never calls: there are no signals to mask. A call would leave
   kova_sigprocmask undefined and fail the firmware's symbol check. */
#include <kova_crt.h>

typedef unsigned long sigset_t;
#define SIG_SETMASK 2

KOVA_CRT_BEGIN
int sigprocmask(int how, const sigset_t *set, sigset_t *old) KOVA_CRT_SYMBOL(sigprocmask);
KOVA_CRT_END

#endif
