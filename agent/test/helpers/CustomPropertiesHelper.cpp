// Builds one custom-properties message under the environment the test gives
// and prints it packed, in hex ("null" when nothing was built), then the
// number of the builder's log lines. Usage: CustomPropertiesHelper tags|idinputs [cloudfoundry] [standalone]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <protobuf-c/protobuf-c.h>

#include "agent/communication/MessageAllocator.h"
#include "agent/customprops/CustomPropertiesMsgBuilder.h"
#include "customprops.pb-c.h"
#include "processgroupid/ProcessGroupIdTypes.h"
#include "testsupport/RecordingLog.h"

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "tags";
    processgroupid::ProcessGroupIdResult data{};
    data.groupId = 0x1111;
    data.groupInstanceId = 0x2222;
    char appName[] = "shop";
    char exeName[] = "node";
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "cloudfoundry") == 0) {
            data.groupIdItems[data.groupIdItemCount++] = {processgroupid::PGI_KEY_CLOUD_FOUNDRY_APP_NAME, 0, appName, 0,
                                                          0};
        } else if (std::strcmp(argv[i], "standalone") == 0) {
            data.standalone = 1;
        }
    }
    data.nodeIdItems[data.nodeIdItemCount++] = {processgroupid::PGI_KEY_EXE_NAME, 1, exeName, 0, 0};
    data.nodeIdItems[data.nodeIdItemCount++] = {200, 0, nullptr, 0, 0};

    testsupport::RecordingLog log;
    agent::customprops::CustomPropertiesMsgBuilder builder(data, &log);
    agent::customprops::PlatformEndpoints endpoints;
    // A closed port: the metadata request fails at once and never leaves the host.
    endpoints.gceMetadataBaseUrl = "http://127.0.0.1:1";
    builder.usePlatformEndpoints(endpoints);
    agent::communication::MessageAllocator allocator(1 << 22);
    Customprops__CustomProperties* message =
        mode == "idinputs" ? builder.buildIdInputsMessage(allocator) : builder.buildTagsMessage(allocator);
    if (message == nullptr) {
        std::printf("null\n");
    } else {
        std::vector<uint8_t> bytes(protobuf_c_message_get_packed_size(&message->base));
        protobuf_c_message_pack(&message->base, bytes.data());
        agent::communication::MessageAllocator::freeUnpacked(&message->base);
        for (uint8_t byte : bytes) std::printf("%02x", byte);
        std::printf("\n");
    }
    std::printf("%zu\n", log.count("CustomPropertiesMsgBuilder"));
    return allocator.getUsedBytes() == 0 ? 0 : 3;
}
