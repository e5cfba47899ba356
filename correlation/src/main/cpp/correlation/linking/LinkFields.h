// The "FW" string form shared by the agent's own links: the formatter of the
// field list and the reader of one field; and the node-message fields links
// write. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace correlation {

// The fields of a node message (protocols.messages.NodeMessage) that a link
// writes; the node writer hands the links the untyped node-message encoder.
constexpr uint32_t kNodeLinkIdField = 11;
constexpr uint32_t kNodeCustomTagField = 12;
constexpr uint32_t kNodeCustomTagTypeField = 74;

// Writes "FW" and the values as signed decimals joined by ";" (the first value
// is the version) and a terminating zero; returns the text's length.
// Requires: count > 0; out holds 2 + 12 * count characters.
size_t formatLinkFields(const int32_t* values, size_t count, char* out);

// Reads the field at the cursor and moves the cursor behind its ";", or to
// null when the field ended the text. False (cursor null) for a null cursor, an
// empty field before ";" or a character that is not a digit. Values wrap
// modulo 2^32, computed in unsigned arithmetic.
bool nextLinkField(const char*& cursor, int32_t& value);

}  // namespace correlation
