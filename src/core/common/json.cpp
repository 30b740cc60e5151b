#include "json.h"

#include <nlohmann/json.hpp>

namespace ostrel::json {

namespace {

[[noreturn]] void typeError(std::string_view key, const char* expected) {
    throw JsonError("\"" + std::string(key) + "\" must be " + expected);
}

const Json& requireMember(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) throw JsonError("missing required key \"" + std::string(key) + "\"");
    return *v;
}

QString toQString(const Json& v) {
    const auto& s = v.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

Json parse(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& e) {
        throw JsonError(e.what());
    }
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

const Json& requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) throw JsonError(std::string(what) + " must be a JSON object");
    return value;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

QString requiredString(const Json& object, std::string_view key) {
    const Json& v = requireMember(object, key);
    if (!v.is_string()) typeError(key, "a string");
    return toQString(v);
}

std::optional<QString> optionalString(const Json& object, std::string_view key) {
    const Json* v = member(object, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) typeError(key, "a string or null");
    return toQString(*v);
}

int64_t requiredInt(const Json& object, std::string_view key) {
    const Json& v = requireMember(object, key);
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) typeError(key, "an integer");
    if (v.is_number_integer()) return v.get<int64_t>();
    typeError(key, "an integer");
}

std::optional<int64_t> optionalInt(const Json& object, std::string_view key) {
    if (!member(object, key)) return std::nullopt;
    return requiredInt(object, key);
}

uint64_t requiredUnsigned(const Json& object, std::string_view key) {
    const Json& v = requireMember(object, key);
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    typeError(key, "an unsigned integer");
}

double requiredNumber(const Json& object, std::string_view key) {
    const Json& v = requireMember(object, key);
    if (!v.is_number()) typeError(key, "a number");
    return v.get<double>();
}

std::optional<double> optionalNumber(const Json& object, std::string_view key) {
    if (!member(object, key)) return std::nullopt;
    return requiredNumber(object, key);
}

bool requiredBool(const Json& object, std::string_view key) {
    const Json& v = requireMember(object, key);
    if (!v.is_boolean()) typeError(key, "a boolean");
    return v.get<bool>();
}

std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    if (!member(object, key)) return std::nullopt;
    return requiredBool(object, key);
}

Json fromString(const QString& text) { return Json(text.toStdString()); }

Json nullableString(const std::optional<QString>& text) {
    return text ? fromString(*text) : Json(nullptr);
}

}  // namespace ostrel::json
