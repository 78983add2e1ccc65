// What std::terminate calls in our DLLs. The runtime's own handler prints the exception's
// type on standard error, which a DLL of a desktop shell has not, before it aborts; its
// demangler alone is more than 40 KB of each DLL.
#include <cstdlib>
#include <exception>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    std::abort();
}

} // namespace __gnu_cxx
