#include "mqcomm/QueueSupport.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "util/ConfigDirectory.h"

namespace mqcomm {

std::string getSocketPath(const std::string& queueName) {
    if (queueName == "discovery_entry_point") {
        return std::string(util::getAgentConfigDirectory()) + "/discovery_entry_point";
    }
    return queueName;
}

std::string formatErrorCode(int errorNumber) {
    char buffer[256];
    buffer[0] = '\0';
    // GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
    std::string result = "error code: " + std::to_string(errorNumber) + ", error message: ";
    if (text != nullptr) result += text;
    return result;
}

std::string formatErrno() {
    return formatErrorCode(errno);
}

bool waitForAioCompletion(const struct aiocb* controlBlock, uint64_t timeoutMs) {
    const struct aiocb* list[1] = {controlBlock};
    timespec timeout;
    timeout.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    timeout.tv_nsec = static_cast<long>((timeoutMs % 1000) * 1000000);
    if (aio_suspend(list, 1, &timeout) != 0 && errno == EAGAIN) {
        return false;
    }
    return true;
}

}  // namespace mqcomm
