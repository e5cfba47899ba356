// Puts a pipeline over a value of type T together and runs it: collectors,
// then decorators, then filters, each in the order added. A failing step is
// logged and stops nothing. Lives for one run; one thread at a time.
#pragma once

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "util/osapi/ErrorText.h"
#include "util/osapi/TypeCollector.h"
#include "util/osapi/TypeDecorator.h"
#include "util/osapi/TypeFilter.h"

namespace util {
namespace osapi {

template <class T>
class TypeAssembler : public ConfigDebugLogger {
public:
    TypeAssembler(FlagRegistry* flagRegistry, Log* log, const FlagRegistry::BoolHandle& debugFlag,
                  const std::string& root)
        : ConfigDebugLogger(flagRegistry, log, debugFlag), root_(root) {}
    ~TypeAssembler() override = default;

    template <class Processor>
    void addCollector() {
        collectors_.push_back(make<Processor>());
    }
    template <class Processor>
    void addDecorator() {
        decorators_.push_back(make<Processor>());
    }
    template <class Processor>
    void addFilter() {
        filters_.push_back(make<Processor>());
    }

    void collect(T& target) { run("collect", collectors_, target); }
    void decorate(T& target) { run("decorate", decorators_, target); }
    void filter(T& target) { run("filter", filters_, target); }

private:
    template <class Processor>
    boost::shared_ptr<Processor> make() const {
        return boost::make_shared<Processor>(getFlagRegistry(), getUngatedLog(), getDebugFlag(), root_);
    }

    template <class Kind>
    void run(const char* stage, const std::vector<boost::shared_ptr<Kind>>& processors, T& target) {
        for (const boost::shared_ptr<Kind>& processor : processors) {
            const Result result = processor->process(target);
            if (result.isSuccess()) continue;
            Log* log = getLog();
            if (log != nullptr && log->isEnabled(Log::LOG_DEBUG)) {
                log->log(Log::LOG_DEBUG, operationScopedMessage(stage, result.getMessage()).c_str());
            }
        }
    }

    const std::string root_;
    std::vector<boost::shared_ptr<TypeCollector<T>>> collectors_;
    std::vector<boost::shared_ptr<TypeDecorator<T>>> decorators_;
    std::vector<boost::shared_ptr<TypeFilter<T>>> filters_;
};

}  // namespace osapi
}  // namespace util
