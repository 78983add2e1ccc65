// What the C++ library's strings and containers throw when a length passes their limit, a
// null text is given for a string, or a position lies past a string's end. The library's own
// throwers build std::length_error and its kin, whose constructors carry old-ABI strings:
// they bring that whole string class and a second copy of std::string, about 80 KB, into
// each DLL. These throw the same message, as a std::exception, which is what our handlers
// catch; allocation failures stay the library's own exceptions.
#include <bits/functexcept.h>

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

namespace {

class LibraryError : public std::exception {
  public:
    explicit LibraryError(const char* message) {
        size_t i = 0;
        for (; message[i] && i + 1 < sizeof message_; ++i)
            message_[i] = message[i];
        message_[i] = '\0';
    }
    const char* what() const noexcept override { return message_; }

  private:
    char message_[256];
};

// The library's own formats hold only %s, %zu and %%.
void Append(char*& out, const char* end, const char* text) {
    while (*text && out < end)
        *out++ = *text++;
}

void AppendNumber(char*& out, const char* end, size_t number) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + number % 10);
        number /= 10;
    } while (number);
    while (count && out < end)
        *out++ = digits[--count];
}

} // namespace

namespace std {

void __throw_bad_alloc() {
    throw bad_alloc();
}

void __throw_bad_array_new_length() {
    throw bad_array_new_length();
}

void __throw_length_error(const char* message) {
    throw LibraryError(message);
}

void __throw_logic_error(const char* message) {
    throw LibraryError(message);
}

void __throw_out_of_range_fmt(const char* format, ...) {
    char message[256];
    char* out = message;
    const char* end = message + sizeof message - 1;
    va_list arguments;
    va_start(arguments, format);
    for (const char* at = format; *at && out < end; ++at) {
        if (at[0] == '%' && at[1] == 's') {
            Append(out, end, va_arg(arguments, const char*));
            ++at;
        } else if (at[0] == '%' && at[1] == 'z' && at[2] == 'u') {
            AppendNumber(out, end, va_arg(arguments, size_t));
            at += 2;
        } else if (at[0] == '%' && at[1] == '%') {
            *out++ = '%';
            ++at;
        } else {
            *out++ = *at;
        }
    }
    va_end(arguments);
    *out = '\0';
    throw LibraryError(message);
}

} // namespace std
