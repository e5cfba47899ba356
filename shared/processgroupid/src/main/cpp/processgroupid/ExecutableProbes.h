// Probes that tell from an executable file or the running program whether it
// is nginx or Go, and which Varnish release a version text names. The
// technology loader uses them to choose the agent for its own process; the
// classification uses the file probes. Stateless; any thread may call them.
#pragma once

namespace processgroupid {

// NULL is no nginx. Needs both the nginx name and the version marker inside.
bool processgroupid_isNginxExecutable(const char* path);
// Whether the ELF file has one of the Go sections; reads headers only.
bool processgroupid_isGoExecutable(const char* path);
bool GoTechDetector_isGoExecutable(const char* path);
// Whether the calling process's main program is Go (its Go note, or the
// exported cgo entry points).
bool processgroupid_isGoProcess();
// 0 to 5 from a text that holds "varnish-" or "varnish-plus-" and a version.
int processgroupid_getVarnishVersionId(const char* text);

}  // namespace processgroupid
