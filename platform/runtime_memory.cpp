#include "runtime_memory.h"

#include <cstddef> // any standard header tells which C++ library this is (__GLIBCXX__)

#if defined(__GLIBCXX__)
// libstdc++'s own release of its emergency exception pool; it declares it in no header.
namespace __gnu_cxx {
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the runtime's name
void __freeres() noexcept;
} // namespace __gnu_cxx
#endif

namespace bc::platform {

void ReleaseRuntimeMemory() {
#if defined(__GLIBCXX__)
    __gnu_cxx::__freeres();
#endif
}

} // namespace bc::platform
