// A pipeline step of the filter kind; the assembler runs each kind as one stage.
#pragma once

#include "util/osapi/TypeProcessor.h"

namespace util {
namespace osapi {

template <class T>
class TypeFilter : public TypeProcessor<T> {
public:
    using TypeProcessor<T>::TypeProcessor;
    ~TypeFilter() override = default;
};

}  // namespace osapi
}  // namespace util
