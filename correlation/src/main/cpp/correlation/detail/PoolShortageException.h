// Thrown by every bounded pool of the engine (attachments, sub-paths, nodes)
// at its limit; carries no data. The engine catches it on its tracing paths.
#pragma once

#include <exception>

namespace correlation {

class PoolShortageException : public std::exception {};

}  // namespace correlation
