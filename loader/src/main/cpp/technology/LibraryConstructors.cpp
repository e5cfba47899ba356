// The loader's library constructors, which act only in their own hosts. This
// object is linked after every library the loader carries, so its entry comes
// last in the initialisation order: the shared code's static objects are
// constructed by the time a host's agent is loaded from here.
#include "technology/LibraryConstructors.h"

#include "technology/varnish/VarnishAgentBootstrap.h"
#include "util/SecretValues.h"

namespace {

__attribute__((constructor)) void runLibraryConstructors() {
    // Hosts load and unload this library again and again (the Node.js loader
    // add-on at every getLoaderInfo): the secrets it registers go with it.
    util::secrets::freeWithLibrary();
    // Each returns at once in a process that is not its host and throws nothing.
    goAgentDsoConstructor();
    bootstrapVarnishAgent();
    isNginxAgent();
    technology::apache::initApacheModule();
}

}  // namespace
