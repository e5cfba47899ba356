/*
 * Checks that a thread's frames become one info each, in the same order, with placeholder names
 * where a frame has none.
 */
#include <gtest/gtest.h>

#include "dumpproc/unwinding/Thread.h"

using namespace dumpproc;

TEST(ThreadRecordsTest, describesFramesInFrameOrder) {
    Thread empty;
    EXPECT_TRUE(empty.getStackFrameInfos().empty());
    EXPECT_EQ(0, empty.endCode);
    EXPECT_EQ(0u, empty.stackSize);

    Thread thread;
    StackFrame inner;
    inner.ip = 0x401234;
    inner.module = "/usr/lib/libfoo.so";
    inner.function = "foo::bar()";
    inner.offset = 0x34;
    StackFrame outer;
    outer.ip = 0x7f0000001010;
    outer.module = "/usr/lib/libstripped.so";
    // The placeholder passes through as a function name, and the offset stays 0x1010.
    outer.function = IMAGEBASE_NAME;
    outer.offset = 0x1010;
    // The default frame has no names set; it must still yield an entry, so positions in both lists
    // agree.
    thread.frames = {inner, outer, StackFrame()};

    std::vector<StackFrameInfo> infos = thread.getStackFrameInfos();
    ASSERT_EQ(3u, infos.size());
    EXPECT_EQ("foo::bar()", infos[0].function);
    EXPECT_EQ(0x34u, infos[0].offset);
    EXPECT_EQ("<imagebase>", infos[1].function);
    EXPECT_EQ("/usr/lib/libstripped.so", infos[1].module);
    EXPECT_EQ(0x1010u, infos[1].offset);
    EXPECT_EQ("<unknown>", infos[2].module);
    EXPECT_EQ("<unknown>", infos[2].function);
    for (const StackFrameInfo& info : infos) EXPECT_TRUE(info.valid);
}
