/*
 * Cuts a text at its ampersands into decoded and encoded pairs, searches them by decoded name and
 * joins the encoded forms again. get and find share findEntry and so agree on duplicates. Because
 * parsing keeps the encoded forms, toString repeats them without encoding anew.
 */
#include "uem/UrlParameters.h"

namespace uem {

UrlParameters UrlParameters::parse(const std::string& text) {
    UrlParameters list;
    size_t begin = 0;
    while (true) {
        const size_t ampersand = text.find('&', begin);
        const size_t end = ampersand == std::string::npos ? text.size() : ampersand;
        const size_t equals = text.find('=', begin);
        // The '=' found may belong to a later piece: in "a&b=1" it is at 3 while the first piece
        // ends at 1, so "a" becomes a name without a value. The first '=' splits, so "a=b=c" has
        // the value "b=c".
        if (equals != std::string::npos && equals < end) {
            if (equals > begin) {
                list.parameters_.push_back(UrlParameter::fromEncoded(text.substr(begin, equals - begin),
                                                                     text.substr(equals + 1, end - equals - 1)));
            }
        } else {
            list.parameters_.push_back(UrlParameter::fromEncoded(text.substr(begin, end - begin), std::string()));
        }
        // Checked after the piece is handled, so an empty text or a trailing '&' still yields an
        // entry with an empty name.
        if (ampersand == std::string::npos) break;
        begin = ampersand + 1;
    }
    return list;
}

const UrlParameter* UrlParameters::findEntry(const std::string& name) const {
    for (const UrlParameter& parameter : parameters_) {
        if (parameter.name == name) return &parameter;
    }
    return nullptr;
}

bool UrlParameters::get(const std::string& name, std::string& value) const {
    const UrlParameter* parameter = findEntry(name);
    if (parameter == nullptr) return false;
    value = parameter->value;
    return true;
}

std::optional<std::string> UrlParameters::find(const std::string& name) const {
    const UrlParameter* parameter = findEntry(name);
    if (parameter == nullptr) return std::nullopt;
    return parameter->value;
}

void UrlParameters::add(const std::string& name, const std::string& value) {
    parameters_.push_back(UrlParameter::fromPlain(name, value));
}

std::string UrlParameters::toString() const {
    std::string text;
    for (const UrlParameter& parameter : parameters_) {
        if (&parameter != &parameters_.front()) text += '&';
        text += parameter.encodedName;
        text += '=';
        text += parameter.encodedValue;
    }
    return text;
}

}  // namespace uem
