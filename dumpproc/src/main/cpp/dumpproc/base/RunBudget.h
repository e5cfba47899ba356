// The bytes one core-mode run may have in its dump and crash-report
// directories at any one moment: the reservation it was admitted on. Every
// writer (RunFile) takes its bytes here before it writes them, and a file
// removed gives its bytes back; the first write that would pass the
// budget ends the dump: one line in the dump log says so (from a small part
// kept for it), and every later take fails. Unlimited until a run sets it.
// Process-wide. Takes, returns and the queries may come from any thread at
// once (the live capture's producer thread writes dump-log lines while the
// main thread writes the core); setting, clearing and the files' accounts
// are the main thread's, while no other thread takes. Lock-free: a child
// forked meanwhile works on its own copy.
#pragma once

#include <cstdint>

namespace dumpproc {

// Bytes kept back from a budget for the line that ends a dump.
const uint64_t BUDGET_END_LINE_ROOM = 1024;

// Sets the run's budget (at least BUDGET_END_LINE_ROOM) and nothing taken yet.
void dumpproc_setRunBudget(uint64_t bytes);
// No budget: every take succeeds (the state before a run sets one).
void dumpproc_clearRunBudget();
// Takes bytes for a write; false, nothing taken, when they would pass what is
// left (the dump then ends, see above) or the dump ended already.
[[nodiscard]] bool dumpproc_takeBudget(uint64_t bytes);
// The same for a line of the dump log; the line that ends the dump takes
// nothing (its room is kept).
[[nodiscard]] bool dumpproc_takeBudgetForLine(uint64_t bytes);
// Gives back the bytes of a file the run removed.
void dumpproc_returnBudget(uint64_t bytes);
// What may still be taken; UINT64_MAX without a budget.
uint64_t dumpproc_budgetLeft();
// Whether a take failed: the dump has ended.
bool dumpproc_budgetEnded();
// The most that was taken at any one moment since the budget was set: the
// run's bytes on disk at their peak (files removed give theirs back).
uint64_t dumpproc_budgetPeak();
// The budget as set (its room for the end line included); UINT64_MAX without one.
uint64_t dumpproc_budgetTotal();
// Lowers the budget to what the run may still have on disk at its fullest:
// stillToCome bytes more than it holds now, never below its peak so far nor
// above the budget. Main thread only, while no other thread takes. The
// budget then; UINT64_MAX without one.
uint64_t dumpproc_lowerRunBudget(uint64_t stillToCome);
// The bytes a file of the run holds (its device and inode), as its writer
// took them: added with each take, so that a file removed gives back exactly
// what it took.
void dumpproc_addRunFileBytes(uint64_t device, uint64_t inode, uint64_t bytes);
// Gives back what the file took (nothing for a file the run did not write)
// and forgets it; call when it is removed.
void dumpproc_returnRunFileBytes(uint64_t device, uint64_t inode);

}  // namespace dumpproc
