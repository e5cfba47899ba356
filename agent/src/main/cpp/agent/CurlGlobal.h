// The process-wide initialisation of libcurl (and of its TLS library) that the
// agents share: the first agent initialises, the last one cleans up. Called
// only on the thread that constructs and destroys agents.
#pragma once

namespace agent {

// Does the work once until curlGlobalCleanup. Throws util::CurlException
// "curl_global_init failed: <text>" when libcurl refuses.
void curlGlobalInit();
void curlGlobalCleanup();
// Whether libcurl is initialised by the agents now; for tests.
bool isCurlGlobalInitialized();

}  // namespace agent
