/*
 * Filters, formats and writes log lines to a console stream and a rotating file, holding one mutex
 * while a line is built and written. The public log calls meet in write, which hides secrets,
 * folds repeated texts and hands the rest to writeLine. That sends the finished line to its
 * targets, or keeps it in a pending list while buffering is on or no file is open; flushBuffered
 * and writePendingToFile empty the list. initFile only settles names and directory and removes
 * aged logs: the first line due for the file opens it.
 */
#include "util/AgentLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <locale>
#include <map>
#include <mutex>
#include <new>

#include <apr_file_io.h>
#include <apr_strings.h>

#include "util/AprErrorText.h"
#include "util/AprException.h"
#include "util/AprFormat.h"
#include "util/AprPool.h"
#include "util/CommonFormat.h"
#include "util/Environment.h"
#include "util/File.h"
#include "util/FormatString.h"
#include "util/HotPath.h"
#include "util/IllegalArgumentException.h"
#include "util/IllegalStateException.h"
#include "util/LockGuard.h"
#include "util/LogLevelNames.h"
#include "util/Path.h"
#include "util/Preconditions.h"
#include "util/ProcessThreadId.h"
#include "util/SecretValues.h"
#include "util/StorageFolder.h"
#include "util/ThrowWithLocation.h"

namespace util {

namespace {

// The words of the origins, all of one length but the empty one of origin 0.
constexpr size_t ORIGIN_WORD_LENGTH = 6;
// Indexed by origin, so the order must follow the origin constants. "java  " is padded so that the
// message text starts in the same column for every named origin.
constexpr char ORIGIN_WORDS[][ORIGIN_WORD_LENGTH + 1] = {"", "native", "java  ", "dotnet", "nodejs"};
constexpr int ORIGIN_COUNT = sizeof ORIGIN_WORDS / sizeof ORIGIN_WORDS[0];
// writeLine copies ORIGIN_WORD_LENGTH bytes of a named origin without measuring the word, so a
// shorter one would put a NUL into the line.
static_assert(haveLength(ORIGIN_WORDS, 1, ORIGIN_WORD_LENGTH), "an origin word of another length");
static_assert(ORIGIN_COUNT == AgentLog::ORIGIN_NODEJS + 1, "a word for every origin");

const char* originWord(int origin) {
    if (origin < 0 || origin >= ORIGIN_COUNT) return "";
    return ORIGIN_WORDS[origin];
}

// Must agree with originWord: origin 0 and numbers outside the table have the empty word and
// length 0, which shows as "[]".
size_t originWordLength(int origin) { return origin < 1 || origin >= ORIGIN_COUNT ? 0 : ORIGIN_WORD_LENGTH; }

// Reports of the log's own failures: one per process, shared by all logs.
std::atomic<bool> reported{false};

// Opens a log file like fopen64, but never through a symbolic link another
// user may have planted in a shared log directory, and never waiting on a
// FIFO there: only a regular file of this user's is taken (another user may
// make a file at a name the log rotates to). The file is the user's alone.
FILE* openWithoutFollowingLinks(const std::string& path, const char* mode) {
    // O_CLOEXEC keeps the descriptor out of programs the process starts, and O_NOCTTY keeps a
    // terminal from becoming its controlling one. O_NONBLOCK serves the open alone and is taken
    // off once the file is accepted.
    int flags = O_CLOEXEC | O_NOFOLLOW | O_LARGEFILE | O_NONBLOCK | O_NOCTTY;
    // Truncated only once judged: the open itself must not empty another's file.
    const bool truncate = std::strchr(mode, 'w') != nullptr;
    if (truncate) {
        // The mode "w+" thus gives O_CREAT | O_RDWR, with the truncation left to ftruncate below.
        flags |= O_CREAT | (std::strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY);
    } else if (std::strchr(mode, 'a') != nullptr) {
        flags |= O_CREAT | O_APPEND | (std::strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY);
    } else {
        flags |= std::strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY;
    }
    // The mode 0600 takes effect only when this call creates the file.
    int descriptor = ::open(path.c_str(), flags, 0600);
    if (descriptor < 0) return nullptr;
    struct stat info;
    // A second name (a hard link) makes it another file's, not one the log made.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || info.st_nlink != 1 ||
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (truncate && ::ftruncate(descriptor, 0) != 0)) {
        ::close(descriptor);
        // The caller prints strerror(errno), and a file refused by its type, owner or link count
        // has set no error itself.
        errno = EINVAL;
        return nullptr;
    }
    FILE* opened = fdopen(descriptor, mode);
    if (opened == nullptr) {
        // A failed fdopen leaves the descriptor open, so it is closed here; close may change
        // errno, which the caller still reports.
        int saved = errno;
        ::close(descriptor);
        errno = saved;
    }
    return opened;
}

// Writes all bytes, going on after a signal or a short write; false when the
// descriptor refuses them (a full disk), which the caller does not count.
bool writeFully(int descriptor, const char* data, size_t length) {
    // After a short write the loop goes on with the rest: of 100 bytes with 60 taken, 40 follow
    // from data + 60.
    while (length != 0) {
        ssize_t count = ::write(descriptor, data, length);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += count;
        length -= static_cast<size_t>(count);
    }
    return true;
}

// A line kept in memory as it goes out: the values registered since it was
// written (the configuration is read after the first lines) hidden too.
const char* heldValuesHidden(const std::string& line, std::string& scratch) {
    // The result points into line or scratch, so it holds only until the next call with the same
    // scratch.
    return secrets::redactInto(line.data(), line.size(), scratch) ? scratch.c_str() : line.c_str();
}

}  // namespace

AgentLog::AgentLog()
    : Log(LOG_NONE),
      defaultOrigin_(ORIGIN_NONE),
      pool_(AprPool::createThreadSafe(nullptr, 0)),
      clockProvider_(&builtInClock_),
      maximumFileSize_(DEFAULT_MAXIMUM_FILE_SIZE),
      writtenBytes_(0),
      formatFlags_(MILLISECONDS | THREAD_ID),
      repeatCount_(0),
      lastLevel_(0),
      lastOrigin_(0),
      file_(nullptr),
      consoleThreshold_(LOG_NONE),
      fileThreshold_(LOG_INFO),
      rotationIndex_(0),
      agingWanted_(true),
      agingDiagnostics_(false),
      buffering_(false),
      console_(stderr),
      consoleValid_(true),
      consolePendingCount_(0),
      filePendingCount_(0) {
    // Only the word "true", in any case, turns the console on from the start; any other value
    // leaves it at LOG_NONE.
    std::string initial = environment::getPrefixedValue("INITIALLOGGING");
    if (!initial.empty()) {
        const std::locale locale;
        for (char& c : initial) c = std::tolower(c, locale);
        if (initial == "true") consoleThreshold_.store(LOG_INFO);
    }
    // The base class was given LOG_NONE; this puts the real lower threshold in its place.
    updateLevel();
}

// Lines still pending are dropped here, not written.
AgentLog::~AgentLog() {
    closeFile();
    pending_.clear();
}

// Keeps the base level at the lower of the two thresholds, so that logMessage and vlog can turn
// away, without the mutex, a message neither target wants. writeLine then tests each target's own
// threshold. Every change of a threshold must end with this call.
void AgentLog::updateLevel() {
    int consoleLevel = consoleThreshold_.load(std::memory_order_relaxed);
    int fileLevel = fileThreshold_.load(std::memory_order_relaxed);
    setLevel(consoleLevel < fileLevel ? consoleLevel : fileLevel);
}

void AgentLog::setFileLevel(int threshold) {
    fileThreshold_.store(threshold, std::memory_order_relaxed);
    updateLevel();
}

void AgentLog::setConsoleLevel(int threshold) {
    consoleThreshold_.store(threshold, std::memory_order_relaxed);
    updateLevel();
}

void AgentLog::log(int messageLevel, const char* text) { logMessage(messageLevel, text, ORIGIN_NONE); }

// Tests the level before it measures the text. A null text is logged as an empty one, and
// ORIGIN_NONE is replaced by the default origin in writeLine.
KESTROVA_HOT void AgentLog::logMessage(int messageLevel, const char* text, int origin) {
    if (messageLevel < getLevel()) return;
    if (text == nullptr) text = "";
    write(text, std::strlen(text), messageLevel, origin);
}

KESTROVA_HOT void AgentLog::vlog(int messageLevel, const char* format, va_list arguments) {
    if (messageLevel < getLevel()) return;
    // Most messages fit the first buffer formatStringV would try; format them
    // on the stack, with the fast formatter where it gives APR's bytes, and
    // let formatStringV take only the longer ones.
    char shortText[512];
    // A negative result means the fast formatter did not take this format, and the general one is
    // tried.
    int written = formatCommonConversions(shortText, sizeof shortText, format, arguments);
    if (written < 0) {
        va_list copy;
        // formatStringV may still need the arguments after this attempt, and a va_list cannot be
        // read twice, hence the copy.
        va_copy(copy, arguments);
        // A result of 511 or more may have been cut by the 512-byte buffer. It becomes -1 below
        // and sends the message to formatStringV, so 510 characters are the most taken from here.
        written = aprVsnprintf(shortText, sizeof shortText, format, copy);
        va_end(copy);
        if (written < 0) written = 0;
        // The message ends at a NUL that a %c may have put inside.
        written = static_cast<size_t>(written) < sizeof shortText - 1
                      ? static_cast<int>(strnlen(shortText, static_cast<size_t>(written)))
                      : -1;
    }
    if (written >= 0) {
        shortText[written] = '\0';
        write(shortText, static_cast<size_t>(written), messageLevel, ORIGIN_NONE);
        return;
    }
    std::string text;
    try {
        text = formatStringV(format, arguments);
    } catch (const std::bad_alloc&) {
        // A fixed text, since formatting one would need the memory that has just run out.
        static const char failure[] = "out of memory while formatting log message";
        write(failure, sizeof failure - 1, LOG_SEVERE, ORIGIN_NONE);
        return;
    }
    // Measured up to the first NUL, not by size(), so that a long message ends at a NUL from %c
    // just as a short one does.
    write(text.c_str(), std::strlen(text.c_str()), messageLevel, ORIGIN_NONE);
}

// Order matters here: secrets are hidden first, so the text kept for the repeat test holds none of
// those known by then. Then repeats are folded, and only then is the line built.
KESTROVA_HOT void AgentLog::write(const char* text, size_t length, int messageLevel, int origin) {
    try {
        // Every line, whoever made it (libcurl's texts too), passes here: the
        // secrets the agent holds never reach the console or the file.
        std::string hidden;
        // Runs before the mutex is taken, so that the search does not hold up other threads. The
        // string lives to the end of the function because text may point into it.
        if (secrets::redactInto(text, length, hidden)) {
            text = hidden.c_str();
            length = hidden.size();
        }
        // Guards the repeat state, line_, the pending list and the file state. initFile holds the
        // same mutex while ageLogDirectory logs, so a thread that owns it has to be able to take
        // it again.
        util::LockGuard guard(mutex_);
        try {
            // Level and origin are not compared, only the text. After a line is written, up to 100
            // equal ones are merely counted; the next finds repeatCount_ at 100, so the report
            // "repeated 100 times" goes out and the text is written anew.
            if (length == lastText_.size() && (length == 0 || std::memcmp(text, lastText_.data(), length) == 0) &&
                repeatCount_ <= 99 && messageLevel != LOG_DEBUG) {
                ++repeatCount_;
                return;
            }
            if (repeatCount_ != 0) {
                // The report goes out ahead of the new message, with the level and origin of the
                // repeated one, so that it stands after the line it speaks of.
                std::string report =
                    formatString("... last message repeated %d time%s ...", repeatCount_, repeatCount_ >= 2 ? "s" : "");
                // Cleared before the write, so that a failure there does not report the same
                // repeats again.
                repeatCount_ = 0;
                writeLine(report.data(), report.size(), lastLevel_, lastOrigin_);
            }
            if (messageLevel == LOG_DEBUG) {
                // A debug line breaks the chain: the same text before and after it is written both
                // times.
                lastText_.clear();
            } else {
                lastText_.assign(text, text + length);
                lastLevel_ = messageLevel;
                lastOrigin_ = origin;
            }
            // Continuation lines get a leading space, so "a\nb" is written as "a\n b" and no part
            // of a message starts in the column of a time stamp.
            if (std::memchr(text, '\n', length) != nullptr) {
                std::string indented;
                for (const char* c = text; c != text + length; ++c) {
                    indented += *c;
                    if (*c == '\n') indented += ' ';
                }
                writeLine(indented.data(), indented.size(), messageLevel, origin);
            } else {
                writeLine(text, length, messageLevel, origin);
            }
        } catch (const std::bad_alloc&) {
            static const char failure[] = "out of memory while writing log message";
            writeLine(failure, sizeof failure - 1, LOG_SEVERE, ORIGIN_NATIVE);
        }
    } catch (...) {
        // logging never throws to its caller
    }
}

// Builds one line and delivers it; the caller holds the mutex. Delivery runs through buffering,
// console, opening or rotating the file, pending lines and finally the line itself.
KESTROVA_HOT void AgentLog::writeLine(const char* text, size_t textLength, int messageLevel, int origin) {
    if (origin == ORIGIN_NONE) origin = getDefaultOrigin();
    try {
        // The line is written once, with its newline, into room that keeps its
        // size from line to line: no appends, no clearing.
        const char* word = originWord(origin);
        const size_t wordLength = originWordLength(origin);
        // An upper bound: the 4 stands for the space and bracket before the origin and the bracket
        // and space after it, the 1 for the newline. Without it the unchecked copies below could
        // run past line_.
        const size_t longest =
            MAXIMUM_STAMP_LENGTH + MAXIMUM_IDS_LENGTH + LOG_LEVEL_NAME_LENGTH + wordLength + 4 + textLength + 1;
        if (line_.size() < longest) line_.resize(longest);
        char* const line = &line_[0];
        size_t length = writeTimestamp(line);
        length += writeProcessThread(line + length);
        // Marks the end of stamp and ids, ahead of the level name: writePendingToFile reuses this
        // part with a level of its own.
        const size_t prefixLength = length;
        std::memcpy(line + length, logLevelName(messageLevel), LOG_LEVEL_NAME_LENGTH);
        length += LOG_LEVEL_NAME_LENGTH;
        line[length++] = ' ';
        line[length++] = '[';
        std::memcpy(line + length, word, wordLength);
        length += wordLength;
        line[length++] = ']';
        line[length++] = ' ';
        std::memcpy(line + length, text, textLength);
        length += textLength;
        // Taken before the newline is added, since pending lines get theirs when they are printed.
        const size_t lineLength = length;
        line[length++] = '\n';

        // One entry serves both targets. The thresholds are not tested yet, because they may
        // change before the entry goes out; at the limit further lines are dropped.
        if (buffering_) {
            if (consolePendingCount_ >= MAXIMUM_PENDING_LINES) return;
            pending_.push_back(PendingLine{messageLevel, true, true, std::string(line, lineLength)});
            ++consolePendingCount_;
            ++filePendingCount_;
            return;
        }
        if (consoleThreshold_.load(std::memory_order_relaxed) <= messageLevel && consoleValid_) {
            std::fwrite(line, 1, length, console_);
            std::fflush(console_);
        }
        int fileLevel = fileThreshold_.load(std::memory_order_relaxed);
        // A line too low for the file still goes on when waiting lines are due there, as it may be
        // the one that opens the file for them.
        if (messageLevel < fileLevel && !hasPendingForFile(fileLevel)) return;
        // A failed open or rotation leaves no file: the line then waits among the pending ones.
        static_cast<void>(rotateIfNeeded());
        if (file_ == nullptr) {
            if (filePendingCount_ < MAXIMUM_PENDING_LINES) {
                // Marked for the file alone: the console has been dealt with above.
                pending_.push_back(PendingLine{messageLevel, false, true, std::string(line, lineLength)});
                ++filePendingCount_;
            }
            return;
        }
        // Waiting lines go first to keep the file in order. They pass through the stream, so it
        // must be flushed before the direct write below, which would otherwise overtake them.
        if (filePendingCount_ != 0) {
            writePendingToFile(line, prefixLength);
            if (file_ != nullptr) std::fflush(file_);
        }
        if (messageLevel >= fileThreshold_.load(std::memory_order_relaxed) && file_ != nullptr) {
            // Every write through the stream is flushed at once, so its buffer is
            // empty here: the line goes straight to the descriptor, which saves the
            // copy into the stream and its two locks.
            if (writeFully(fileno(file_), line, length)) {
                addWrittenBytes(static_cast<uint32_t>(length));
            }
        }
    } catch (const std::bad_alloc&) {
        // Growing line_ or keeping a pending copy found no memory; what follows prints straight
        // from the text.
        writeWithoutMemory(text, messageLevel, origin);
    }
}

// Judges each waiting line by the file threshold of now, not of the time it was logged. Afterwards
// no entry waits for the file, including those that were too low. The mutex must be held.
void AgentLog::writePendingToFile(const char* stampAndIds, size_t length) {
    int fileLevel = fileThreshold_.load(std::memory_order_relaxed);
    std::string hidden;
    for (const PendingLine& pending : pending_) {
        if (!pending.forFile || pending.level < fileLevel || file_ == nullptr) continue;
        // fprintf returns the bytes written or a negative number on failure, which must not reach
        // the unsigned counter.
        int count = std::fprintf(file_, "%s\n", heldValuesHidden(pending.text, hidden));
        if (count > 0) addWrittenBytes(static_cast<uint32_t>(count));
    }
    // A full count means that later lines may have been dropped, which the notice tells. The stamp
    // and ids come from the line now being written and have no NUL at their end, hence the
    // explicit length.
    if (filePendingCount_ >= MAXIMUM_PENDING_LINES && fileLevel <= LOG_WARNING && file_ != nullptr) {
        std::fprintf(file_, "%.*s%s [%s] Maximum number of in-memory logs reached\n", static_cast<int>(length),
                     stampAndIds, logLevelName(LOG_WARNING), originWord(ORIGIN_NATIVE));
    }
    filePendingCount_ = 0;
    dropPending(&PendingLine::forFile);
}

bool AgentLog::hasPendingForFile(int threshold) const {
    if (filePendingCount_ == 0) return false;
    for (const PendingLine& pending : pending_) {
        if (pending.forFile && pending.level >= threshold) return true;
    }
    return false;
}

// Clears one target's flag on all entries and removes those that no target needs any more, keeping
// the order. With forFile cleared, an entry meant for both stays for the console and a file-only
// one goes.
void AgentLog::dropPending(bool PendingLine::*flag) {
    size_t kept = 0;
    for (PendingLine& pending : pending_) {
        pending.*flag = false;
        if (!pending.forConsole && !pending.forFile) continue;
        // An entry already in its place is left alone, so that its string is not moved onto
        // itself.
        if (&pending_[kept] != &pending) pending_[kept] = std::move(pending);
        ++kept;
    }
    if (kept == 0) {
        // Swapping with an empty list gives the memory back, which clearing would keep reserved.
        PendingLines().swap(pending_);
    } else {
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(kept), pending_.end());
    }
}

// The last resort: the two words stand where stamp and ids would, and nothing is copied into
// strings or queued. Without an open file the line reaches the console at most.
void AgentLog::writeWithoutMemory(const char* text, int messageLevel, int origin) {
    const char* name = logLevelName(messageLevel);
    if (consoleThreshold_.load(std::memory_order_relaxed) <= messageLevel && consoleValid_) {
        std::fprintf(console_, "bad_alloc bad_alloc %s [%s] %s\n", name, originWord(origin), text);
        std::fflush(console_);
    }
    if (messageLevel >= fileThreshold_.load(std::memory_order_relaxed) && file_ != nullptr) {
        std::fprintf(file_, "bad_alloc bad_alloc %s [%s] %s\n", name, originWord(origin), text);
        std::fflush(file_);
    }
}

std::string AgentLog::formatTimestamp() {
    char stamp[MAXIMUM_STAMP_LENGTH];
    util::LockGuard guard(mutex_);  // for the stamp of the last second
    // The length argument fills stamp before the string reads it; the text has no NUL at its end.
    return std::string(stamp, writeTimestamp(stamp));
}

// Writes at most MAXIMUM_STAMP_LENGTH bytes without a NUL and returns their number. It updates
// secondStamp_, so the mutex must be held.
KESTROVA_HOT size_t AgentLog::writeTimestamp(char* out) {
    const apr_time_t now = clockProvider_->getTimeMicros();
    int flags = formatFlags_.load(std::memory_order_relaxed);
    // MICROSECONDS wins when both flags are set.
    int precision = (flags & MICROSECONDS) != 0 ? 2 : (flags & MILLISECONDS) != 0 ? 1 : 0;
    // The date and time of day change once a second: format them only then.
    const apr_time_t second = now / APR_USEC_PER_SEC;
    SecondStamp& cached = secondStamp_;
    // Times before 1970 bypass the cache: the division rounds towards zero, so -500000
    // microseconds would count as second 0 with a negative rest.
    if (now >= 0 && (cached.length == 0 || cached.second != second)) {
        std::string text = formatUtcTime(second * APR_USEC_PER_SEC, 0, false);
        // Marks the cache empty until the new text is known to fit; if it does not fit, the full
        // formatting below takes over.
        cached.length = 0;
        if (text.size() < sizeof cached.text) {
            std::memcpy(cached.text, text.data(), text.size());
            cached.length = text.size();
            cached.second = second;
        }
    }
    if (now < 0 || cached.length == 0) {
        std::string text = formatUtcTime(now, precision, true);
        size_t length = text.size() < MAXIMUM_STAMP_LENGTH ? text.size() : MAXIMUM_STAMP_LENGTH;
        std::memcpy(out, text.data(), length);
        return length;
    }
    std::memcpy(out, cached.text, cached.length);
    size_t length = cached.length;
    // A rest of 45678 microseconds gives ".045" with milliseconds and ".045678" with microseconds;
    // the lengths 4 and 7 include the point.
    const unsigned micros = static_cast<unsigned>(now % APR_USEC_PER_SEC);
    if (precision == 1) {
        writeDecimal(out + length, micros / 1000, 3);
        length += 4;
    } else if (precision == 2) {
        writeDecimal(out + length, micros, 6);
        length += 7;
    }
    std::memcpy(out + length, " UTC", 4);
    return length + 4;
}

KESTROVA_HOT void AgentLog::writeDecimal(char* out, unsigned value, int digits) {
    out[0] = '.';
    // Fills from the right, so missing leading digits become zeros: 45 with three digits is
    // ".045".
    for (int i = digits; i >= 1; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Writes the ids between stamp and level name and returns their length. Zero stands for "not
// shown" for both ids, so a thread number that folds to zero is left out as well.
KESTROVA_HOT size_t AgentLog::writeProcessThread(char* out) const {
    int flags = formatFlags_.load(std::memory_order_relaxed);
    int pid = (flags & PROCESS_ID) != 0 ? util::getpid() : 0;
    unsigned long thread = 0;
    if ((flags & THREAD_ID) != 0) {
        uint64_t id = getThreadId();
        // Folds the 64-bit id into 32 bits, so that it fits eight hex digits: 0x0000000100000002
        // becomes 00000003.
        thread = static_cast<unsigned long>(static_cast<uint32_t>(id) ^ static_cast<uint32_t>(id >> 32));
    }
    int length;
    if (pid != 0 && thread != 0) {
        length = std::snprintf(out, MAXIMUM_IDS_LENGTH, " [%d/%08lx] ", pid, thread);
    } else if (pid != 0) {
        length = std::snprintf(out, MAXIMUM_IDS_LENGTH, " [%d] ", pid);
    } else if (thread != 0) {
        // The thread id alone is the constructor's default and is needed for every line, so it is
        // written by hand. Shifts from 28 down to 0 take the highest digit first; two characters
        // before and two after the eight digits make 12.
        static const char digits[] = "0123456789abcdef";
        out[0] = ' ';
        out[1] = '[';
        for (int i = 0; i < 8; ++i) out[2 + i] = digits[(thread >> (28 - 4 * i)) & 0xf];
        out[10] = ']';
        out[11] = ' ';
        length = 12;
    } else {
        // Without ids one space still parts the stamp from the level name.
        out[0] = ' ';
        length = 1;
    }
    return static_cast<size_t>(length);
}

std::string AgentLog::formatProcessThread() const {
    char ids[MAXIMUM_IDS_LENGTH];
    return std::string(ids, writeProcessThread(ids));
}

void AgentLog::startBuffering() {
    try {
        util::LockGuard guard(mutex_);
        // With the console already on, lines go out directly and there is nothing to hold back for
        // it.
        if (consoleThreshold_.load(std::memory_order_relaxed) == LOG_NONE) buffering_ = true;
    } catch (...) {
        // never fails the caller
    }
}

// Prints the held lines that meet the console threshold of now, so that threshold must be set
// before this call. Entries the file still needs stay in the list until a later line finds the
// file open.
void AgentLog::flushBuffered() {
    try {
        util::LockGuard guard(mutex_);
        int consoleLevel = consoleThreshold_.load(std::memory_order_relaxed);
        bool printed = false;
        std::string hidden;
        for (const PendingLine& pending : pending_) {
            if (pending.forConsole && pending.level >= consoleLevel && consoleValid_) {
                std::fprintf(console_, "%s\n", heldValuesHidden(pending.text, hidden));
                printed = true;
            }
        }
        if (consolePendingCount_ >= MAXIMUM_PENDING_LINES && consoleLevel <= LOG_WARNING && consoleValid_) {
            char stampAndIds[MAXIMUM_STAMP_LENGTH + MAXIMUM_IDS_LENGTH];
            size_t length = writeTimestamp(stampAndIds);
            length += writeProcessThread(stampAndIds + length);
            std::fprintf(console_, "%.*s%s [%s] Maximum number of in-memory logs reached\n", static_cast<int>(length),
                         stampAndIds, logLevelName(LOG_WARNING), originWord(ORIGIN_NATIVE));
            printed = true;
        }
        consolePendingCount_ = 0;
        dropPending(&PendingLine::forConsole);
        if (printed) std::fflush(console_);
        // Ends under the same lock as the printing, so that no other thread's line gets ahead of
        // the held ones.
        buffering_ = false;
    } catch (...) {
        // never fails the caller
    }
}

void AgentLog::discardBuffered() {
    try {
        util::LockGuard guard(mutex_);
        // From here on the console is closed to log lines, and initConsole refuses a new stream.
        // buffering_ is left as it is: if set, lines are held until flushBuffered clears it, which
        // then prints nothing but keeps the file's lines.
        consoleValid_ = false;
        consolePendingCount_ = 0;
        dropPending(&PendingLine::forConsole);
    } catch (...) {
        // never fails the caller
    }
}

// The stream stays the caller's: the log writes to it but does not close it, so it must stay open
// while the log may print.
void AgentLog::initConsole(FILE* stream) {
    // Spelled out: the precondition macro would expand NULL inside its text.
    if (stream == nullptr) KESTROVA_THROW(IllegalArgumentException, "stream != NULL");
    util::LockGuard guard(mutex_);
    if (!consoleValid_) KESTROVA_THROW(IllegalStateException, "consoleValid");
    console_ = stream;
}

void AgentLog::setClockProvider(IClockProvider* provider) {
    if (provider == nullptr) KESTROVA_THROW(IllegalArgumentException, "clockProvider != NULL");
    util::LockGuard guard(mutex_);
    // Only the pointer is kept, so the provider must live until another is set or
    // resetClockProvider returns. Lines read the clock under this mutex, so none still uses the
    // old one afterwards.
    clockProvider_ = provider;
}

void AgentLog::resetClockProvider() {
    util::LockGuard guard(mutex_);
    clockProvider_ = &builtInClock_;
}

void AgentLog::reportOnce(const char* format, ...) {
    // The console is tested first, so that a report nobody can see does not use up the only one;
    // exchange lets just one thread through. The console threshold plays no part.
    if (!consoleValid_ || reported.exchange(true)) return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(console_, format, arguments);
    va_end(arguments);
}

std::string AgentLog::getCurrentFilePath() {
    // The path changes when the file is opened or rotated, so the copy is made under the lock.
    util::LockGuard guard(mutex_);
    return currentFilePath_;
}

bool AgentLog::isAgingFiles() {
    util::LockGuard guard(mutex_);
    return !basePath_.empty() && agingWanted_;
}

// ---- log files ----

apr_status_t AgentLog::initFile(const std::string& path, uint64_t maximumSize, bool aging) {
    // Opens no log file; rotateIfNeeded does so for the first line that needs it. Failures come
    // back as a status and are reported once, so logging can go on with the console and the
    // pending list.
    try {
        util::LockGuard guard(mutex_);
        // On a second call, this lets the next line open a file under the new name instead of
        // going on in the old one.
        closeFile();
        configuredPath_ = Path::normalize(path);
        // The closing slash is put back because it marks a directory without a file name, which
        // the split below must see.
        if (!path.empty() && path.back() == '/') configuredPath_ += '/';
        std::string directory, name, extension;
        Path::split(configuredPath_, directory, name, extension);
        // The process id keeps processes configured with one path apart: "/logs/vemoragent.log" in
        // process 1234 becomes "/logs/vemoragent_1234.log", and openLogFile adds the index, as in
        // "/logs/vemoragent_1234.0.log".
        basePath_ = formatString("%s_%d%s", (directory + name).c_str(), util::getpid(), extension.c_str());
        currentFilePath_ = basePath_;
        rotationIndex_ = 0;
        maximumFileSize_ = maximumSize;
        // A bare file name lives in the working directory; its "parent" would
        // otherwise be the name itself and become a directory.
        logDirectory_ = directory.empty() ? std::string(".") : Path::getParent(basePath_, 1);
        // Made private, or shared where its parent is (each user's files in
        // it are its own); one that another user made or may write is refused.
        try {
            static_cast<void>(file::openFolder(logDirectory_, file::FolderUse::SHARED, true));
        } catch (const AprException& e) {
            reportOnce("Cannot create directory %s: %s\n", logDirectory_.c_str(), e.getMessage().c_str());
            return e.getStatus();
        }
        agingWanted_ = aging;
        // Runs before the new file is opened, so that the limits are applied to the files of
        // earlier runs and other processes.
        if (agingWanted_) ageLogDirectory();
        return APR_SUCCESS;
    } catch (const std::exception& e) {
        reportOnce("Cannot set up log file %s: %s\n", path.c_str(), e.what());
        return APR_EGENERAL;
    } catch (...) {
        return APR_EGENERAL;
    }
}

void AgentLog::closeFile() {
    if (file_ != nullptr) std::fclose(file_);
    // Makes a second call harmless, and tells writeLine that a file has to be opened.
    file_ = nullptr;
}

apr_status_t AgentLog::openLogFile(const char* mode) {
    std::string directory, name, extension;
    Path::split(basePath_, directory, name, extension);
    std::string stem = directory + name;
    // Only the first file of a series looks for an unused name, since a process id can recur;
    // later indexes are overwritten on purpose.
    if (std::strchr(mode, 'w') != nullptr && rotationIndex_ == 0) {
        AprSubPool scratch(pool_.get());  // keeps repeated opens out of the log's own pool
        std::string candidate = formatString("%s.%i%s", stem.c_str(), 0, extension.c_str());
        unsigned long taken = 0;
        // Any entry takes the name, and none is opened to find out (a FIFO would block).
        struct stat info;
        while (::lstat(candidate.c_str(), &info) == 0) {
            ++taken;
            candidate = formatString("%s(%lu).%i%s", stem.c_str(), taken, 0, extension.c_str());
        }
        if (taken > 0) {
            // The number goes into basePath_ too, so that rotation stays in the series: if
            // "a_12.0.log" is taken, "a_12(1).0.log" is followed by "a_12(1).1.log".
            stem += formatString("(%lu)", taken);
            basePath_ = stem + extension;
        }
    }
    currentFilePath_ = formatString("%s.%i%s", stem.c_str(), rotationIndex_, extension.c_str());
    file_ = openWithoutFollowingLinks(currentFilePath_, mode);
    if (file_ == nullptr) {
        reportOnce("Cannot open log file '%s': %s\n", currentFilePath_.c_str(), std::strerror(errno));
        return APR_EGENERAL;
    }
    long position = -1;
    // The end position is the size so far: 0 after a "w" mode, the old length with an "a" mode.
    // The value stays -1 when either call fails.
    if (fseeko(file_, 0, SEEK_END) == 0) position = static_cast<long>(ftello(file_));
    if (position < 0) {
        // Reported before the close, which may change errno.
        reportOnce("Cannot get position in file '%s': %s\n", currentFilePath_.c_str(), std::strerror(errno));
        std::fclose(file_);
        file_ = nullptr;
        return APR_EGENERAL;
    }
    writtenBytes_ = static_cast<uint64_t>(position);
    return APR_SUCCESS;
}

apr_status_t AgentLog::openFile() {
    apr_status_t status = openLogFile("w+");
    if (writtenBytes_ != 0) return rotate();
    return status;
}

apr_status_t AgentLog::rotate() {
    if (file_ == nullptr) return APR_SUCCESS;
    closeFile();
    // The index runs 0, 1, 2, 3, 4, 1, 2 and so on. File 0, with the start of the log, is kept
    // while 1 to 4 are overwritten in turn, so a series has at most five files.
    rotationIndex_ = rotationIndex_ >= 4 ? 1 : rotationIndex_ + 1;
    return openLogFile("w+");
}

KESTROVA_HOT apr_status_t AgentLog::rotateIfNeeded() {
    if (file_ == nullptr) {
        // Without initFile there is no name to open. That is no failure: file_ stays null and
        // writeLine lets the line wait.
        if (basePath_.empty()) return APR_SUCCESS;
        return openFile();
    }
    // Tested before a line is written, so a file may pass the limit by its last output: at 990 of
    // 1000 bytes a line of 50 still goes in, and the next one rotates.
    if (writtenBytes_ >= maximumFileSize_) return rotate();
    return APR_SUCCESS;
}

KESTROVA_HOT void AgentLog::addWrittenBytes(uint32_t count) { writtenBytes_ += count; }

// Decides which files ageing may delete; a log configured under another name is left alone.
bool AgentLog::isAgentLogFile(const std::string& name) {
    static const std::string prefix = "vemoragent";
    static const std::string extension = ".log";
    // The length test keeps prefix and extension from overlapping and the subtraction below from
    // wrapping. "vemoragent.log" with 14 characters is the shortest match, and
    // "vemoragent_1234.0.log" matches too.
    return name.size() >= prefix.size() + extension.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

void AgentLog::agingDiagnostic(const char* format, ...) {
    if (!agingDiagnostics_ || getLevel() > LOG_DEBUG) return;
    va_list arguments;
    va_start(arguments, format);
    vlog(LOG_DEBUG, format, arguments);
    va_end(arguments);
}

// Gives the latest modification time in the file's rotation series, so that an old file 0 is not
// removed for its age while the process still writes to a later one. Zero means that no time is
// known.
apr_time_t AgentLog::newestRotationTime(const DirectoryEntry& entry, const std::string& directory,
                                        apr_pool_t* scratch) {
    const apr_finfo_t& info = entry.getFileInfo();
    apr_time_t newest = (info.valid & APR_FINFO_MTIME) != 0   ? info.mtime
                        : (info.valid & APR_FINFO_CTIME) != 0 ? info.ctime
                                                              : 0;
    std::string name = entry.getName();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return newest;
    std::string extension = name.substr(dot);
    std::string rest = name.substr(0, dot);
    size_t indexDot = rest.rfind('.');
    int number = 0;
    // For "vemoragent_1234.2.log" the part after the inner dot is 2 and the stem
    // "vemoragent_1234". The number only proves that the name has an index; without one the file
    // stands alone.
    if (indexDot == std::string::npos || std::sscanf(rest.c_str() + indexDot + 1, "%d", &number) != 1) return newest;
    std::string stem = rest.substr(0, indexDot);
    try {
        // Tries the indexes from 0 up and ends at the first gap; the file itself is passed over,
        // as its time is already known. lstat keeps a symbolic link from lending the time of its
        // target.
        for (int i = 0;; ++i) {
            std::string sibling = formatString("%s.%d%s", stem.c_str(), i, extension.c_str());
            if (sibling == name) continue;
            std::string siblingPath = directory + "/" + sibling;
            struct stat siblingInfo;
            if (::lstat(siblingPath.c_str(), &siblingInfo) != 0 || !S_ISREG(siblingInfo.st_mode)) break;
            apr_time_t modified = File::stat(siblingPath, scratch, false, APR_FINFO_MTIME).getModificationTime();
            if (modified > newest) newest = modified;
        }
    } catch (...) {
        // the search ends with what was found so far
    }
    return newest;
}

// Returns true only when this call removed the file, so the caller's budget and totals count real
// removals.
bool AgentLog::removeAgedFile(const std::string& path, apr_pool_t* scratch) {
    apr_status_t status = apr_file_remove(path.c_str(), scratch);
    if (status == APR_SUCCESS) return true;
    // The file is already gone, perhaps removed by another process ageing the same directory, so
    // this is worth a diagnostic only.
    if (APR_STATUS_IS_ENOENT(status)) {
        agingDiagnostic("Unable to delete %s: %s", path.c_str(), aprErrorText(status).c_str());
    } else if (getLevel() <= LOG_INFO) {
        logf(LOG_INFO, "Unable to delete %s: %s", path.c_str(), aprErrorText(status).c_str());
    }
    return false;
}

// Works in two passes: the first removes logs that are too old and collects the rest, the second
// removes the oldest of these while their number or total size is over its limit.
void AgentLog::ageLogDirectory() {
    struct Candidate {
        std::string name;
        apr_off_t size;
    };
    // One second short of 14 days (14 * 86400 = 1209600), and the test below is "greater than", so
    // a file goes once it is a full 14 days old.
    const int64_t maximumAgeSeconds = 1209599;
    const uint64_t maximumCount = 1000;
    // This is 300 * 1024 * 1024 bytes.
    const int64_t maximumBytes = 314572800;

    AprSubPool scratch(pool_.get());  // keeps repeated opens out of the log's own pool
    apr_dir_t* directory = nullptr;
    apr_status_t status = apr_dir_open(&directory, logDirectory_.c_str(), scratch.get());
    if (status != APR_SUCCESS) {
        if (getLevel() <= LOG_WARNING) {
            logf(LOG_WARNING, "Unable to age log directory %s: %s", logDirectory_.c_str(),
                 aprErrorText(status).c_str());
        }
        return;
    }
    int64_t now = apr_time_sec(apr_time_now());
    // Both passes share this limit of 50 removals, which bounds the work done while initFile holds
    // the mutex; what is left over waits for a later run.
    int budget = 50;
    uint64_t keptCount = 0;
    int64_t keptSize = 0;
    // Sorted by time with the oldest first; a multimap, since two files may have the same time.
    std::multimap<apr_time_t, Candidate> candidates;
    const apr_int32_t wanted = APR_FINFO_NAME | APR_FINFO_TYPE | APR_FINFO_SIZE | APR_FINFO_ATIME | APR_FINFO_CTIME |
                               APR_FINFO_MTIME | APR_FINFO_USER;
    apr_finfo_t info;
    for (;;) {
        status = apr_dir_read(&info, wanted, directory);
        // An incomplete entry is still used: the valid bits tell which of its fields can be read.
        // Any other status, the end of the directory included, ends the scan.
        if (status != APR_SUCCESS && status != APR_INCOMPLETE) break;
        // In a folder several users share, each ages its own logs alone.
        if ((info.valid & APR_FINFO_TYPE) == 0 || info.filetype != APR_REG || (info.valid & APR_FINFO_NAME) == 0 ||
            info.name == nullptr || (info.valid & APR_FINFO_USER) == 0 || info.user != ::geteuid()) {
            continue;
        }
        std::string name = info.name;
        std::string fullPath = logDirectory_ + "/" + name;
        if (!isAgentLogFile(name)) {
            agingDiagnostic("NOT deleting %s as it doesn't look like an agent log", fullPath.c_str());
            continue;
        }
        DirectoryEntry entry(logDirectory_, info);
        apr_time_t newest = newestRotationTime(entry, logDirectory_, scratch.get());
        // A file of unknown age is neither removed nor counted.
        if (newest == 0) continue;
        // APR times are microseconds, now is in seconds. A time in the future gives a negative
        // age, and the file is kept.
        long age = static_cast<long>(now - newest / 1000000);
        if (age > maximumAgeSeconds) {
            agingDiagnostic("deleting %s due to age %lds", fullPath.c_str(), age);
            // With the budget spent the scan stops, and the second pass does not start either. A
            // file that could not be removed is left out of the totals.
            if (removeAgedFile(fullPath, scratch.get()) && --budget == 0) break;
            continue;
        }
        agingDiagnostic("NOT deleting %s due to age %lds", fullPath.c_str(), age);
        ++keptCount;
        apr_off_t size = (info.valid & APR_FINFO_SIZE) != 0 ? info.size : 0;
        keptSize += size;
        // The second pass sorts by the file's own time, not by that of its series, so the oldest
        // file of a long series can go before the newer ones.
        apr_time_t time = (info.valid & APR_FINFO_MTIME) != 0   ? info.mtime
                          : (info.valid & APR_FINFO_CTIME) != 0 ? info.ctime
                                                                : 0;
        candidates.emplace(time, Candidate{name, size});
    }
    agingDiagnostic("%lu agent logs remaining with a total size of %ldb", static_cast<unsigned long>(keptCount),
                    static_cast<long>(keptSize));
    // With 1003 small logs the three oldest go. A failed removal leaves the totals as they are,
    // and the next oldest is tried in its place.
    for (auto candidate = candidates.begin();
         candidate != candidates.end() && budget != 0 && (keptSize > maximumBytes || keptCount > maximumCount);
         ++candidate) {
        std::string fullPath = logDirectory_ + "/" + candidate->second.name;
        agingDiagnostic("deleting %s due to either size and/or count limit", fullPath.c_str());
        if (removeAgedFile(fullPath, scratch.get())) {
            --budget;
            --keptCount;
            keptSize -= candidate->second.size;
        }
    }
    apr_dir_close(directory);
}

// Lets code log through a holder that may be missing or have no log yet; the message is then
// dropped. Formatting is left to the log's vlog.
void logThroughHolder(const LogHolder* holder, int level, const char* format, ...) {
    if (holder == nullptr || holder->log == nullptr) return;
    Log* log = holder->log;
    va_list arguments;
    va_start(arguments, format);
    log->vlog(level, format, arguments);
    va_end(arguments);
}

}  // namespace util
