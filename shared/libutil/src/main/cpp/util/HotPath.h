// Marks the functions a log line or a traced call runs through: the compiler
// places them together, so each call touches fewer code pages. On machines
// whose kernel flushes the TLB at every system call, each page a call touches
// after the write costs a page walk.
#pragma once

#define KESTROVA_HOT __attribute__((hot))
