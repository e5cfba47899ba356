// A synchronous connection handed to a caller that must not wait for the
// shared one: the caller owns it and deletes it through this interface.
#pragma once

#include <boost/noncopyable.hpp>

namespace agent {
namespace communication {
namespace dispatcher {

class Connection;

class ISyncConnection : private boost::noncopyable {
public:
    virtual ~ISyncConnection() = default;
    virtual Connection& getConnection() = 0;
};

}  // namespace dispatcher
}  // namespace communication
}  // namespace agent
