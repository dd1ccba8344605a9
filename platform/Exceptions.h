#pragma once
// The exception classes that travel inside the program. The error log records every one of
// them where it is raised; the start-up tells the kinds apart by ClassName(), exactly as the
// names are written here, so a subclass must answer its own name.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace ostrel {

class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* ClassName() const noexcept { return "Exception"; }
};

// A failure code reported by the store library (or by creating one of its objects).
class EOleSysError : public Exception {
public:
    EOleSysError(const std::string& message, std::int32_t errorCode)
        : Exception(message), errorCode_(errorCode) {}
    const char* ClassName() const noexcept override { return "EOleSysError"; }
    std::int32_t ErrorCode() const noexcept { return errorCode_; }

private:
    std::int32_t errorCode_;
};

// An object asked for an interface it does not have.
class EIntfCastError : public Exception {
public:
    EIntfCastError() : Exception("Interface not supported") {}
    const char* ClassName() const noexcept override { return "EIntfCastError"; }
};

// A text that should have been a number, a Boolean or a date.
class EConvertError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EConvertError"; }
};

// A file that could not be opened, read or written; the message names the path and the reason.
class EInOutError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EInOutError"; }
};

// Class name of any exception as the log and the start-up see it.
inline const char* ExceptionClassName(const std::exception& e) noexcept
{
    if (auto* own = dynamic_cast<const Exception*>(&e))
        return own->ClassName();
    return "std::exception";
}

} // namespace ostrel
