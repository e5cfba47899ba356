// Heroku, known from its application directory. Stateless; any thread.
#pragma once

#include <string>

namespace virtualization {
namespace paas {
namespace heroku {

// "<root>/app/.heroku" is a directory (symbolic links followed); root is empty
// on a live system.
bool isHeroku(const std::string& root = std::string());

}  // namespace heroku
}  // namespace paas
}  // namespace virtualization
