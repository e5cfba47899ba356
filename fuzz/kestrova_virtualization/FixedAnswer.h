// A metadata service for the fuzz targets that answers every request with
// status 200, one body and one content type.
#pragma once

#include <string>
#include <utility>

#include "virtualization/RestAPI.h"

class FixedAnswer : public virtualization::RestAPI {
public:
    FixedAnswer(std::string body, std::string contentType)
        : body_(std::move(body)), contentType_(std::move(contentType)) {}
    virtualization::RestResult execute(const std::string&, const std::string&) override {
        virtualization::RestResult result;
        result.statusCode = 200;
        result.body = body_;
        result.contentType = contentType_;
        return result;
    }

private:
    std::string body_;
    std::string contentType_;
};
