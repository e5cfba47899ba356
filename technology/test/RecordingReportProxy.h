// A report proxy whose visitors record every field they are given, as
// "kind/field=value" lines, and which keeps every message it is asked to
// send, for tests of what a request reports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uem/UemReportProxy.h"

namespace technologytest {

// Visitors hold a reference to the proxy and append to its one list, so the proxy must outlive
// them, and the lines of several visitors appear in call order.
class RecordingReportProxy : public uem::UemReportProxy {
public:
    struct Sent {
        std::int32_t serverId;
        std::int32_t contentType;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::string> fields;
    std::vector<Sent> sent;

    std::unique_ptr<correlation::AttachmentVisitor> createAttachmentVisitor(std::int32_t attachmentKind) override {
        return std::make_unique<Visitor>(*this, attachmentKind);
    }

    // Copies the bytes, so a recorded message stays as it was even if the caller reuses its
    // buffer.
    void send(std::int32_t serverId, std::int32_t contentType, const std::vector<std::uint8_t>& bytes) override {
        sent.push_back(Sent{serverId, contentType, bytes});
    }

private:
    class Visitor : public correlation::AttachmentVisitor {
    public:
        Visitor(RecordingReportProxy& proxy, std::int32_t kind) : proxy_(proxy), kind_(kind) {}
        AttachmentVisitor& setInt(std::int32_t field, std::int32_t value) override {
            return add(field, std::to_string(value));
        }
        AttachmentVisitor& setString(std::int32_t field, const std::string& value) override {
            // The quotes tell text from numbers: a string 5 is recorded as "5", an integer as
            // plain 5.
            return add(field, "\"" + value + "\"");
        }
        AttachmentVisitor& setTruncatedString(std::int32_t field, const std::string& value) override {
            // The value is recorded whole; the word cut only shows which setter was used.
            return add(field, "cut \"" + value + "\"");
        }
        bool isActive() const override { return true; }

    private:
        AttachmentVisitor& add(std::int32_t field, const std::string& value) {
            // Kind 2, field 7 and value 5 give 2/7=5. Returning the visitor lets calls be chained.
            proxy_.fields.push_back(std::to_string(kind_) + "/" + std::to_string(field) + "=" + value);
            return *this;
        }
        RecordingReportProxy& proxy_;
        std::int32_t kind_;
    };
};

}  // namespace technologytest
