// The process-wide initialisation of libcurl (and of its TLS library) that the
// agents share: the first agent initialises, the last one cleans up. It is
// libutil's one initialisation (util::http::globalInit), which the HTTP client
// and the transport use too.
#pragma once

namespace agent {

// Does the work once until curlGlobalCleanup. Throws util::CurlException
// "curl_global_init failed: <text>" when libcurl refuses.
void curlGlobalInit();
void curlGlobalCleanup();
// Whether libcurl is initialised by the agents now; for tests.
bool isCurlGlobalInitialized();

}  // namespace agent
