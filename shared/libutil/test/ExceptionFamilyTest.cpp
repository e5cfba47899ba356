/*
 * Pins down the texts, names and stack traces of the exception classes. The what text starts with
 * name, message and throw location on one line; exceptions raised through the checking macros and
 * helpers add one line per stack frame, while a plain throw has neither a real location nor a
 * trace. Two small functions that are never inlined provide frames with known names to search for.
 * Further tests follow exceptions through copying and into another thread, and compare the APR
 * message helpers that supply parts of these texts.
 */
#include <gtest/gtest.h>

#include <apr_errno.h>
#include <apr_general.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include <boost/exception/all.hpp>
#include <boost/exception_ptr.hpp>

#include "util/AprErrorText.h"
#include "util/AprException.h"
#include "util/AssertionErrorException.h"
#include "util/CAresException.h"
#include "util/ErrnoException.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"
#include "util/IndexOutOfBoundsException.h"
#include "util/MinizipException.h"
#include "util/NotImplementedException.h"
#include "util/NotSupportedException.h"
#include "util/OutOfRangeException.h"
#include "util/Preconditions.h"
#include "util/http/HostNotFoundException.h"
#include "util/http/HttpException.h"

namespace {

// Must not be inlined: the tests expect this function by name both in the location and in the
// first frame of the trace.
__attribute__((noinline)) int assertPositive(int value) {
    KESTROVA_ASSERT(value > 0);
    return value;
}

// Not a tail call, so that this function stays on the stack.
__attribute__((noinline)) int* passNotNull(int* pointer) {
    int* checked = util::detail::requireNotNull(pointer);
    // The empty assembly statement uses the pointer after the call, so something is left to do
    // before returning and the compiler cannot turn the call into a jump that drops this frame.
    asm volatile("" : : "r"(checked) : "memory");
    return checked;
}

// Returns what lies between the first and the second line break, or an empty string for one-line
// text. For a head of four characters followed by a frame of six, the breaks are at 4 and 11, and
// 11 - 4 - 1 gives the six characters.
std::string firstFrameLine(const std::string& text) {
    const auto begin = text.find('\n');
    if (begin == std::string::npos) return "";
    return text.substr(begin + 1, text.find('\n', begin + 1) - begin - 1);
}

// compare looks at no more characters than text has, so a text shorter than the prefix gives false
// instead of an exception.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TEST(ExceptionFamilyTest, whatGivesLocationThenOneLinePerFrame) {
    try {
        assertPositive(0);
        FAIL();
    } catch (const util::AssertionErrorException& e) {
        const std::string text = e.what();
        const std::string head = "AssertionErrorException: value > 0 at ";
        ASSERT_TRUE(startsWith(text, head)) << text;
        const std::string location = text.substr(0, text.find('\n'));
        EXPECT_NE(std::string::npos, location.find("ExceptionFamilyTest.cpp:")) << location;
        EXPECT_NE(std::string::npos, location.find(" at int {anonymous}::assertPositive(int)")) << location;
        const std::string frame = firstFrameLine(text);
        // The trace begins in the function that failed the check, not in the code that raises and
        // builds the exception.
        EXPECT_TRUE(startsWith(frame, "  at kestrova_util_tests(")) << frame;
        EXPECT_NE(std::string::npos, frame.find("assertPositive")) << frame;
        EXPECT_EQ('\n', text.back());
        // Asking twice must give the same text; appending the trace again on each call would break
        // this.
        EXPECT_EQ(text, std::string(e.what()));
    }
}

TEST(ExceptionFamilyTest, noStackTraceGivesTheOneLineForm) {
    try {
        assertPositive(-5);
    } catch (util::AssertionErrorException& e) {
        // Needs the non-const reference in the handler, as it changes the caught object. Name,
        // message and location stay; only the frames and the closing line break go.
        e.setNoStackTrace(true);
        const std::string text = e.what();
        EXPECT_EQ(std::string::npos, text.find('\n')) << text;
        EXPECT_NE(std::string::npos, text.find(" at int {anonymous}::assertPositive(int)")) << text;
    }
}

// OutOfRangeException, AprException and ErrnoException all report the name BaseException, so code
// that must tell them apart has to catch by type and not compare names.
TEST(ExceptionFamilyTest, namesOfTheFamily) {
    EXPECT_STREQ("BaseException", util::OutOfRangeException().getName());
    EXPECT_STREQ("Out of range", util::OutOfRangeException().getMessage().c_str());
    EXPECT_STREQ("BaseException", util::AprException(APR_ENOENT).getName());
    EXPECT_STREQ("BaseException", util::ErrnoException("open", ENOENT).getName());
    EXPECT_STREQ("IllegalStateException", util::IllegalStateException("x").getName());
    EXPECT_STREQ("IllegalArgumentException", util::IllegalArgumentException().getName());
    EXPECT_STREQ("Illegal argument", util::IllegalArgumentException().getMessage().c_str());
    EXPECT_STREQ("IndexOutOfBoundsException", util::IndexOutOfBoundsException("x").getName());
    EXPECT_STREQ("NotImplementedException", util::NotImplementedException().getName());
    EXPECT_STREQ("Not implemented", util::NotImplementedException().getMessage().c_str());
    EXPECT_STREQ("NotSupportedException", util::NotSupportedException("big").getName());
    EXPECT_STREQ("CAresException", util::CAresException("x").getName());
    EXPECT_STREQ("MinizipException", util::MinizipException("x", -3).getName());
    EXPECT_EQ(-3, util::MinizipException("x", -3).getErrorCode());
    EXPECT_STREQ("HttpException", util::http::HttpException("x").getName());
    EXPECT_STREQ("HostNotFoundException", util::http::HostNotFoundException("x").getName());
}

TEST(ExceptionFamilyTest, plainlyThrownErrnoExceptionHasNoLocationAndNoTrace) {
    try {
        // Thrown directly, without a macro or check function to record where it happened, so the
        // location shows its placeholders. Comparing the whole text also proves that no frame
        // follows.
        throw util::ErrnoException("pthread_mutexattr_init", EINVAL);
    } catch (const util::BaseException& e) {
        const std::string expected = std::string("BaseException: pthread_mutexattr_init failed: ") +
                                     std::strerror(EINVAL) + " (22) at (unknown):-1 at (unknown)";
        EXPECT_EQ(expected, e.what());
    }
}

TEST(ExceptionFamilyTest, aprCheckReturnsOnSuccessAndThrowsLocatedOtherwise) {
    EXPECT_NO_THROW(util::AprException::check(APR_SUCCESS));
    // The lambdas capture nothing and therefore convert to plain function pointers, which lets one
    // table drive the four overloads.
    struct Case {
        void (*call)();
        std::string message;
        std::string location;
    };
    // Taken from the library at run time, so the expected messages do not depend on the wording of
    // the system's error text.
    const std::string text = util::aprErrorText(APR_ENOENT);
    // The locations name exact positions in AprException.h and the signatures as the compiler
    // prints them. Moving a check function within that header, or changing its parameters, means
    // adapting these strings too.
    const Case cases[] = {
        {[] { util::AprException::check(APR_ENOENT); }, text,
         "AprException.h:54 at static void util::AprException::check(apr_status_t)"},
        {[] { util::AprException::check(APR_ENOENT, "LockFile=/tmp/x"); }, "LockFile=/tmp/x: " + text,
         "AprException.h:64 at static void util::AprException::check(apr_status_t, const string&)"},
        {[] { util::AprException::checkFileOperation(APR_ENOENT, "/p"); }, "File/Path='/p' : " + text,
         "AprException.h:82 at static void util::AprException::checkFileOperation(apr_status_t, const string&)"},
        {[] { util::AprException::checkFileOperation(APR_ENOENT, "/a", "/b"); }, "File/Path='/a' to '/b' : " + text,
         "AprException.h:88 at static void util::AprException::checkFileOperation(apr_status_t, const string&, "
         "const string&)"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.message;
        } catch (const util::AprException& e) {
            EXPECT_EQ(APR_ENOENT, e.getStatus());
            EXPECT_EQ(c.message, e.getMessage());
            const std::string what = e.what();
            EXPECT_TRUE(startsWith(what, "BaseException: " + c.message + " at ")) << what;
            // The text goes on with the stack trace, so the location is searched in the first line
            // only.
            const std::string location = what.substr(0, what.find('\n'));
            EXPECT_NE(std::string::npos, location.find(c.location)) << location;
            EXPECT_TRUE(e.hasStackTrace());
        }
    }
}

TEST(ExceptionFamilyTest, requireNotNullStartsTheTraceAtItsCaller) {
    int value = 1;
    EXPECT_EQ(&value, passNotNull(&value));
    try {
        passNotNull(nullptr);
        FAIL();
    } catch (const util::IllegalArgumentException& e) {
        const std::string text = e.what();
        EXPECT_TRUE(startsWith(text, "IllegalArgumentException: Illegal argument at ")) << text;
        EXPECT_NE(std::string::npos, text.substr(0, text.find('\n')).find("requireNotNull")) << text;
        // Location and trace differ on purpose: the location names requireNotNull, where the check
        // stands, while the first frame is its caller, the function that passed the null pointer.
        EXPECT_NE(std::string::npos, firstFrameLine(text).find("passNotNull")) << text;
    }
}

TEST(ExceptionFamilyTest, copiesShareTheTrace) {
    try {
        assertPositive(0);
    } catch (const util::AssertionErrorException& e) {
        util::AssertionErrorException copy(e);
        EXPECT_TRUE(copy.hasStackTrace());
        // Compares from the first line break onwards, so only the frames have to agree and not the
        // head lines.
        EXPECT_EQ(std::string(e.what()).substr(std::string(e.what()).find('\n')),
                  std::string(copy.what()).substr(std::string(copy.what()).find('\n')));
    }
}

// Carries one exception to the main thread in two ways, through Boost and through the standard
// library. Either must bring back an AprException with its status, not just a base class.
TEST(ExceptionFamilyTest, exceptionCarriedToAnotherThreadKeepsItsType) {
    boost::exception_ptr boostCarried;
    std::exception_ptr stdCarried;
    std::thread worker([&] {
        try {
            util::AprException::check(APR_EACCES);
        } catch (...) {
            boostCarried = boost::current_exception();
            stdCarried = std::current_exception();
        }
    });
    // The worker writes both pointers through references to local variables, so they may be read
    // only after the join.
    worker.join();
    ASSERT_TRUE(static_cast<bool>(boostCarried));
    try {
        boost::rethrow_exception(boostCarried);
    } catch (const util::AprException& e) {
        EXPECT_EQ(APR_EACCES, e.getStatus());
        // The throw position travels as Boost error information, reached through a cast to
        // boost::exception; the reference cast itself throws if the carried object lacks that
        // base.
        EXPECT_NE(nullptr, boost::get_error_info<boost::throw_line>(dynamic_cast<const boost::exception&>(e)));
    }
    try {
        std::rethrow_exception(stdCarried);
    } catch (const util::AprException& e) {
        EXPECT_EQ(APR_EACCES, e.getStatus());
        EXPECT_NE(std::string::npos, std::string(e.what()).find(":54 at "));
    }
}

TEST(ExceptionFamilyTest, aprTexts) {
    EXPECT_EQ(std::strerror(0), util::aprErrorText(0));
    // Lies in the range APR leaves to applications, so APR has no text of its own for it.
    const apr_status_t unknown = APR_OS_START_USERERR + 1;
    const std::string number = std::to_string(unknown);
    EXPECT_EQ("APR does not understand this error code (" + number + ")", util::aprErrorText(unknown));
    // The number appears twice: once inside the text for unknown codes, and once appended by
    // aprErrorTextWithCode.
    EXPECT_EQ("APR does not understand this error code (" + number + ") (" + number + ")",
              util::aprErrorTextWithCode(unknown));
    EXPECT_EQ(util::aprErrorText(APR_ENOENT) + " (" + std::to_string(APR_ENOENT) + ")",
              util::aprErrorTextWithCode(APR_ENOENT));
    // The trailing space belongs to the result; the file checks add a colon after it, which gives
    // the space before the colon in their messages.
    EXPECT_EQ("File/Path='' ", util::fileErrorText(""));
    EXPECT_EQ("File/Path='/a' to '/b' ", util::fileErrorText("/a", "/b"));
    EXPECT_EQ("(offset) which is 10 > (finfo.size) which is 4",
              util::indexOutOfBoundsText(nullptr, "offset", 10, "finfo.size", 4));
    // The helper only formats and does not compare: -1 and 0 are printed around the sign as they
    // come. A null first argument, as above, leaves out the prefix and its colon.
    EXPECT_EQ("load : (offset) which is -1 > (finfo.size) which is 0",
              util::indexOutOfBoundsText("load", "offset", -1, "finfo.size", 0));
}
