// The loader as a Varnish VMOD: Varnish reads a module's descriptor from fixed
// exported data symbols, so the loader exports empty descriptor tables, loads
// the Varnish agent "kestrovavarnish" from its library constructor and copies
// the agent's tables into its own, in the layout of the host's Varnish
// release. The constructor runs in every process that loads the loader and
// acts only in a Varnish host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class Bootstrap;

#define KESTROVA_VMOD_EXPORT extern "C" __attribute__((visibility("default")))

// The tables of Varnish releases before 4.0 ...
KESTROVA_VMOD_EXPORT char Vmod_Name[1200];
KESTROVA_VMOD_EXPORT std::int32_t Vmod_Len;
KESTROVA_VMOD_EXPORT char Vmod_Func[1200];
KESTROVA_VMOD_EXPORT char Vmod_Proto[1200];
KESTROVA_VMOD_EXPORT char Vmod_Spec[9600];
KESTROVA_VMOD_EXPORT char Vmod_Varnish_ABI[1200];
KESTROVA_VMOD_EXPORT char Vmod_Id[8];
// ... and of later ones, under the module's prefix.
KESTROVA_VMOD_EXPORT char Vmod_kestrovavarnish_Name[1200];
KESTROVA_VMOD_EXPORT std::int32_t Vmod_kestrovavarnish_Len;
KESTROVA_VMOD_EXPORT char Vmod_kestrovavarnish_Func[1200];
KESTROVA_VMOD_EXPORT char Vmod_kestrovavarnish_Proto[1200];
KESTROVA_VMOD_EXPORT char Vmod_kestrovavarnish_Spec[9600];
KESTROVA_VMOD_EXPORT char Vmod_kestrovavarnish_ABI[1200];
KESTROVA_VMOD_EXPORT char Vmod_kestrovavarnish_Data[64];

// Reads the host's Varnish version; in a known release loads the agent and
// copies its tables. Never throws.
KESTROVA_VMOD_EXPORT void bootstrapVarnishAgent();

namespace technology {
namespace varnish {

// The Varnish entry's bootstrap, kept for the life of the process.
Bootstrap& getVarnishBootstrap();
// Copies at most size bytes of the agent's symbol to destination, never more
// than the symbol holds (the rest stays as it is); logs a symbol the agent
// lacks.
void exportVmodSymbol(const std::string& name, void* destination, std::size_t size);

}  // namespace varnish
}  // namespace technology
