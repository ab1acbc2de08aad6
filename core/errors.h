// Exception classes of the library. Inside the library failures are
// exceptions; the guard (status.h) turns them into status codes at the C
// interface.
#pragma once

#include <stdexcept>
#include <string>

namespace zt {

// A bad argument: null pointer, bad size, duplicate key, unknown sort.
class ArgumentError : public std::invalid_argument {
public:
    explicit ArgumentError(const std::string& text) : std::invalid_argument(text) {}
    explicit ArgumentError(const char* text) : std::invalid_argument(text) {}
};

// An index outside a table ("metric id out of range").
class RangeError : public std::out_of_range {
public:
    explicit RangeError(const std::string& text) : std::out_of_range(text) {}
    explicit RangeError(const char* text) : std::out_of_range(text) {}
};

// File trouble while building a monitor.
class IoError : public std::runtime_error {
public:
    explicit IoError(const std::string& text) : std::runtime_error(text) {}
    explicit IoError(const char* text) : std::runtime_error(text) {}
};

// The next two derive from std::exception directly: the guard must catch
// them before its clause for other standard exceptions, so neither may
// share a base with a class it catches earlier.
class StateError : public std::exception {
public:
    explicit StateError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

class FormatError : public std::exception {
public:
    explicit FormatError(std::string text) : text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

}  // namespace zt
