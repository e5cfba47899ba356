/*
 * Gathers figures in a current block and hands them out from a snapshot block once a period has
 * closed. addValue folds values into the current block; rollPeriod copies it to the snapshot,
 * turns the sums into averages and restarts the counting; createMessage turns a valid snapshot
 * into one protobuf message. All three hold the current block's lock, which guards the snapshot as
 * well.
 */
#include "correlation/AutosensorStatistics.h"

#include <sstream>

#include "agent/communication/Message.h"
#include "protocols/messages/shared.pb-c.h"
#include "util/LockGuard.h"
#include "util/Log.h"

namespace correlation {

namespace {

using AutosensorStatisticsMessage =
    agent::communication::Message<Protocols__Messages__Shared__AutosensorStatistics,
                                  protocols__messages__shared__autosensor_statistics__init>;

// Replaces the sum by the average in place: three values summing to 12 leave 4. It must run once
// per copied snapshot, since a second pass would divide again.
template <class Value>
void averageOf(StatisticFigure<Value>& figure, uint64_t count) {
    if (count != 0) figure.sum /= static_cast<double>(count);
}

// The three fields of a figure, set and marked present only when values were added.
template <class Value, class Field>
void setFigure(uint64_t count, const StatisticFigure<Value>& figure, protobuf_c_boolean& hasMin, Field& min,
               protobuf_c_boolean& hasMax, Field& max, protobuf_c_boolean& hasAverage, double& average) {
    // A figure without values keeps its presence flags as they were created, so its leftover
    // numbers are not put into the message.
    if (count == 0) return;
    hasMin = hasMax = hasAverage = true;
    min = figure.min;
    max = figure.max;
    // sum already holds the average here, because rollPeriod divided it.
    average = figure.sum;
}

template <class Value>
void printFigure(std::ostream& out, const char* label, const StatisticFigure<Value>& figure, const char* tail) {
    out << label << figure.min << ", Max=" << figure.max << ", Avg=" << figure.sum << tail;
}

}  // namespace

AutosensorStatistics::AutosensorStatistics(int64_t startUs) : current_(startUs), snapshot_(startUs) {}

void AutosensorStatistics::addValue(uint64_t value) {
    AutosensorCounters& current = current_.block();
    util::LockGuard guard(current.lock);
    StatisticFigure<uint64_t>& figure = current.removedSamples;
    // The first value of a period sets both bounds; merely comparing it with the figure's previous
    // content could keep a minimum that never occurred in this period.
    if (current.removedSamplesCount == 0) {
        figure.min = value;
        figure.max = value;
    } else {
        if (value < figure.min) figure.min = value;
        if (value > figure.max) figure.max = value;
    }
    figure.sum += static_cast<double>(value);
    ++current.removedSamplesCount;
}

void AutosensorStatistics::rollPeriod(int64_t nowUs) {
    AutosensorCounters& current = current_.block();
    AutosensorCounters& snapshot = snapshot_.block();
    util::LockGuard guard(current.lock);
    const int64_t elapsedUs = nowUs - current.periodStartUs;
    // The period must be exceeded: with PERIOD_US at 60000999, an elapsed 60000999 goes on
    // counting and 60001000 closes the period.
    if (elapsedUs <= PERIOD_US) return;
    // This overwrites a snapshot that createMessage has not fetched yet, so an unfetched period is
    // replaced by the newer one.
    snapshot.sleepTimeUs = current.sleepTimeUs;
    snapshot.takeTimeUs = current.takeTimeUs;
    snapshot.numThreads = current.numThreads;
    snapshot.removedSamples = current.removedSamples;
    snapshot.sleepTimeCount = current.sleepTimeCount;
    snapshot.takeTimeCount = current.takeTimeCount;
    snapshot.numThreadsCount = current.numThreadsCount;
    snapshot.removedSamplesCount = current.removedSamplesCount;
    // The real length is kept, as a late call makes the period longer than PERIOD_US.
    snapshot.periodLengthUs = elapsedUs;
    averageOf(snapshot.sleepTimeUs, snapshot.sleepTimeCount);
    averageOf(snapshot.takeTimeUs, snapshot.takeTimeCount);
    averageOf(snapshot.numThreads, snapshot.numThreadsCount);
    averageOf(snapshot.removedSamples, snapshot.removedSamplesCount);
    snapshot.valid = true;
    current.restart(nowUs);
}

Protocols__Messages__Shared__AutosensorStatistics* AutosensorStatistics::createMessage(
    agent::communication::MessageAllocator& allocator, bool logIt, util::Log* log) {
    AutosensorCounters& current = current_.block();
    AutosensorCounters& snapshot = snapshot_.block();
    util::LockGuard guard(current.lock);
    if (!snapshot.valid) return nullptr;
    if (logIt && log != nullptr && log->isEnabled(util::Log::LOG_DEBUG)) {
        std::ostringstream text;
        text << "AutosensorStatistics: ";
        printFigure(text, "SleepTimeUs(Min=", snapshot.sleepTimeUs, ") ");
        printFigure(text, "TakeTimeUs(Min=", snapshot.takeTimeUs, ") ");
        printFigure(text, "Threads(Min=", snapshot.numThreads, ") ");
        printFigure(text, "RemovedSamples(Min=", snapshot.removedSamples, ")");
        log->logf(util::Log::LOG_DEBUG, "%s", text.str().c_str());
    }
    // Cleared before the message is allocated, so each period is handed out at most once; further
    // calls return null until rollPeriod closes another one.
    snapshot.valid = false;
    AutosensorStatisticsMessage message = AutosensorStatisticsMessage::create(allocator);
    setFigure(snapshot.sleepTimeCount, snapshot.sleepTimeUs, message->has_sleeptimeusmin, message->sleeptimeusmin,
              message->has_sleeptimeusmax, message->sleeptimeusmax, message->has_sleeptimeusavg,
              message->sleeptimeusavg);
    setFigure(snapshot.takeTimeCount, snapshot.takeTimeUs, message->has_taketimeusmin, message->taketimeusmin,
              message->has_taketimeusmax, message->taketimeusmax, message->has_taketimeusavg, message->taketimeusavg);
    setFigure(snapshot.numThreadsCount, snapshot.numThreads, message->has_numthreadsmin, message->numthreadsmin,
              message->has_numthreadsmax, message->numthreadsmax, message->has_numthreadsavg, message->numthreadsavg);
    setFigure(snapshot.removedSamplesCount, snapshot.removedSamples, message->has_removedsamplesmin,
              message->removedsamplesmin, message->has_removedsamplesmax, message->removedsamplesmax,
              message->has_removedsamplesavg, message->removedsamplesavg);
    return message.get();
}

}  // namespace correlation
