/*
 * Drives a Python peer process over two pipes: commands go to its standard input, and a reader
 * thread splits its output into lines kept in one shared list. A mutex guards that list and the
 * count of done lines. The reader notifies a condition variable after each chunk, and the wait
 * methods rescan the whole list under the lock, so a line that came before the wait counts too.
 * The last function reruns the test binary as a child with a configuration directory of its own.
 */
#include "testsupport/HostAgentPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "testsupport/ScratchDirectory.h"
#include "testsupport/TestPlaces.h"
#include "util/LockGuard.h"

extern char** environ;

namespace testsupport {

std::string hostAgentPeerScript() { return sourcePath("testing/hostagent/peer.py"); }

HostAgentPeer::HostAgentPeer(const std::string& python, const std::string& peerScript, uint32_t addend,
                             const std::string& socketPath, const std::string& runAsUser)
    : pid_(-1), toPeer_(-1), fromPeer_(-1), doneCount_(0) {
    int input[2];
    int output[2];
    // O_CLOEXEC closes these descriptors in whatever is executed later; the copies dup2 makes on 0
    // and 1 lack the flag, so the peer keeps just those two.
    if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        throw std::runtime_error("pipe");
    }
    std::vector<std::string> arguments = {python,  peerScript, "--addend", std::to_string(addend),
                                          "serve", "--socket", socketPath};
    if (!runAsUser.empty()) {
        arguments.push_back("--run-as");
        arguments.push_back(runAsUser);
    }
    std::vector<char*> argv;
    // The pointers reach into the strings, so arguments must not change from here on. Building
    // argv before the fork leaves the child nothing to allocate, which matters when other threads
    // of the test held a lock at the fork.
    for (std::string& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        // execv does not search PATH, so python has to be a path to the interpreter.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The reader sees the end of the output only when every write end is closed; keeping this one
    // open would block the join in the destructor.
    close(input[0]);
    close(output[1]);
    // A peer that died must fail the test through a failed write, not kill it.
    signal(SIGPIPE, SIG_IGN);
    toPeer_ = input[1];
    fromPeer_ = output[0];
    if (pid_ < 0) {
        close(toPeer_);
        close(fromPeer_);
        throw std::runtime_error("fork");
    }
    // Started after the fork and after fromPeer_ is set, since readLines uses that descriptor
    // without the lock.
    reader_ = std::thread([this] { readLines(); });
    if (!waitForLine("ready")) {
        throw std::runtime_error("peer.py did not come up");
    }
}

HostAgentPeer::~HostAgentPeer() {
    if (toPeer_ != -1) {
        ssize_t ignored = write(toPeer_, "quit\n", 5);
        (void)ignored;
        close(toPeer_);
    }
    int status = 0;
    // 300 polls of 10 ms give the peer about 3 seconds to leave by itself before SIGKILL.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        usleep(10000);
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // The peer is gone by now, which ends its side of the pipe and lets the reader's read return
    // 0. Closing fromPeer_ before the join could leave the reader on a closed or reused
    // descriptor.
    if (reader_.joinable()) reader_.join();
    close(fromPeer_);
}

void HostAgentPeer::readLines() {
    std::string pending;
    char buffer[65536];
    for (;;) {
        ssize_t count = read(fromPeer_, buffer, sizeof buffer);
        if (count <= 0) break;
        pending.append(buffer, static_cast<size_t>(count));
        std::string::size_type end;
        util::LockGuard lock(mutex_);
        // A read may end in the middle of a line: from "done x\nfra" the line "done x" is stored
        // and "fra" stays in pending until the next read completes it.
        while ((end = pending.find('\n')) != std::string::npos) {
            lines_.push_back(pending.substr(0, end));
            if (lines_.back().compare(0, 5, "done ") == 0) ++doneCount_;
            pending.erase(0, end + 1);
        }
        changed_.notify_all();
    }
    util::LockGuard lock(mutex_);
    // An extra line made here, not by the peer, so that waitForLine("exited") can wait for the
    // peer's end.
    lines_.push_back("exited");
    changed_.notify_all();
}

void HostAgentPeer::command(const std::string& line) {
    size_t before;
    {
        // The count is taken before the write. Taken afterwards, it could already include a quick
        // answer, and the wait would run its full 30 seconds. With 4 done lines so far, the fifth
        // ends the wait whatever command it belongs to, so commands must be sent one at a time.
        util::LockGuard lock(mutex_);
        before = doneCount_;
    }
    std::string text = line + "\n";
    if (write(toPeer_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("peer.py command failed: " + line);
    }
    std::unique_lock<util::StdMutex> lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return doneCount_ > before; })) {
        throw std::runtime_error("peer.py did not carry out: " + line);
    }
}

bool HostAgentPeer::waitForFrames(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<util::StdMutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        size_t frames = 0;
        for (const std::string& line : lines_) frames += line.compare(0, 6, "frame ") == 0 ? 1 : 0;
        return frames >= count;
    });
}

bool HostAgentPeer::waitForLine(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock<util::StdMutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (const std::string& line : lines_) {
            if (line.compare(0, prefix.size(), prefix) == 0) return true;
        }
        return false;
    });
}

int HostAgentPeer::waitForFrame(const std::string& kind, const std::string& payloadHex,
                                std::chrono::milliseconds timeout) {
    // "frame <connection> <kind> <pid> <payload hex or ->": only the words
    // needed are looked at, never a whole payload copied.
    const std::string kindWord = " " + kind + " ";
    int connection = 0;
    std::unique_lock<util::StdMutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        for (const std::string& line : lines_) {
            if (line.compare(0, 6, "frame ") != 0) continue;
            // In "frame 12 hello 345 6869" kindAt is 8, the space after the connection; " hello "
            // matches there, the next search starts at 15, finds the space at 18, and the payload
            // begins at 19.
            const size_t kindAt = line.find(' ', 6);
            if (kindAt == std::string::npos || line.compare(kindAt, kindWord.size(), kindWord) != 0) continue;
            const size_t payloadAt = line.find(' ', kindAt + kindWord.size());
            // An empty payloadHex accepts any payload. To match a frame without one, pass "-", as
            // it stands on the line; frames() turns that into an empty string.
            if (!payloadHex.empty() &&
                (payloadAt == std::string::npos || line.compare(payloadAt + 1, std::string::npos, payloadHex) != 0)) {
                continue;
            }
            // The scan goes on after a match, so the last one wins; atoi stops at the space after
            // the number.
            connection = std::atoi(line.c_str() + 6);
        }
        return connection != 0;
    });
    return connection;
}

std::vector<HostAgentPeer::Frame> HostAgentPeer::frames() const {
    util::LockGuard lock(mutex_);
    std::vector<Frame> result;
    for (const std::string& line : lines_) {
        if (line.compare(0, 6, "frame ") != 0) continue;
        std::istringstream words(line.substr(6));
        Frame frame;
        words >> frame.connection >> frame.kind >> frame.pid >> frame.payloadHex;
        if (frame.payloadHex == "-") frame.payloadHex.clear();
        result.push_back(frame);
    }
    return result;
}

std::vector<std::string> HostAgentPeer::lines() const {
    util::LockGuard lock(mutex_);
    return lines_;
}

size_t HostAgentPeer::count(const std::string& prefix) const {
    util::LockGuard lock(mutex_);
    size_t result = 0;
    for (const std::string& line : lines_) result += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return result;
}

std::string HostAgentPeer::hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // The byte 0x4b gives digits[4] and digits[11], "4b". The unsigned type keeps the index
        // from going negative for bytes from 0x80 up.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

std::string HostAgentPeer::bytes(const std::string& hex) {
    std::string result;
    // An unpaired last digit is dropped: "4b0" yields the single byte 0x4b.
    for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
        result.push_back(static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16)));
    }
    return result;
}

bool inHostAgentChild(const std::string& testName, ChildResult& child) {
    // The variable set below marks the child, which returns here with its result argument
    // untouched instead of starting another child.
    if (std::getenv("KESTROVA_HOSTAGENT_CHILD") != nullptr) return true;
    // The host agent's socket lies deep below the configuration directory: a
    // short root keeps its path within a socket's limit wherever the build lies.
    ScratchDirectory base(SHORT_PARENT, "kestrova-hostagent", 0711);
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    environment.push_back("QV_VAR_CONFIG_DIR=" + base.path());
    environment.push_back("KESTROVA_HOSTAGENT_CHILD=1");
    // The call returns after the child has ended, so base, and the directory with it, outlasts the
    // child's use of it.
    child = runChild({"/proc/self/exe", "--gtest_filter=" + testName}, environment);
    return false;
}

}  // namespace testsupport
