// The loaded-libraries area of the OS facade; no queries on this platform yet.
#pragma once

namespace util {
namespace osapi {

class ILibrary {
public:
    virtual ~ILibrary() = default;
};

}  // namespace osapi
}  // namespace util
