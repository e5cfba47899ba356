// The order in which the loader's library constructors run when a process
// loads it: the Go, Varnish and nginx hosts' own, then those that only prepare
// data. Each acting constructor checks first that the process is its host.
#pragma once

#define KESTROVA_GO_CONSTRUCTOR __attribute__((constructor(201)))
#define KESTROVA_VARNISH_CONSTRUCTOR __attribute__((constructor(202)))
#define KESTROVA_NGINX_CONSTRUCTOR __attribute__((constructor(203)))
#define KESTROVA_DATA_CONSTRUCTOR __attribute__((constructor(204)))

#define KESTROVA_ENTRY_EXPORT extern "C" __attribute__((visibility("default")))
