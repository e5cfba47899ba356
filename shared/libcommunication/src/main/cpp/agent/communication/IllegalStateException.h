// The dispatcher cannot send in its current state.
#pragma once

#include "agent/communication/DispatcherException.h"

namespace agent {
namespace communication {

class IllegalStateException : public DispatcherException {
public:
    using DispatcherException::DispatcherException;
};

}  // namespace communication
}  // namespace agent
