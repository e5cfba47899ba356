/*
 * Copies the communication options from a Configuration into a value object, turning its strings
 * into owned ones so that the result does not depend on temporary pool memory.
 */
#include "agent/communication/DispatcherSettings.h"

#include <limits>

#include "agent/Configuration.h"
#include "util/AprPool.h"

namespace agent {
namespace communication {

DispatcherSettings DispatcherSettings::fromConfiguration(Configuration& configuration) {
    DispatcherSettings settings;
    settings.bufferSize = configuration.getBufferSize();
    settings.asyncMessageQueueSize = configuration.getAsyncMessageQueueSize();
    settings.backupQueueSize = configuration.getBackupQueueSize();
    settings.periodicTaskIntervalMs = configuration.getPeriodicTaskIntervalMs();
    const std::uint64_t limit = configuration.getLimitInitialEndpoints();
    // Values beyond the signed range become -1 instead of wrapping: 9223372036854775807 is kept,
    // 9223372036854775808 gives -1.
    settings.limitInitialEndpoints = limit > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                         ? -1
                                         : static_cast<std::int64_t>(limit);
    settings.proxy = configuration.getProxy().toStdString();
    settings.serverUrls = configuration.getServerUrls();
    // Backs the two path lookups and ends with this function, hence the toStdString copies.
    util::AprPool pool;
    settings.serverCertificatePath = configuration.getServerCertificatePath(pool.get()).toStdString();
    settings.fullServerCertificatePath = configuration.getFullServerCertificatePath(pool.get()).toStdString();
    return settings;
}

}  // namespace communication
}  // namespace agent
