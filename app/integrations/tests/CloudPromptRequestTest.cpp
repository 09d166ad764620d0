// A question of the cloud CLI decoded from the bridge's payload.
#include <gtest/gtest.h>

#include "app/integrations/CloudPromptRequest.h"

namespace {

using namespace plix;
using Json = platform::json::Value;

// Starts from a select prompt that is accepted as it stands and lays the given fields over it, a
// field of the same name replacing the base's, so a test states just what it varies before the
// result goes to CloudPromptRequest::fromPayload. A null given here stays in the payload as a
// null; a key that is really absent has to be erased afterwards.
Json payload(Json fields) {
    Json base{{"session", "S"}, {"type", "prompt.request"}, {"requestId", "r1"}, {"promptType", "select"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) base[it.key()] = it.value();
    return base;
}

TEST(CloudPromptRequest, OnlyANonEmptyTextIdAndAKnownKindMakeARequest) {
    struct Case {
        const char* name;
        Json fields;
        std::optional<CloudPromptKind> kind;
    };
    // An empty kind means that the whole payload must be refused. The kind is matched with its
    // case, so "Select" fails where "select" passes, and an id of 7 is refused rather than turned
    // into text.
    const std::vector<Case> cases{
        {"select", {}, CloudPromptKind::select},
        {"every kind by its wire name", {{"promptType", "multiselect"}}, CloudPromptKind::multiselect},
        {"pause", {{"promptType", "pause"}}, CloudPromptKind::pause},
        {"a capital S", {{"promptType", "Select"}}, std::nullopt},
        {"an unknown kind", {{"promptType", "date"}}, std::nullopt},
        {"a kind that is no text", {{"promptType", 3}}, std::nullopt},
        {"no id", {{"requestId", nullptr}}, std::nullopt},
        {"an empty id", {{"requestId", ""}}, std::nullopt},
        {"a number for an id", {{"requestId", 7}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto request = CloudPromptRequest::fromPayload(payload(c.fields));
        EXPECT_EQ(request.has_value(), c.kind.has_value()) << c.name;
        // A failed EXPECT lets the loop go on, so both sides are checked before they are
        // dereferenced.
        if (request && c.kind) {
            EXPECT_EQ(request->kind, *c.kind) << c.name;
        }
    }
    // The table can only set promptType to something unusable; erasing the key covers a payload
    // that never had it.
    Json missing = payload({});
    missing.erase("promptType");
    EXPECT_EQ(CloudPromptRequest::fromPayload(missing), std::nullopt);
    EXPECT_EQ(CloudPromptRequest::fromPayload(Json::array()), std::nullopt);
    // Goes from wire name to kind and back, so the two mappings must agree on each of these names.
    for (const char* name :
         {"text", "textarea", "password", "number", "confirm", "select", "multiselect", "suggest", "pause"})
        EXPECT_EQ(rawValue(*cloudPromptKind(name)), name);
}

TEST(CloudPromptRequest, TextsAreCleanedOfEscapesAndOnlyTextsCount) {
    const QString esc = "\x1b";
    // The label has a colour sequence before "Ship " and a reset before "now", which leaves "Ship
    // now". The hint holds a reset and a window title sequence ended by the bell character; its
    // "0;t" must vanish along with the escape.
    const auto request =
        CloudPromptRequest::fromPayload(payload({{"label", (esc + "[1;32mShip " + esc + "[0mnow").toStdString()},
                                                 {"hint", (esc + "[0m" + esc + "]0;t\x07").toStdString()},
                                                 {"placeholder", ""},
                                                 {"error", 12},
                                                 {"yes", true},
                                                 {"no", "Not " + (esc + "[4mnow" + esc + "[24m").toStdString()}}));
    // Stops the test here when there is no request, since the checks below dereference it.
    ASSERT_TRUE(request);
    EXPECT_EQ(request->label, "Ship now");
    EXPECT_EQ(request->hint, "") << "only escapes: an empty hint, not an absent one";
    EXPECT_EQ(request->placeholder, "");
    EXPECT_EQ(request->error, std::nullopt);
    EXPECT_EQ(request->yes, std::nullopt) << "a Boolean is no text";
    EXPECT_EQ(request->no, "Not now");
}

TEST(CloudPromptRequest, DefaultsAreKeptAsSentAndNullIsNone) {
    // Pairs the default sent with the one expected. False and 0 must survive, so presence can't be
    // decided by truthiness, and the escape in the text stays, unlike in a label.
    const std::vector<std::pair<Json, std::optional<Json>>> cases{{nullptr, std::nullopt},
                                                                  {false, Json(false)},
                                                                  {0, Json(0)},
                                                                  {"\x1b[1mraw", Json("\x1b[1mraw")},
                                                                  {Json{1, "b"}, Json{1, "b"}}};
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(CloudPromptRequest::fromPayload(payload({{"default", given}}))->defaultValue, expected)
            << given.dump();
    // Without the key the outcome is the same as with an explicit null.
    Json none = payload({});
    EXPECT_EQ(CloudPromptRequest::fromPayload(none)->defaultValue, std::nullopt);
}

TEST(CloudPromptRequest, OptionsComeFromAnArrayOfObjectsWithValues) {
    using Options = QList<CloudPromptOption>;
    // An object whose value is null or missing is dropped alone, so of the first three entries
    // only "acme" remains. An element that is no object empties the list instead, even when a good
    // one precedes it. Where no text label is given, the value supplies it: 2.5 becomes "2.5" and
    // true becomes "1".
    const std::vector<std::tuple<const char*, Json, Options>> cases{
        {"a text value and label, a null value, a label only",
         Json::array(
             {{{"value", "acme"}, {"label", "Acme"}}, {{"value", nullptr}, {"label", "None"}}, {{"label", "Only"}}}),
         Options{{Json("acme"), "Acme"}}},
        {"a number without a label is labelled with its text",
         Json::array({{{"value", 3}}, {{"value", 2.5}}, {{"value", true}}}),
         Options{{Json(3), "3"}, {Json(2.5), "2.5"}, {Json(true), "1"}}},
        {"labels are cleaned, values not", Json::array({{{"value", "\x1b[1mv"}, {"label", "\x1b[1mLabel\x1b[0m"}}}),
         Options{{Json("\x1b[1mv"), "Label"}}},
        {"a label that is no text gives the value's", Json::array({{{"value", "v"}, {"label", 5}}}),
         Options{{Json("v"), "v"}}},
        {"plain texts", Json::array({"a", "b"}), Options{}},
        {"one element that is no object voids the list", Json::array({{{"value", "a"}}, "b"}), Options{}},
        {"not an array", Json{{"value", "a"}}, Options{}},
    };
    // The request is dereferenced in each case because unusable options leave an empty list and
    // don't refuse the prompt.
    for (const auto& [name, options, expected] : cases)
        EXPECT_EQ(CloudPromptRequest::fromPayload(payload({{"options", options}}))->options, expected) << name;
}

}  // namespace
