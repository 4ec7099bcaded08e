/*
 * Pins down which bundle texts are accepted for opening: an object whose own vantrelExport is the
 * boolean true and which has a pageJson key, even a null one. A table of short texts comes first,
 * then extreme nesting and size. The last test asks the same through the host's command registry.
 * There a bad bundle is still a successful call carrying the parse reply; only a missing argument
 * rejects the call.
 */
#include "app/commands.h"
#include "app/host.h"
#include "pages/area.h"
#include "pages/player_open.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

using vantrel::Json;
using vantrel::pages::checkEnvelope;
using vantrel::pages::playerOpenReply;

namespace {

// Replies are compared as whole values, so an added or missing key fails as well as a changed
// text.
const Json kParse =
    Json::parse(R"({"ok":false,"error":"Not a valid .vantrelx file.","code":"parse"})");
const Json kImport = Json::parse(R"({"ok":true,"mode":"import"})");

struct EnvelopeCase
{
    const char* text;
    bool valid;
};

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase>
{
};

TEST_P(EnvelopeTest, AnswersTheImportOrTheParseReply)
{
    const auto& c = GetParam();
    EXPECT_EQ(playerOpenReply(c.text), c.valid ? kImport : kParse) << c.text;
}

// The string "true" and the number 1 do not count as true. A missing pageJson fails where a null
// one passes. The number 1e999 is too large for a double and makes the whole text a parse error.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"{}", false},
        EnvelopeCase{R"({"vantrelExport":"true","pageJson":{}})", false},
        EnvelopeCase{R"({"vantrelExport":1,"pageJson":{}})", false},
        EnvelopeCase{R"({"vantrelExport":true})", false},
        EnvelopeCase{R"({"vantrelExport":true,"pageJson":null})", true},
        EnvelopeCase{R"({"pageJson":{"items":[]},"vantrelExport":true,"x":[1,{"a":2}]})", true},
        // Keys of nested objects do not count, only the bundle's own.
        EnvelopeCase{R"({"a":{"vantrelExport":true,"pageJson":1}})", false},
        EnvelopeCase{R"({"vantrelExport":true,"a":{"pageJson":1}})", false},
        // The last of repeated keys wins.
        EnvelopeCase{R"({"vantrelExport":true,"vantrelExport":false,"pageJson":1})", false},
        EnvelopeCase{R"({"vantrelExport":false,"vantrelExport":true,"pageJson":1})", true},
        EnvelopeCase{R"([{"vantrelExport":true,"pageJson":1}])", false},
        EnvelopeCase{R"("text")", false}, EnvelopeCase{"", false},
        EnvelopeCase{R"({"vantrelExport":true,"pageJson":{})", false},
        EnvelopeCase{R"({"vantrelExport":true,"pageJson":1} trailing)", false},
        EnvelopeCase{R"({"vantrelExport":true,"pageJson":1e999})", false}));

TEST(Envelope, DeepNestingIsReadWithoutRecursion)
{
    // Deep enough that a parser calling itself for each bracket would risk running out of stack,
    // even on the unclosed text that ends in a refusal.
    const std::size_t depth = 100000;
    std::string nested = R"({"vantrelExport":true,"pageJson":)";
    nested.append(depth, '[');
    nested.append(depth, ']');
    nested += "}";
    EXPECT_EQ(playerOpenReply(nested), kImport);
    std::string unclosed(depth, '[');
    EXPECT_EQ(playerOpenReply(unclosed), kParse);
}

TEST(Envelope, TextOverTheLimitIsRefusedUnread)
{
    std::string text = R"({"vantrelExport":true,"pageJson":1,"pad":")";
    text.resize(vantrel::pages::kMaxBundleBytes + 1, 'x');
    EXPECT_FALSE(checkEnvelope(text).valid);
}

TEST(PlayerOpenCommand, AnswersThroughTheRegistryAndRejectsAMissingText)
{
    vantrel::app::Host host;
    ASSERT_TRUE(vantrel::pages::registerArea(host).ok());
    const auto* command = host.commands.find("player_open");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->thread, vantrel::app::Thread::Tasks);
    // Calls the handler directly on this thread; the Tasks thread is only checked above as a
    // property. The reply writes to a local by reference, so it must come before the handler
    // returns.
    auto run = [&](const Json& args) {
        std::string answer;
        auto reply = std::make_shared<vantrel::app::Reply>(
            [&](bool ok, std::string text) { answer = (ok ? "ok " : "rejected ") + text; });
        command->handler({"player_open", args, QStringLiteral("main"), reply});
        return answer;
    };
    EXPECT_EQ(run(Json{{"bundleJson", "{}"}}), "ok " + kParse.dump());
    EXPECT_EQ(run(Json{{"bundleJson", R"({"vantrelExport":true,"pageJson":null})"}}),
              "ok " + kImport.dump());
    // rfind with position 0 tests for a prefix, which leaves the rest of the message free to
    // change.
    EXPECT_EQ(run(Json::object()).rfind("rejected invalid args `bundleJson`", 0), 0u);
}

} // namespace
