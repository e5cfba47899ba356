/*
 * Checks result objects that carry a success state and a message, then the helpers that build
 * messages from them. The errno cases set errno by hand right before each capture, because any
 * library call in between could change it. The later cases compare complete texts, so wording and
 * separators are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include <boost/format.hpp>

#include "util/LastErrorResult.h"
#include "util/Result.h"
#include "util/osapi/ErrorText.h"

using util::LastErrorResult;
using util::Result;
namespace osapi = util::osapi;

TEST(OsResultTest, emptyTextIsSuccessAndCopiesAreIndependent) {
    Result empty("");
    EXPECT_TRUE(empty.isSuccess());
    EXPECT_EQ("Success", empty.getMessage());

    // The copy outlives the block in which its source is destroyed, so a message shared with the
    // source would show up in the checks after the block.
    Result copy;
    {
        Result failure("boom");
        copy = failure;
        Result constructed(failure);
        EXPECT_EQ("boom", constructed.getMessage());
    }
    EXPECT_FALSE(copy.isSuccess());
    EXPECT_EQ("boom", copy.getMessage());

    copy = copy;  // self-assignment leaves it alone
    EXPECT_EQ("boom", copy.getMessage());
    copy = Result();
    EXPECT_TRUE(copy.isSuccess());
}

TEST(OsResultTest, lastErrorCapturesErrnoAndName) {
    // With errno at zero the capture counts as success, even though a function name is given.
    errno = 0;
    LastErrorResult none("open");
    EXPECT_TRUE(none.isSuccess());

    errno = ENOENT;
    LastErrorResult bare;
    EXPECT_EQ(std::string(strerror(ENOENT)), bare.getMessage());
    EXPECT_EQ(ENOENT, bare.getError());

    errno = EACCES;
    LastErrorResult named("open");
    EXPECT_EQ(std::string("open: ") + strerror(EACCES), named.getMessage());
    EXPECT_EQ(EACCES, errno) << "building the result keeps errno";

    // setFunction reads errno again instead of only swapping the name: the expected text changes
    // from EACCES to EBADF.
    errno = EBADF;
    named.setFunction("read");
    EXPECT_EQ(std::string("read: ") + strerror(EBADF), named.getMessage());

    named.clear();
    EXPECT_TRUE(named.isSuccess());
    EXPECT_EQ(0, named.getError());
    EXPECT_EQ(nullptr, named.getFunction());
    errno = EINVAL;
    // clear also dropped the name "read", so the new text has no "read: " prefix.
    named.capture();
    EXPECT_EQ(std::string(strerror(EINVAL)), named.getMessage());

    // Assignment carries only the text; the target loses its error and name.
    errno = EPERM;
    LastErrorResult target("stat");
    target = Result("other");
    EXPECT_EQ("other", target.getMessage());
    EXPECT_EQ(0, target.getError());
    Result plain;
    plain = bare;
    EXPECT_EQ(bare.getMessage(), plain.getMessage());
}

TEST(OsResultTest, messageBuildersAndPermanentMarker) {
    EXPECT_EQ("readMap: Failed to read 'MemFree'", osapi::readFailedMessage("readMap", "MemFree"));
    EXPECT_EQ("op: Operation 'ioctl' failed on 'eth0'", osapi::operationFailedMessage("op", "ioctl", "eth0"));
    EXPECT_EQ("readMap: Failed to convert 'x'", osapi::conversionFailedMessage("readMap", "x"));
    EXPECT_EQ("op: Exception occurred: 'boom'", osapi::exceptionMessage("op", "boom"));
    EXPECT_EQ("readX: Function not implemented - Permanent error occurred", osapi::notImplementedMessage("readX"));
    EXPECT_EQ("pre: Success", osapi::joinResultMessage("pre", Result(), ": "));
    EXPECT_EQ("pre: bad", osapi::joinResultMessage("pre", Result("bad"), ": "));
    // The 27 characters are those of " - Permanent error occurred": 3 for the separator and 24 for
    // the words.
    EXPECT_EQ(27u, std::strlen(osapi::PERMANENT_ERROR));

    // The marker counts anywhere in the message, here with more text behind it, but a part of it
    // is not enough.
    EXPECT_TRUE(osapi::isPermanent(Result("a - Permanent error occurred: more")));
    EXPECT_FALSE(osapi::isPermanent(Result("a - Permanent")));

    // A result as a format argument writes its message, never a truth value.
    const Result failed("readCoreCountData: Failed to read '/proc/cpuinfo'");
    EXPECT_EQ("refreshCoreCountData(): readCoreCountData: Failed to read '/proc/cpuinfo'",
              (boost::format("%1%(): %2%") % "refreshCoreCountData" % failed).str());
    EXPECT_EQ("refreshCoreCountData(): Success",
              osapi::operationScopedMessage("refreshCoreCountData", Result().getMessage()));
}

TEST(OsResultTest, errorTextKeepsErrnoAndNamesUnknownCodes) {
    // EINTR differs from the code being looked up, so a changed errno would be noticed.
    errno = EINTR;
    EXPECT_EQ(std::string(strerror(ENOENT)), osapi::errorText(ENOENT));
    EXPECT_EQ(EINTR, errno);
    EXPECT_NE(std::string::npos, osapi::errorText(99999).find("99999"));
}
