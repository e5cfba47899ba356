// A pipeline step of the collector kind; the assembler runs each kind as one stage.
#pragma once

#include "util/osapi/TypeProcessor.h"

namespace util {
namespace osapi {

template <class T>
class TypeCollector : public TypeProcessor<T> {
public:
    using TypeProcessor<T>::TypeProcessor;
    ~TypeCollector() override = default;
};

}  // namespace osapi
}  // namespace util
