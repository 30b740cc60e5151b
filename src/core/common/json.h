#pragma once

// Strict reading and compact writing of JSON documents. Only the forward
// declarations are pulled in here; translation units that build or inspect
// documents include <nlohmann/json.hpp> themselves.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <QString>

namespace ostrel::json {

using Json = nlohmann::ordered_json;

// A document that breaks a typing rule; the message names the key or value.
class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses text (UTF-8). Throws JsonError on malformed input, including invalid UTF-8.
Json parse(std::string_view text);

// Compact form: no whitespace, key order kept, non-ASCII written as such.
std::string dump(const Json& value);

// The value must be an object; `what` names it in the error.
const Json& requireObject(const Json& value, std::string_view what);

// Required: present and of the type. Optional: missing or null gives nothing,
// any other type is an error. Integers are JSON integers only: 12.0 is not one.
QString requiredString(const Json& object, std::string_view key);
std::optional<QString> optionalString(const Json& object, std::string_view key);
int64_t requiredInt(const Json& object, std::string_view key);
std::optional<int64_t> optionalInt(const Json& object, std::string_view key);
uint64_t requiredUnsigned(const Json& object, std::string_view key);
double requiredNumber(const Json& object, std::string_view key);
std::optional<double> optionalNumber(const Json& object, std::string_view key);
bool requiredBool(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);

// The value under key, or nullptr when the key is missing or null.
const Json* member(const Json& object, std::string_view key);

// Conversions for writing.
Json fromString(const QString& text);
Json nullableString(const std::optional<QString>& text);

}  // namespace ostrel::json
