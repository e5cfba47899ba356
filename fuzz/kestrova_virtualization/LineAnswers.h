// The check both kernel-log targets make: a log's answer is the answer of its
// first line that gives one, each line read alone, and a known line behind
// the log is found unless the log already answered.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

// answerOf(text) reads a whole log; unknown is its "no answer".
template <class AnswerOf, class Answer>
void checkFirstLineAnswers(const std::string& log, Answer unknown, AnswerOf answerOf, const std::string& knownLine,
                           Answer knownAnswer) {
    const Answer answer = answerOf(log);
    Answer firstLineAnswer = unknown;
    for (std::size_t start = 0; start < log.size() && firstLineAnswer == unknown;) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        firstLineAnswer = answerOf(log.substr(start, end - start));
        start = end + 1;
    }
    if (answer != firstLineAnswer) std::abort();
    if (answerOf(log + "\n" + knownLine) != (answer == unknown ? knownAnswer : answer)) std::abort();
}

}  // namespace fuzzsupport
