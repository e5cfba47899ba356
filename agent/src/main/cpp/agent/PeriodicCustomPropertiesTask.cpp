/*
 * Wraps the generator in an event task handler for properties messages and registers it with the
 * center under the custom-properties content type.
 */
#include "agent/PeriodicCustomPropertiesTask.h"

#include <boost/make_shared.hpp>

#include "agent/communication/PeriodicTaskHandlers.h"
#include "agent/customprops/CustomPropertiesMessages.h"

namespace agent {

void addPeriodicCustomPropertiesTask(communication::PeriodicMessageCenter& center,
                                     const CustomPropertiesGenerator& generator, const char* name,
                                     std::uint16_t periods, bool runAtFirstTick) {
    using Task = communication::detail::PeriodicEventTaskHandler<customprops::PropertiesMessage>;
    // Only three settings are filled in; anything else in the struct keeps its default.
    communication::PeriodicTaskSettings settings;
    settings.name = name;
    settings.periods = periods;
    settings.runImmediately = runAtFirstTick;
    Task::registerWith(center, PROTOCOLS__DISPATCHING__CONTENT__TYPE__CUSTOM_PROPERTIES,
                       boost::make_shared<Task>(generator), settings);
}

}  // namespace agent
