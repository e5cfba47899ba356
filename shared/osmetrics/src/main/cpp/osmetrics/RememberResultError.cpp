/*
 * Rebuilds the holder from the other result's message text alone, so a failure that carries no
 * text leaves a default-constructed result.
 */
#include "osmetrics/RememberResultError.h"

#include <string>

namespace osmetrics {

util::Result& rememberResultError(util::Result& holder, const util::Result& other) {
    if (&holder == &other) return holder;
    if (other.isSuccess()) {
        holder.clear();
        return holder;
    }
    const std::string text = other.getMessage();
    holder = text.empty() ? util::Result() : util::Result(text);
    return holder;
}

}  // namespace osmetrics
