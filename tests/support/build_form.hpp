#pragma once
// Which form of the platform calls this build compiled: the Linux one, or with QV_PORTABLE
// the POSIX fallbacks alone.

namespace qvtest {

inline constexpr bool kPortable =
#ifdef QV_PORTABLE
    true;
#else
    false;
#endif

}  // namespace qvtest
