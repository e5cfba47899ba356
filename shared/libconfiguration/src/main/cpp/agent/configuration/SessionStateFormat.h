// The layout of the session state the browser agent keeps in its cookie, as
// the server's "sessionStateVersion" chooses it.
#pragma once

namespace agent {
namespace configuration {

struct SessionStateFormat {
    enum Enum : int { VERSION_1 = 0, VERSION_2 = 1, VERSION_3 = 2 };
};

}  // namespace configuration
}  // namespace agent
