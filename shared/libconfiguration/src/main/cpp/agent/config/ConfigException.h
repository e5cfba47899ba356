// The configuration's exception: one message text. Thrown by the configuration
// object and the structured configuration; KESTROVA_THROW_CONFIG attaches the
// throw location as boost exception information.
#pragma once

#include <exception>
#include <string>

#include <boost/exception/enable_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

namespace agent {
namespace config {

class ConfigException : public std::exception {
public:
    explicit ConfigException(std::string text) : message_(std::move(text)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace config
}  // namespace agent

#define KESTROVA_THROW_CONFIG(text)                                                                            \
    throw ::boost::enable_current_exception(::boost::enable_error_info(::agent::config::ConfigException(text)) \
                                            << ::boost::throw_function(__PRETTY_FUNCTION__)                    \
                                            << ::boost::throw_file(__FILE__) << ::boost::throw_line(__LINE__))
