// The kinds of sampling entry: which analysis chose the sampling of a root path.
#pragma once

#include <cstdint>

namespace correlation {

struct AnalyzerType {
    enum Enum {
        WebRequest = 0,
        Rmi = 1,
        MessagingService = 2,
        CustomService = 3,
        ClientWebRequest = 4,
        WebService = 5,
        MethodOnly = 6,
        Thrift = 7,
        RemoteCall = 8,
        Akka = 9,
        AwsLambda = 10
    };
    static constexpr int32_t COUNT = 11;

    // The name in log lines; "Other" outside 0 to 10.
    static const char* getName(int32_t type) {
        static const char* const NAMES[COUNT] = {"WebRequest",       "Rmi",        "MessagingService", "CustomService",
                                                 "ClientWebRequest", "WebService", "MethodOnly",       "Thrift",
                                                 "RemoteCall",       "Akka",       "AwsLambda"};
        return type >= 0 && type < COUNT ? NAMES[type] : "Other";
    }
};

}  // namespace correlation
