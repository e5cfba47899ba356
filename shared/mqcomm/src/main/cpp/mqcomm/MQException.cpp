/*
 * Turns an error code, a message and a queue name into the single text that what() returns. The
 * text is complete before the base class is constructed, because std::logic_error takes it whole,
 * and the number is kept beside it for callers that branch on the code. The code's own words come
 * from a constant table searched row by row.
 */
#include "mqcomm/MQException.h"

namespace mqcomm {

namespace {

struct ErrorCodeRow {
    int32_t code;
    const char* text;
};

// A code without a row, such as 24, still makes a valid exception, with the fallback text.
constexpr ErrorCodeRow errorCodeRows[] = {
    {MQException::INTERNAL_BOOST, "Internal Boost Exception"},
    {MQException::INTERNAL, "Internal Message Queues Exception"},
    {MQException::NO_SUCH_FILE, "No such file or directory"},
    {MQException::QUEUE_EXISTS, "Queue already exists. Tried to remove and recreate, but failed on deletion"},
    {MQException::CANNOT_CONNECT, "Could not connect to target queue"},
    {MQException::TARGET_QUEUE_FULL, "Target queue is full"},
    {MQException::CANNOT_READ, "Could not read message from queue"},
    {MQException::RECEIVE_DISABLED, "Attempt to receive message when receive from this side of connection is disabled"},
    {MQException::SEND_DISABLED, "Attempt to send message when sending from this side of connection is disabled"},
    {MQException::CANNOT_CREATE, "Could not create message queue"},
    {MQException::CANNOT_WRITE, "Could not write message to socket/pipe"},
    {MQException::CANNOT_SEND, "Could not send a message"},
};

// Code 25, message "m" and queue "q" give "Target queue is full. m Queue name: q".
std::string buildText(int32_t code, const std::string& message, const std::string& queueName) {
    std::string text(MQException::errorCodeText(code));
    text += ". ";
    text += message;
    text += " Queue name: ";
    text += queueName;
    return text;
}

}  // namespace

MQException::MQException(int32_t code, const std::string& message, const std::string& queueName)
    : std::logic_error(buildText(code, message, queueName)), code_(code) {}

const char* MQException::errorCodeText(int32_t code) {
    for (const ErrorCodeRow& row : errorCodeRows) {
        if (row.code == code) return row.text;
    }
    return "Unknown Message Queues Exception";
}

}  // namespace mqcomm
