/*
 * Stores, writes, clears and logs attachment fields by walking a table of rows, with one slot per
 * row. setField finds the row of an id, stores the value directly or through the checks of
 * setFieldByRules, and marks the row changed. fillProtostream writes the rows in the table's write
 * order and then resets them; rows flagged FIELD_KEEP, or FIELD_FINAL on an unfinished node, keep
 * their values. sent_ and lateFlags_ carry the rule that some fields must be set before the first
 * write. Two bases are served, and the host name and port live in the resolvable one.
 */
#include "correlation/attachments/TableAttachment.h"

#include <ostream>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "correlation/Correlation.h"
#include "correlation/attachments/NodeMessageEncoder.h"
#include "util/HashBytes.h"
#include "util/Preconditions.h"

namespace correlation {

namespace {

// These names appear in error texts and differ from the enumerators in places: KEY_VALUE reads
// "MAP" and OBJECT reads "COMPLEX".
const char* valueKindName(AttachmentValue::Kind kind) {
    switch (kind) {
        case AttachmentValue::INTEGER:
            return "INTEGER";
        case AttachmentValue::STRING:
            return "STRING";
        case AttachmentValue::KEY_VALUE:
            return "MAP";
        case AttachmentValue::DOUBLE:
            return "DOUBLE";
        case AttachmentValue::OBJECT:
            return "COMPLEX";
        case AttachmentValue::BYTE_ARRAY:
            return "BYTEARRAY";
        case AttachmentValue::FLOAT:
            return "FLOAT";
        default:
            return "UNINITIALIZED";
    }
}

// The seed of the sampling keys built from words.
const uint64_t SAMPLING_KEY_SEED = 0xe17a1465;

}  // namespace

// Specialised for each base because the two bases take different constructor arguments.
template <>
TableAttachment<Attachment>::TableAttachment(const AttachmentKind& kind)
    : Attachment(),
      kind_(kind),
      slots_(new Slot[kind.table().rows.count]),
      changedRows_(0),
      lateFlags_(0),
      sent_(false) {
    // Numbers start at the row's unset value rather than at zero, so that a row with unset -1 can
    // tell a real 0 from no value.
    for (int i = 0; i < kind_.table().rows.count; ++i) slots_[i].number = kind_.row(i).unset;
}

template <>
TableAttachment<HostnameResolvableAttachment>::TableAttachment(const AttachmentKind& kind)
    : HostnameResolvableAttachment(kind.table().hostnameFieldId),
      kind_(kind),
      slots_(new Slot[kind.table().rows.count]),
      changedRows_(0),
      lateFlags_(0),
      sent_(false) {
    for (int i = 0; i < kind_.table().rows.count; ++i) slots_[i].number = kind_.row(i).unset;
    // A kind of this base without a host-name field takes no part in the resolution.
    if (!kind_.isResolvable()) setResolutionPending(false);
}

template <class Base>
TableAttachment<Base>::~TableAttachment() = default;

// Final rows are held back by writeRow and by reset until the node ends, so a value stored long
// before can still be due at the end, with no new change to announce it.
template <class Base>
bool TableAttachment<Base>::waitsForFinishedNode() const {
    for (int i = 0; i < kind_.table().rows.count; ++i) {
        const AttachmentFieldRow& row = kind_.row(i);
        if ((row.flags & FIELD_FINAL) == 0) continue;
        const Slot& slot = slots_[i];
        switch (row.kind) {
            case FieldKind::STRING:
                if (!slot.text.isEmpty()) return true;
                break;
            case FieldKind::INT32:
            case FieldKind::INT64:
            case FieldKind::BOOL:
                // A number equal to unset counts as no value, even if it was set explicitly.
                if (slot.number != row.unset) return true;
                break;
            case FieldKind::KEY_VALUES:
            case FieldKind::HEADERS:
            case FieldKind::KEY_VALUE:
            case FieldKind::HEADER_MAP:
                if (slot.map && !slot.map->empty()) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

// The base answers first. Beyond that, the end of the node can bring content of its own: an
// endpoint that is due, or final rows that still hold values.
template <class Base>
bool TableAttachment<Base>::hasContent(const NodeMessageEncoder& encoder) const {
    if (Base::hasContent(encoder)) return true;
    if (!encoder.finished || kind_.table().writeOrder.count == 0) return false;
    // if constexpr is needed, since shouldWriteEndpoint belongs to the resolvable base and the
    // call would not compile for the other one.
    if constexpr (std::is_base_of<HostnameResolvableAttachment, Base>::value) {
        if (kind_.isResolvable() && this->shouldWriteEndpoint(encoder)) return true;
    }
    return waitsForFinishedNode();
}

template <class Base>
std::string TableAttachment<Base>::getFieldName(ATTACHMENT_FIELD_ID id) const {
    const int index = kind_.rowOf(id);
    return index < 0 ? fieldIdToString(id) : std::string(kind_.row(index).name);
}

template <class Base>
void TableAttachment<Base>::checkValueKind(const AttachmentFieldRow& row, const AttachmentValue& value) const {
    const AttachmentValue::Kind expected = valueKindRead(row.kind);
    // UNINITIALIZED from valueKindRead means that the row makes no demand on the value's kind.
    if (expected == AttachmentValue::UNINITIALIZED) return;
    // store relies on this result: it casts the object of a HEADER_MAP row to HeaderMap without
    // testing again.
    bool accepted = value.getKind() == expected;
    // An object field takes only a header map the agent made, never an address out of an integer.
    if (accepted && row.kind == FieldKind::HEADER_MAP)
        accepted = dynamic_cast<HeaderMap*>(value.getObject()) != nullptr;
    if (!accepted) throwRefusedKind(row, value);
}

template <class Base>
void TableAttachment<Base>::throwRefusedKind(const AttachmentFieldRow& row, const AttachmentValue& value) const {
    std::ostringstream text;
    text << "value of kind " << valueKindName(value.getKind()) << " refused for ATTACHMENT_FIELD_ID " << row.id
         << " passed to \"" << getName() << '"';
    throw std::invalid_argument(text.str());
}

// Two rows can be two forms of the same headers: a list filled entry by entry, and a whole map
// handed over at once. otherForm is the index of the partner row, negative for a row without one.
template <class Base>
void TableAttachment<Base>::checkForm(const AttachmentFieldRow& row) const {
    if (row.otherForm < 0) return;
    const Slot& other = slots_[row.otherForm];
    bool refused;
    if (row.kind == FieldKind::HEADER_MAP) {
        // A whole map only while neither form holds headers.
        refused = slots_[kind_.rowOf(row.id)].map != nullptr || other.set;
    } else {
        // An entry is refused while the partner holds a whole map, as writeValue would write that
        // map and leave the entry out.
        refused = other.map != nullptr;
    }
    // The condition text comes from the table, so the error names the rule of the row concerned.
    if (refused) util::detail::throwAssertionError(row.otherFormCondition, __PRETTY_FUNCTION__, __FILE__, __LINE__);
}

template <class Base>
void TableAttachment<Base>::throwTooLate(ATTACHMENT_FIELD_ID id) const {
    std::ostringstream text;
    text << "Field ATTACHMENT_FIELD_ID " << id << " set too late on \"" << getName() << "\" (already sent)";
    throw std::invalid_argument(text.str());
}

// Matters once something was sent: a field that was set before the first write may be set again,
// while one that turns up new is refused. Rows with a negative lateFlag are free of this.
template <class Base>
void TableAttachment<Base>::checkLate(const AttachmentFieldRow& row) const {
    if (row.lateFlag >= 0 && sent_ && !isLateFlagSet(row.lateFlag)) throwTooLate(row.id);
}

// Applies the rule of checkLate to a flag number given directly. Flags are bits, so flag 2 adds 4
// to lateFlags_, and a number must stay below 32, the width of 1u.
template <class Base>
void TableAttachment<Base>::markFieldSet(ATTACHMENT_FIELD_ID id, int flag) {
    if (sent_ && !isLateFlagSet(flag)) throwTooLate(id);
    lateFlags_ |= 1u << flag;
}

// A value of the wrong kind breaks out of the switch and reaches setFieldByRules, so the refusal
// is raised in one place for shortcuts and other paths alike.
template <class Base>
void TableAttachment<Base>::setField(ATTACHMENT_FIELD_ID id, const AttachmentValue& value) {
    const int index = kind_.rowOf(id);
    // Plain strings, numbers, the host name and the port, the fields set most, are stored right here.
    if (index >= 0) {
        Slot& slot = slots_[index];
        switch (kind_.setPath(index)) {
            case AttachmentKind::Path::STRING:
                if (value.getKind() != AttachmentValue::STRING) break;
                slot.text = value.getString();
                slot.set = true;
                // Makes a FIELD_ONCE_PER_SET row due again.
                slot.sent = false;
                markChanged(index);
                return;
            case AttachmentKind::Path::INT32:
            case AttachmentKind::Path::INT64:
                if (value.getKind() != AttachmentValue::INTEGER) break;
                // INT32 rows keep the low 32 bits: 4294967297 is stored as 1.
                slot.number = kind_.setPath(index) == AttachmentKind::Path::INT32
                                  ? static_cast<int32_t>(value.getInteger())
                                  : value.getInteger();
                slot.set = true;
                slot.sent = false;
                markChanged(index);
                return;
            case AttachmentKind::Path::HOSTNAME:
            case AttachmentKind::Path::PORT:
                if constexpr (std::is_base_of<HostnameResolvableAttachment, Base>::value) {
                    const bool host = kind_.setPath(index) == AttachmentKind::Path::HOSTNAME;
                    if (value.getKind() != (host ? AttachmentValue::STRING : AttachmentValue::INTEGER)) break;
                    if (host) {
                        // The host name and the port are kept by the base, so the slot's text and
                        // number stay as they are and just its sent mark is cleared.
                        this->setHostname(value.getString());
                    } else {
                        this->setPortNo(static_cast<int32_t>(value.getInteger()));
                    }
                    slot.sent = false;
                    markChanged(index);
                    return;
                }
                break;
            default:
                break;
        }
    }
    // Reached by unknown ids (index -1), by values of a refused kind and by the paths without a
    // shortcut.
    setFieldByRules(id, index, value);
}

// The checks come before store, so a refused value changes nothing. Their order counts: the index
// is tested before it is used to fetch the row, and the kind is settled before the rules on forms
// and lateness are asked.
template <class Base>
void TableAttachment<Base>::setFieldByRules(ATTACHMENT_FIELD_ID id, int index, const AttachmentValue& value) {
    if (index < 0 || (kind_.row(index).flags & FIELD_REFUSED) != 0) Attachment::throwInvalidFieldId(*this, id);
    const AttachmentFieldRow& row = kind_.row(index);
    checkValueKind(row, value);
    checkForm(row);
    checkLate(row);
    store(row, slots_[index], value);
    markChanged(index);
    slots_[index].sent = false;
    // Set once the value is stored, so that later calls for this field pass checkLate after the
    // message has gone out.
    if (row.lateFlag >= 0) lateFlags_ |= 1u << row.lateFlag;
}

template <class Base>
void TableAttachment<Base>::store(const AttachmentFieldRow& row, Slot& slot, const AttachmentValue& value) {
    switch (row.kind) {
        case FieldKind::STRING:
            slot.text = value.getString();
            slot.set = true;
            break;
        case FieldKind::INT32:
            slot.number = static_cast<int32_t>(value.getInteger());
            slot.set = true;
            break;
        case FieldKind::INT64:
            slot.number = value.getInteger();
            slot.set = true;
            break;
        case FieldKind::BOOL:
            // Any non-zero integer is kept as 1.
            slot.number = value.getInteger() != 0 ? 1 : 0;
            slot.set = true;
            break;
        case FieldKind::KEY_VALUES:
        case FieldKind::HEADERS:
        case FieldKind::KEY_VALUE: {
            // A new map is held here until the entry is in it, so a throw on the way leaves the
            // slot without a map.
            std::unique_ptr<HeaderMap> created;
            HeaderMap* map = slot.map.get();
            if (map == nullptr) {
                created.reset(new HeaderMap());
                map = created.get();
            }
            if (row.kind == FieldKind::HEADERS) {
                map->addHeader(value.getString(), value.getSecondString());
            } else if (row.kind == FieldKind::KEY_VALUES) {
                map->add(value.getString(), value.getSecondString());
            } else {
                map->put(value.getString(), value.getSecondString());
            }
            if (created) slot.map = std::move(created);
            slot.set = true;
            break;
        }
        case FieldKind::STRING_LIST:
            if (!slot.list) slot.list.reset(new std::vector<util::HashableString>());
            slot.list->push_back(value.getString());
            slot.set = true;
            break;
        case FieldKind::HEADER_MAP: {
            // Ownership leaves the value, const though it is, and release passes it on to the
            // slot. The static_cast holds because checkValueKind has tested the object's class.
            std::unique_ptr<AttachmentObject> object = value.takeObject();
            slot.map.reset(static_cast<HeaderMap*>(object.release()));
            // Runs as the map is taken in, ahead of any write of it.
            slot.map->maskSecrets();
            slot.set = true;
            break;
        }
        case FieldKind::DURATION: {
            // Scaled by 1000 in 64 bits: 250 becomes 250000, and 3000000 becomes 3000000000, which
            // would not fit into 32 bits. -1 passes unscaled, so it can still be told from a
            // scaled duration.
            const int64_t given = static_cast<int32_t>(value.getInteger());
            slot.number = given == -1 ? -1 : given * 1000;
            slot.set = true;
            break;
        }
        case FieldKind::BYTES:
            slot.bytes = value.getSecondString().text();
            slot.set = true;
            break;
        // Nothing is stored for these kinds here; setFieldByRules still marks the row as changed.
        case FieldKind::ANNOUNCEMENT:
        case FieldKind::SAMPLE:
        case FieldKind::DOUBLE:
        case FieldKind::FLOAT:
            break;
        case FieldKind::HOSTNAME:
        case FieldKind::PORT:
            if constexpr (std::is_base_of<HostnameResolvableAttachment, Base>::value) {
                if (row.kind == FieldKind::HOSTNAME) {
                    this->setHostname(value.getString());
                } else {
                    this->setPortNo(static_cast<int32_t>(value.getInteger()));
                }
            }
            break;
    }
}

// With keyValue just the last value of an entry is written: for values a and b that is b.
// Otherwise both are written, b first. The key follows its values, which puts it ahead of them on
// the wire.
template <class Base>
void TableAttachment<Base>::writeEntries(const HeaderMap& map, int32_t field, bool keyValue,
                                         AttachmentMessageEncoder& message) {
    // Last entry first, so that the wire reads them in arrival order; the same for the values.
    const std::vector<HeaderMap::Entry*>& entries = map.entries();
    for (size_t i = entries.size(); i > 0; --i) {
        const HeaderMap::Entry& entry = *entries[i - 1];
        AttachmentMessageEncoder nested = message.start(field);
        if (keyValue) {
            if (!entry.values.empty()) nested.putHashableString(2, entry.values.back());
        } else {
            for (auto value = entry.values.rbegin(); value != entry.values.rend(); ++value) {
                nested.putHashableString(2, *value);
            }
        }
        nested.putHashableString(1, entry.key.text);
        nested.finish();
    }
}

// The table's conditions are tested before the slot's: wire field 0 is not written, a final row
// waits for the end of the node, and a FIELD_NEEDS_FLAG row waits until its flag is set.
template <class Base>
void TableAttachment<Base>::writeRow(int index, AttachmentMessageEncoder& message, const NodeMessageEncoder& encoder) {
    const AttachmentFieldRow& row = kind_.row(index);
    if (row.wireField == 0) return;
    if ((row.flags & FIELD_FINAL) != 0 && !encoder.finished) return;
    if ((row.flags & FIELD_NEEDS_FLAG) != 0 && !isLateFlagSet(row.lateFlag)) return;
    Slot& slot = slots_[index];
    if ((row.flags & FIELD_ONCE_PER_SET) != 0) {
        if (slot.sent) return;
        // Marked after the tests above, so a row held back by one of them is still due later.
        slot.sent = true;
    }
    writeValue(row, slot, message);
}

template <class Base>
void TableAttachment<Base>::writeValue(const AttachmentFieldRow& row, const Slot& slot,
                                       AttachmentMessageEncoder& message) {
    switch (row.kind) {
        case FieldKind::STRING:
            message.putHashableString(row.wireField, slot.text);
            break;
        case FieldKind::INT32:
        case FieldKind::INT64:
        case FieldKind::BOOL: {
            if (!isNumberDue(row, slot)) break;
            if (row.kind == FieldKind::INT64) {
                message.putInt64(row.wireField, slot.number);
            } else {
                message.putInt32(row.wireField, static_cast<int32_t>(slot.number));
            }
            break;
        }
        case FieldKind::KEY_VALUES:
        case FieldKind::HEADERS:
        case FieldKind::KEY_VALUE: {
            // A whole map handed over takes the place of the list.
            const HeaderMap* map =
                row.otherForm >= 0 && slots_[row.otherForm].map ? slots_[row.otherForm].map.get() : slot.map.get();
            if (map != nullptr) writeEntries(*map, row.wireField, row.kind == FieldKind::KEY_VALUE, message);
            break;
        }
        case FieldKind::BYTES:
            message.putBytes(row.wireField, slot.bytes);
            break;
        case FieldKind::STRING_LIST:
            // Last first, so that the wire reads the list in its order.
            if (slot.list) {
                for (auto entry = slot.list->rbegin(); entry != slot.list->rend(); ++entry) {
                    message.putHashableString(row.wireField, *entry);
                }
            }
            break;
        case FieldKind::HOSTNAME:
            if constexpr (std::is_base_of<HostnameResolvableAttachment, Base>::value) {
                message.putHashableString(row.wireField, this->getHostnameValue());
            }
            break;
        // HEADER_MAP rows end here: their map is written by the partner list row above, under that
        // row's wire field.
        default:
            break;
    }
}

// True tells fillProtostream to drop the row from changedRows_; false keeps its bit, so the row is
// looked at again after the next message.
template <class Base>
bool TableAttachment<Base>::reset(int index, bool finished) {
    const AttachmentFieldRow& row = kind_.row(index);
    if ((row.flags & FIELD_KEEP) != 0) return false;
    if ((row.flags & FIELD_FINAL) != 0 && !finished) return false;
    Slot& slot = slots_[index];
    switch (row.kind) {
        case FieldKind::STRING:
            slot.text = util::HashableString();
            slot.set = false;
            break;
        case FieldKind::INT32:
        case FieldKind::INT64:
        case FieldKind::BOOL:
            slot.number = row.unset;
            slot.set = false;
            break;
        case FieldKind::KEY_VALUES:
        case FieldKind::HEADERS:
        case FieldKind::KEY_VALUE:
            // The map is emptied but kept, ready for the next entries.
            if (slot.map) slot.map->clear();
            // With FIELD_STARTED_STAYS the slot still counts as set, and checkForm goes on
            // refusing a whole map after the list was sent.
            if ((row.flags & FIELD_STARTED_STAYS) == 0) slot.set = false;
            break;
        case FieldKind::HEADER_MAP:
            // The map itself must go, not just its entries: checkForm tests the pointer, and one
            // left behind would block both forms.
            slot.map.reset();
            slot.set = false;
            break;
        case FieldKind::STRING_LIST:
            if (slot.list) slot.list->clear();
            slot.set = false;
            break;
        case FieldKind::BYTES:
            slot.bytes.clear();
            slot.set = false;
            break;
        case FieldKind::HOSTNAME:
            if constexpr (std::is_base_of<HostnameResolvableAttachment, Base>::value) this->clearHostname();
            break;
        // Reported as reset although nothing is cleared here; a port, for one, stays in the base.
        case FieldKind::PORT:
        case FieldKind::ANNOUNCEMENT:
        case FieldKind::DURATION:
        case FieldKind::SAMPLE:
        case FieldKind::DOUBLE:
        case FieldKind::FLOAT:
            break;
    }
    return true;
}

// Kinds with steps of their own override this; a step that is not handled writes nothing.
template <class Base>
void TableAttachment<Base>::writeCustomStep(int16_t, AttachmentMessageEncoder&, NodeMessageEncoder&) {}

// Writes in one pass and resets in a second, because writing one row can read another: a list row
// looks at the map of its partner, which must still be there.
template <class Base>
void TableAttachment<Base>::fillProtostream(NodeMessageEncoder& encoder) {
    const AttachmentKindTable& table = kind_.table();
    // A kind whose fields are not in the table yet writes nothing; nor does a
    // kind that waits for the end of its node before it has ended.
    if (table.writeOrder.count == 0 || (table.requiresFinishedNode && !encoder.finished)) return;
    // From here on checkLate and markFieldSet refuse fields whose flag has not been set.
    sent_ = true;
    AttachmentMessageEncoder message(*encoder.nodeMessage, table.nodeMessageField);
    for (int i = 0; i < table.writeOrder.count; ++i) {
        // A step from zero up is a row index; a negative one stands for the endpoint or for code
        // of the derived class.
        const int16_t step = table.writeOrder[i];
        if (step >= 0) {
            // Plain strings, numbers and the host name are written right here.
            const AttachmentFieldRow& row = kind_.row(step);
            const Slot& slot = slots_[step];
            switch (kind_.writePath(step)) {
                case AttachmentKind::Path::SKIP:
                    break;
                case AttachmentKind::Path::STRING:
                    message.putHashableString(row.wireField, slot.text);
                    break;
                case AttachmentKind::Path::INT32:
                    if (isNumberDue(row, slot)) message.putInt32(row.wireField, static_cast<int32_t>(slot.number));
                    break;
                case AttachmentKind::Path::INT64:
                    if (isNumberDue(row, slot)) message.putInt64(row.wireField, slot.number);
                    break;
                case AttachmentKind::Path::HOSTNAME:
                    if constexpr (std::is_base_of<HostnameResolvableAttachment, Base>::value) {
                        message.putHashableString(row.wireField, this->getHostnameValue());
                    }
                    break;
                // These paths go through writeRow, which tests the row's flags before it writes.
                case AttachmentKind::Path::PORT:
                case AttachmentKind::Path::GENERAL:
                    writeRow(step, message, encoder);
                    break;
            }
        } else if (step == STEP_IP_CONTAINER) {
            if constexpr (std::is_base_of<HostnameResolvableAttachment, Base>::value) {
                if (this->shouldWriteEndpoint(encoder)) this->writeEndpoint(message, table.ipContainerField);
            }
        } else {
            writeCustomStep(step, message, encoder);
        }
    }
    message.finish();
    // Without row tracking there is no set of changed rows to go by, so reset is called for each
    // row of the table.
    if (!kind_.tracksRows()) {
        for (int i = 0; i < table.rows.count; ++i) reset(i, encoder.finished);
        return;
    }
    // One bit per row, so the loop visits the rows that were touched and those that have to be
    // reset each time, and skips the rest.
    uint64_t rows = changedRows_ | kind_.alwaysResetRows();
    while (rows != 0) {
        // Takes the lowest set bit, which the next line clears: 20 (binary 10100) gives index 2
        // and leaves 16, then index 4 and leaves 0. __builtin_ctzll is undefined for 0, which the
        // loop condition rules out.
        const int index = __builtin_ctzll(rows);
        rows &= rows - 1;
        // A plain string and the host name go back to empty right here.
        const AttachmentKind::Path path = kind_.setPath(index);
        // The shortcuts below go past reset, so the two flags that reset would honour are tested
        // here.
        const bool plain = (kind_.row(index).flags & (FIELD_KEEP | FIELD_FINAL)) == 0;
        if (plain && path == AttachmentKind::Path::STRING) {
            Slot& slot = slots_[index];
            if (!slot.text.isEmpty()) slot.text = util::HashableString();
            slot.set = false;
            changedRows_ &= ~(uint64_t(1) << index);
        } else if (plain && path == AttachmentKind::Path::HOSTNAME) {
            if constexpr (std::is_base_of<HostnameResolvableAttachment, Base>::value) this->clearHostname();
            changedRows_ &= ~(uint64_t(1) << index);
        } else if (reset(index, encoder.finished)) {
            changedRows_ &= ~(uint64_t(1) << index);
        }
    }
}

// False says that the kind has neither log items nor a tail; out is untouched then.
template <class Base>
bool TableAttachment<Base>::toString(Correlation& correlation, std::ostream& out) const {
    const AttachmentKindTable& table = kind_.table();
    if (table.log.count == 0 && table.logTail == nullptr) return false;
    for (int i = 0; i < table.log.count; ++i) {
        const AttachmentLogItem& item = table.log[i];
        const Slot& slot = slots_[item.row];
        // reset clears the set mark, so such an item drops out of the log once its row has been
        // reset after a write.
        if (item.onlyWhenSet && !slot.set) continue;
        out << item.label;
        switch (kind_.row(item.row).kind) {
            case FieldKind::STRING:
                out << correlation.appendStringValue(slot.text);
                break;
            case FieldKind::HOSTNAME:
                if constexpr (std::is_base_of<HostnameResolvableAttachment, Base>::value) {
                    out << correlation.appendStringValue(this->getHostnameValue());
                }
                break;
            case FieldKind::PORT:
                if constexpr (std::is_base_of<HostnameResolvableAttachment, Base>::value) out << this->getPortNo();
                break;
            default:
                out << slot.number;
                break;
        }
    }
    if (table.logTail != nullptr) out << table.logTail;
    return true;
}

// Gives a row as one 64-bit number for the sampling key and the aggregation hash. A port is
// widened with its sign, so -1 becomes a word with all bits set.
template <class Base>
uint64_t TableAttachment<Base>::wordOf(int index) const {
    const AttachmentFieldRow& row = kind_.row(index);
    switch (row.kind) {
        case FieldKind::STRING:
            return stringHash(slots_[index].text);
        case FieldKind::HOSTNAME:
        case FieldKind::PORT:
            if constexpr (std::is_base_of<HostnameResolvableAttachment, Base>::value) {
                if (row.kind == FieldKind::HOSTNAME) return stringHash(this->getHostnameValue());
                return static_cast<uint64_t>(static_cast<int64_t>(this->getPortNo()));
            }
            return 0;
        default:
            return static_cast<uint64_t>(slots_[index].number);
    }
}

template <class Base>
std::string TableAttachment<Base>::plainValueOf(Correlation& correlation, int index) const {
    if (kind_.row(index).kind == FieldKind::STRING) {
        // Filled by the call as a second result, which is not needed here.
        uint16_t ccsid;
        return correlation.resolveStringValue(slots_[index].text, ccsid);
    }
    return std::to_string(slots_[index].number);
}

// An unknown id or a refused field gives false, with nothing written to out.
template <class Base>
bool TableAttachment<Base>::dumpRow(Correlation& correlation, ATTACHMENT_FIELD_ID id, std::ostream& out) const {
    const int index = kind_.rowOf(id);
    if (index < 0 || (kind_.row(index).flags & FIELD_REFUSED) != 0) return false;
    out << kind_.row(index).name << ": '" << plainValueOf(correlation, index) << '\'';
    return true;
}

// Lists the rows in table order, whether set or not: a text abc and a number 5 give " Log(abc,5)".
template <class Base>
void TableAttachment<Base>::writePlainLog(Correlation& correlation, std::ostream& out) const {
    out << " Log(";
    for (int i = 0; i < kind_.table().rows.count; ++i) out << (i == 0 ? "" : ",") << plainValueOf(correlation, i);
    out << ')';
}

// A kind without a rule gets the key 0.
template <class Base>
uint64_t TableAttachment<Base>::getSamplingKey(Correlation& correlation) {
    const AttachmentKindTable& table = kind_.table();
    switch (table.samplingKey) {
        case SamplingKeyRule::URL:
            return correlation.getUrlSamplingKey(slots_[table.samplingRows[0]].text,
                                                 slots_[table.samplingRows[1]].text);
        case SamplingKeyRule::STRING_HASH:
            return stringHash(slots_[table.samplingRows[0]].text);
        case SamplingKeyRule::WORDS: {
            constexpr size_t most = SamplingRows::MOST;
            uint64_t words[most];
            size_t count = 0;
            // The bound is tested before the array is read, and a negative row index ends the list
            // early.
            while (count < most && table.samplingRows[count] >= 0) {
                words[count] = wordOf(table.samplingRows[count]);
                ++count;
            }
            // Hashes just the words that were filled: two rows give 16 bytes. The key depends on
            // the order of samplingRows and on the seed, so changing either changes the keys of
            // the kinds concerned.
            return util::hashBytes(words, count * sizeof(words[0]), SAMPLING_KEY_SEED);
        }
        case SamplingKeyRule::NONE:
            break;
    }
    return 0;
}

// The words are added up, so the order of the rows does not matter, and overflow wraps: words 5
// and 80 give 85.
template <class Base>
uint64_t TableAttachment<Base>::getAggregationHash(Correlation& correlation) {
    const AttachmentKindTable& table = kind_.table();
    if (table.samplingKey == SamplingKeyRule::STRING_HASH) return stringHash(slots_[table.samplingRows[0]].text);
    uint64_t sum = 0;
    // Tells a sum that happens to be 0 from a kind with no FIELD_AGGREGATED row, which falls back
    // to the hash of its base.
    bool aggregated = false;
    for (int i = 0; i < table.rows.count; ++i) {
        if ((kind_.row(i).flags & FIELD_AGGREGATED) == 0) continue;
        sum += wordOf(i);
        aggregated = true;
    }
    return aggregated ? sum : Base::getAggregationHash(correlation);
}

// The member bodies are visible in this source alone, so each base in use needs its instantiation
// here; a further base would fail to link without one.
template class TableAttachment<Attachment>;
template class TableAttachment<HostnameResolvableAttachment>;

}  // namespace correlation
