/*
 * Prepares a matcher that folds white space runs, and copies the tag text for the derived
 * injectors.
 */
#include "technology/ws/filter/PatternHtmlInjector.h"

#include "technology/ws/filter/DataFragment.h"

namespace technology {
namespace ws {
namespace filter {

PatternHtmlInjector::PatternHtmlInjector(const std::string& pattern, const std::string& tag)
    : matcher_(pattern, true), tag_(tag) {}

}  // namespace filter
}  // namespace ws
}  // namespace technology
