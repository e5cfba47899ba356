/*
 * Detects Heroku with one stat call; a missing path or a plain file there gives false.
 */
#include "virtualization/paas/heroku/Heroku.h"

#include <sys/stat.h>

namespace virtualization {
namespace paas {
namespace heroku {

bool isHeroku(const std::string& root) {
    struct stat status {};
    return stat((root + "/app/.heroku").c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace heroku
}  // namespace paas
}  // namespace virtualization
