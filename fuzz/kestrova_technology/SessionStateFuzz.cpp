// Session-state texts of any format and the mobile ADK cookie from arbitrary
// bytes: reading never fails, every written state passes its own character
// check, and a version 3 state within the length bound reads back equal from
// its own text.
// Input: the first byte picks the written format, the rest is the text; a
// NUL byte in the rest separates the state text from an ADK cookie value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "uem/SessionStateFields.h"
#include "uem/SessionStateText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int format = data[0] % 3;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t separator = input.find('\0');
    const std::string text = input.substr(0, separator);
    uem::SessionStateFields state(nullptr, (data[0] & 4) != 0, format == 2);
    if (separator != std::string::npos) state.applyMobileAdkCookie(input.substr(separator + 1));
    uem::parseSessionState(state, text);
    if (state.appStates.size() > uem::SessionStateFields::MAX_APP_STATES) abort();
    const std::string written = uem::sessionStateText(state, format);
    if (uem::sanitizeSessionStateText(state, written) != written) abort();
    if (format == 2 && written.size() <= uem::SessionStateFields::MAX_TEXT_LENGTH) {
        uem::SessionStateFields read(nullptr, state.serverIdEnabled, true);
        read.mobileAppName = state.mobileAppName;
        // A server id is read but only written with its switch on.
        if (!state.serverIdEnabled) state.serverId = 0;
        uem::parseSessionState(read, written);
        if (!(read == state)) abort();
    }
    return 0;
}
