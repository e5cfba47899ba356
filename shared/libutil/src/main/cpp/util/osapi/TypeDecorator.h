// A pipeline step of the decorator kind; the assembler runs each kind as one stage.
#pragma once

#include "util/osapi/TypeProcessor.h"

namespace util {
namespace osapi {

template <class T>
class TypeDecorator : public TypeProcessor<T> {
public:
    using TypeProcessor<T>::TypeProcessor;
    ~TypeDecorator() override = default;
};

}  // namespace osapi
}  // namespace util
