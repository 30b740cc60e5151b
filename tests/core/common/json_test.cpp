/*
 * Checks the JSON helpers: parsing, typed access to the keys of an object, and writing back to
 * text. A value is judged by its JSON type rather than by what it could be converted to, and a bad
 * document or a wrong type ends in a JsonError.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/common/json.h"

namespace json = ostrel::json;

namespace {

// 12.0 is a float to the parser and so no integer, although its value is whole. The optional form
// returns nullopt for null and for a missing key, but a value of the wrong type still throws.
TEST(Json, IntegersAreStrict) {
    const auto doc = json::parse(R"({"a":12,"b":12.0,"c":"12","d":null,"e":-3})");
    EXPECT_EQ(json::requiredInt(doc, "a"), 12);
    EXPECT_EQ(json::requiredInt(doc, "e"), -3);
    EXPECT_THROW(json::requiredInt(doc, "b"), json::JsonError);
    EXPECT_THROW(json::requiredInt(doc, "c"), json::JsonError);
    EXPECT_THROW(json::requiredInt(doc, "d"), json::JsonError);
    EXPECT_THROW(json::requiredInt(doc, "missing"), json::JsonError);
    EXPECT_EQ(json::optionalInt(doc, "d"), std::nullopt);
    EXPECT_EQ(json::optionalInt(doc, "missing"), std::nullopt);
    EXPECT_THROW(json::optionalInt(doc, "b"), json::JsonError);
    EXPECT_DOUBLE_EQ(json::requiredNumber(doc, "b"), 12.0);
    EXPECT_DOUBLE_EQ(json::requiredNumber(doc, "a"), 12.0);
}

TEST(Json, HugeUnsignedIsNotAnInteger) {
    // The number is 2^64 - 1, which a plain cast to a signed 64-bit integer would turn into -1.
    const auto doc = json::parse(R"({"n":18446744073709551615})");
    EXPECT_THROW(json::requiredInt(doc, "n"), json::JsonError);
}

// File identities are unsigned: a float out of range once reached an unchecked cast.
TEST(Json, UnsignedTakesOnlyNonNegativeIntegers) {
    // 2e050 is valid JSON and is read as a float far beyond 64 bits. 4.0 would fit, but is refused
    // for being a float.
    const auto doc = json::parse(R"({"max":18446744073709551615,"zero":0,"neg":-1,"huge":2e050,"f":4.0})");
    EXPECT_EQ(json::requiredUnsigned(doc, "max"), UINT64_MAX);
    EXPECT_EQ(json::requiredUnsigned(doc, "zero"), 0u);
    for (const char* key : {"neg", "huge", "f", "missing"})
        EXPECT_THROW(json::requiredUnsigned(doc, key), json::JsonError) << key;
}

TEST(Json, StringsAndErrorsNameTheKey) {
    const auto doc = json::parse(R"({"s":"текст","n":1,"z":null})");
    EXPECT_EQ(json::requiredString(doc, "s"), QStringLiteral("текст"));
    EXPECT_EQ(json::optionalString(doc, "z"), std::nullopt);
    // The message is examined, so the exception is caught by hand; FAIL covers the case where
    // nothing is thrown.
    try {
        json::requiredString(doc, "n");
        FAIL();
    } catch (const json::JsonError& e) {
        EXPECT_NE(std::string(e.what()).find("\"n\""), std::string::npos);
    }
    EXPECT_THROW(json::optionalString(doc, "n"), json::JsonError);
    EXPECT_THROW(json::requiredBool(doc, "s"), json::JsonError);
}

TEST(Json, MalformedInputIsAJsonError) {
    // The fourth text is well formed except for the byte 0xFF, which is never valid in UTF-8.
    for (const char* text : {"", "{", "[1,]", "{\"a\":\"\xff\"}", "nul"}) {
        EXPECT_THROW(json::parse(text), json::JsonError) << text;
    }
}

TEST(Json, DumpIsCompactOrderedAndKeepsNonAscii) {
    // Keys keep their insertion order: zeta stays ahead of alpha, where a sorted map would swap
    // them.
    json::Json o = json::Json::object();
    o["zeta"] = 1;
    o["alpha"] = json::fromString(QStringLiteral("Привіт"));
    o["mid"] = nullptr;
    EXPECT_EQ(json::dump(o), "{\"zeta\":1,\"alpha\":\"Привіт\",\"mid\":null}");
}

}  // namespace
