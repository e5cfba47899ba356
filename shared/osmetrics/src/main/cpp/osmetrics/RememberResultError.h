// Copies the outcome of one OS query into the result a record keeps: success,
// or the failure's text. Free function; any thread.
#pragma once

#include "util/Result.h"

namespace osmetrics {

// The holder becomes a success, or a failure with a copy of other's text when
// other failed with a non-empty text. Only the text crosses, not the kind of
// result. Nothing happens when both are one object. Returns the holder.
util::Result& rememberResultError(util::Result& holder, const util::Result& other);

}  // namespace osmetrics
