#pragma once
// Which form of each call of this folder a build compiles: the Linux one, or with
// QV_PORTABLE (and on every other system) the POSIX fallback beside it.
#if defined(__linux__) && !defined(QV_PORTABLE)
#define QV_PLATFORM_LINUX 1
#else
#define QV_PLATFORM_LINUX 0
#endif
