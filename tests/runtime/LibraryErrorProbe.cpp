// A DLL with Varnow.plg's throwers of the C++ library's string and container errors, and
// nothing that needs the library's own.
#include <windows.h>

#include <exception>
#include <string>
#include <vector>

// What the library throws for an error of a string or container: 0 a substring past the
// end, 1 a string made from a null text, 2 a vector reserved past its limit. The message is
// copied into text; "(no exception)" when none came.
extern "C" __declspec(dllexport) void DescribeLibraryError(int which, char* text, int size) {
    lstrcpynA(text, "(no exception)", size);
    const char* volatile none = nullptr;
    volatile size_t past = 5;
    try {
        if (which == 0) std::string("abc").substr(past);
        if (which == 1) std::string{none};
        if (which == 2) std::vector<int>().reserve(std::vector<int>().max_size() + past);
    } catch (const std::exception& error) {
        lstrcpynA(text, error.what(), size);
    }
}
