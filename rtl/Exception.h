// The Exception family: every failure the library raises, handles or reports
// to the host is an Exception or a descendant; anything else thrown is
// "another raised object" and is let pass where only Exceptions are handled.
#pragma once

#include <exception>

#include "rtl/AnsiString.h"

namespace paysync {

/// Base of the family. Message is the text that reaches the host.
class Exception : public std::exception {
public:
    explicit Exception(AnsiString message) : Message(std::move(message)) {}
    ~Exception() override = default;
    const char* what() const noexcept override { return Message.c_str(); }

    AnsiString Message;
};

/// A value that cannot be turned into text or back (dates out of range, ...).
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace paysync
