// Run under `unshare -u`: takes the pod name as its host name in the new UTS
// namespace, then prints the pod's memory limit in MiB read from the API
// server named by the environment, with the service account below argv[2].
// Exit 0 with the limit, 1 with "error: <message>", 2 when the host name
// cannot be set.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "util/ExceptionText.h"
#include "virtualization/paas/kubernetes/Kubernetes.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (sethostname(argv[1], std::strlen(argv[1])) != 0) {
        std::printf("sethostname: %s\n", std::strerror(errno));
        return 2;
    }
    try {
        std::printf("%llu\n",
                    static_cast<unsigned long long>(virtualization::paas::kubernetes::getMemoryLimitMB(argv[2])));
        return 0;
    } catch (const std::exception& e) {
        std::printf("error: %s\n", util::getExceptionText(e).c_str());
        return 1;
    }
}
