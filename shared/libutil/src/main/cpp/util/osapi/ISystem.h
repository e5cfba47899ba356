// The system area of the OS facade; errno and error texts are plain functions (util/osapi/ErrorText.h).
#pragma once

namespace util {
namespace osapi {

class ISystem {
public:
    virtual ~ISystem() = default;
};

}  // namespace osapi
}  // namespace util
