/*
 * Checks what the precondition helpers report when they throw. A failed macro puts the source text
 * of its condition, the file and the enclosing function into the exception, while a plain throw
 * shows placeholders for the location.
 */
#include <gtest/gtest.h>

#include <string>

#include <boost/exception/exception.hpp>

#include "util/AssertionErrorException.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"
#include "util/Preconditions.h"

namespace {

int checkPositive(int value) {
    KESTROVA_REQUIRE_ARGUMENT(value > 0);
    return value;
}

}  // namespace

TEST(ExceptionTest, conditionTextAndLocationFormTheWhatText) {
    try {
        checkPositive(-1);
        FAIL() << "no exception";
    } catch (const util::IllegalArgumentException& e) {
        std::string text = e.what();
        EXPECT_EQ(0u, text.find("IllegalArgumentException: value > 0 at ")) << text;
        EXPECT_NE(std::string::npos, text.find("ExceptionTest.cpp:")) << text;
        EXPECT_NE(std::string::npos, text.find("int {anonymous}::checkPositive(int)")) << text;
        // The exception must also derive from boost::exception, although it is caught by its own
        // type.
        EXPECT_NE(nullptr, dynamic_cast<const boost::exception*>(&e));
    }
}

TEST(ExceptionTest, plainThrowHasUnknownLocation) {
    try {
        throw util::IllegalStateException("broken");
    } catch (const util::BaseException& e) {
        EXPECT_STREQ("IllegalStateException: broken at (unknown):-1 at (unknown)", e.what());
    }
}

TEST(ExceptionTest, requireNotNullReturnsItsArgumentOrThrows) {
    int value = 3;
    EXPECT_EQ(&value, util::detail::requireNotNull(&value));
    int* nothing = nullptr;
    EXPECT_THROW(util::detail::requireNotNull(nothing), util::IllegalArgumentException);
}

TEST(ExceptionTest, conditionTextIsTheSourceTextNotItsExpansion) {
    const char* config = nullptr;
    try {
        // NULL is itself a macro. The message keeps the word NULL only if the condition is turned
        // into text before its macros are expanded, so passing it through another macro first
        // would change the message.
        KESTROVA_ASSERT(config != NULL);
        FAIL() << "no exception";
    } catch (const util::AssertionErrorException& e) {
        EXPECT_EQ("config != NULL", e.getMessage());
    }
}
