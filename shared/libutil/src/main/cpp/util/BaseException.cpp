/*
 * Holds the message and a shared trace, and puts the full text together only in what(). The throw
 * location is not a member: it is looked up in the boost part of the thrown object, so the same
 * exception reads differently before and after it is wrapped.
 */
#include "util/BaseException.h"

#include <sstream>

#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>

#include "util/stacktrace/StackTrace.h"

namespace util {

BaseException::BaseException(const char* text) : message_(text), noStackTrace_(false) {}

BaseException::BaseException(const std::string& text) : message_(text), noStackTrace_(false) {}

BaseException::BaseException(const BaseException& other)
    : std::exception(other),
      message_(other.message_),
      whatBuffer_(other.whatBuffer_),
      noStackTrace_(other.noStackTrace_),
      stackTrace_(other.stackTrace_) {}

BaseException& BaseException::operator=(const BaseException& other) {
    message_ = other.message_;
    whatBuffer_ = other.whatBuffer_;
    noStackTrace_ = other.noStackTrace_;
    stackTrace_ = other.stackTrace_;
    return *this;
}

BaseException::~BaseException() noexcept = default;

const char* BaseException::getName() const { return "BaseException"; }

const char* BaseException::what() const noexcept {
    try {
        const char* function = "(unknown)";
        const char* file = "(unknown)";
        int line = -1;
        // BaseException does not derive from boost::exception, so this cross-cast succeeds only
        // when the complete object has both as bases. Otherwise the text keeps "(unknown)" and
        // line -1.
        if (const auto* located = dynamic_cast<const boost::exception*>(this)) {
            if (const char* const* f = boost::get_error_info<boost::throw_function>(*located)) {
                if (*f != nullptr) function = *f;
            }
            if (const char* const* f = boost::get_error_info<boost::throw_file>(*located)) {
                if (*f != nullptr) file = *f;
            }
            if (const int* l = boost::get_error_info<boost::throw_line>(*located)) line = *l;
        }
        std::ostringstream text;
        text << getName() << ": " << message_ << " at " << file << ":" << line << " at " << function;
        if (!noStackTrace_ && stackTrace_) {
            text << "\n" << stackTrace_->toString("  at ", true, false);
        }
        // The returned pointer refers to this member, so it stays valid after the return, but the
        // next what() on the same object rewrites the buffer.
        whatBuffer_ = text.str();
    } catch (...) {
        // Building the text can throw, for example without memory, and what() is noexcept, so the
        // bare message takes its place.
        whatBuffer_ = message_;
    }
    return whatBuffer_.c_str();
}

namespace detail {

namespace {
constexpr int kMaximumFrames = 256;
}

// noinline: the frame counts below assume this function is a frame of its own.
__attribute__((noinline)) boost::shared_ptr<stacktrace::StackTrace> captureForException(int skipFrames) {
    // The added 1 accounts for this function's own frame.
    return boost::shared_ptr<stacktrace::StackTrace>(stacktrace::create(skipFrames + 1, kMaximumFrames));
}

}  // namespace detail
}  // namespace util
