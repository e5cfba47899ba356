// The kinds of sampling entry: which analysis chose the sampling of a root path.
#pragma once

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
};

}  // namespace correlation
