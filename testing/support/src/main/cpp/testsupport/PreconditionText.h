// The message of the precondition failure a call throws, for the tables that
// pin the documented condition texts of each library. Header only; any thread.
#pragma once

#include <exception>
#include <string>
#include <typeinfo>

namespace testsupport {

// Returns the message of the Exception the call throws, or a text naming what
// happened instead (no exception, or an exception of another type), so that a
// table row's failure says which of the two went wrong.
template <class Exception, class Call>
std::string preconditionText(Call&& call) {
    try {
        call();
    } catch (const Exception& expected) {
        return expected.getMessage();
    } catch (const std::exception& other) {
        return std::string("unexpected ") + typeid(other).name() + ": " + other.what();
    }
    return "no exception";
}

}  // namespace testsupport
