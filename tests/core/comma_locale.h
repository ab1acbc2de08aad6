// Test helper: a comma decimal point for the scope of one test, in C++
// streams always and in the C library too when such a locale is installed,
// so that a test can show that number texts ignore the host's locale.
#pragma once

#include <clocale>
#include <locale>
#include <string>

namespace zt::test {

class CommaLocale {
public:
    CommaLocale() : old_c_(std::setlocale(LC_ALL, nullptr)), old_cpp_(std::locale::global(comma_locale())) {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"}) {
            if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
        }
    }
    ~CommaLocale() {
        std::locale::global(old_cpp_);
        std::setlocale(LC_ALL, old_c_.c_str());
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

private:
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    static std::locale comma_locale() { return std::locale(std::locale::classic(), new CommaPunct); }

    std::string old_c_;
    std::locale old_cpp_;
};

}  // namespace zt::test
