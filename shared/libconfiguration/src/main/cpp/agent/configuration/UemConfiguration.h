// The UEM configuration text as the server last sent it for the process
// group; its parsed form lives beside it in the configuration store.
// Owned by that store; changed on the thread that handles the response.
#pragma once

#include "agent/configuration/RevisionedJson.h"

namespace agent {
namespace configuration {

class UemConfiguration : public RevisionedJson {};

}  // namespace configuration
}  // namespace agent
