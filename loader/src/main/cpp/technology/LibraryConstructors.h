// The loader's library-constructor entries. They run from one constructor
// (LibraryConstructors.cpp), whose object is linked after every library, so
// the shared code's static objects exist when they run; in this order: the
// Go, Varnish and nginx hosts' own, then those that only prepare data. Each
// acting entry checks first that the process is its host and throws nothing.
#pragma once

#define KESTROVA_ENTRY_EXPORT extern "C" __attribute__((visibility("default")))

KESTROVA_ENTRY_EXPORT void goAgentDsoConstructor();
KESTROVA_ENTRY_EXPORT void isNginxAgent();

namespace technology {
namespace apache {

// Fills the exported Apache module record.
void initApacheModule();

}  // namespace apache
}  // namespace technology
