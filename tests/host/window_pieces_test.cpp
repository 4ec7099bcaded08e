// Pure pieces of the window's behaviour: dialog options and filters, the saved window state's
// text, and the desktop association files.

#include "app/dialogs.h"
#include "app/window_state.h"
#include "platform/file_association.h"

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::app;
using namespace vantrel::app::dialogs;

namespace {

// Checks functions that turn text or plain values into other values, so no window or dialog is
// opened. Dialog options go from JSON through readDialogOptions(), which gives a record or an
// error message; the record's filters and companion names then feed convertFilters() and
// companionPaths(). Window state is written as text and parsed back, and the association functions
// build desktop file text from a program path or from existing defaults.
TEST(DialogOptions, ReadsTheRecordAndConvertsFilters)
{
    // The null path counts as absent and the unknown key is ignored; neither makes the read fail.
    const auto options = readDialogOptions(Json::parse(R"({"title":"T","defaultPath":null,
        "filters":[{"name":"Images","extensions":[".png","*","..jpg","*.gif",""]},
                   {"name":"All Files","extensions":["*"]}],
        "properties":["openDirectory","createDirectory"],"unknown":1})"),
                                           true);
    ASSERT_TRUE(options.ok()) << options.error();
    EXPECT_EQ(options->title.value_or(""), "T");
    EXPECT_FALSE(options->defaultPath.has_value());
    const auto filters = convertFilters(options->filters);
    ASSERT_EQ(filters.size(), 1u) << "a filter left with no extension is dropped";
    // Leading dots go, so ".png" and "..jpg" become "png" and "jpg". A bare "*" is dropped, while
    // "*.gif" and the empty string pass unchanged. "All Files" held only "*", so the whole filter
    // disappears.
    EXPECT_EQ(filters[0].extensions, (std::vector<std::string>{"png", "jpg", "*.gif", ""}));

    const std::pair<const char*, const char*> bad[] = {
        {R"({"filters":[{"name":"JSON"}]})", "missing field `extensions`"},
        {R"({"filters":[{"extensions":["a"]}]})", "missing field `name`"},
        {R"({"filters":"json"})", "invalid type: string \"json\", expected a sequence"},
        {R"({"title":5})", "invalid type: integer `5`, expected a string"},
        {R"({"properties":[1]})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& [json, message] : bad) {
        const auto read = readDialogOptions(Json::parse(json), true);
        ASSERT_FALSE(read.ok()) << json;
        EXPECT_EQ(read.error(), message);
    }
}

TEST(DialogOptions, CompanionFilesAreGrantedBesideTheChosenFileByPlainNameOnly)
{
    const auto options = readDialogOptions(
        Json::parse(R"({"companionFiles":["VANTREL_R.asy","../x.asy",".bashrc","a/b.asy","",
                                          "ok name+1.asy"]})"),
        false);
    ASSERT_TRUE(options.ok()) << options.error();
    // Two of the six names survive. Those with a slash, with a leading dot or with no text are
    // skipped silently, not reported as errors.
    EXPECT_EQ(companionPaths("/home/u/amp.asc", options->companionFiles),
              (std::vector<std::string>{"/home/u/VANTREL_R.asy", "/home/u/ok name+1.asy"}));
    EXPECT_TRUE(companionPaths("amp.asc", {"a.asy"}).empty()) << "no folder, no companions";
    std::vector<std::string> many(200, "s.asy");
    EXPECT_EQ(companionPaths("/t/a.asc", many).size(), kMaxCompanions);
    const auto bad = readDialogOptions(Json::parse(R"({"companionFiles":[1]})"), false);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a string");
}

TEST(WindowStateFile, IsWrittenInTheFixedFormatAndReadBack)
{
    const window_state::WindowState state{{120, -8.5, 1400, 900}, true, false};
    const std::string text = window_state::serialize(state);
    // The comparison is exact: whole numbers carry ".0", the indent is two spaces and no newline
    // ends the text.
    EXPECT_EQ(text, "{\n  \"bounds\": {\n    \"x\": 120.0,\n    \"y\": -8.5,\n    \"width\": 1400.0,\n"
                    "    \"height\": 900.0\n  },\n  \"maximized\": true,\n  \"fullscreen\": false\n}");
    const auto parsed = window_state::parse(text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->bounds.y, -8.5);
    EXPECT_TRUE(parsed->maximized);
}

TEST(FileAssociation, QuotesTheProgramAndKeepsOtherDefaults)
{
    EXPECT_EQ(platform::desktopExecArgument("/opt/Vantrel App/bin/vantrel"),
              "\"/opt/Vantrel App/bin/vantrel\"");
    // Two layers of escaping apply, one for the quoted argument and one for the desktop file's
    // string value. A backslash therefore becomes four, a dollar sign or quote gets two in front,
    // and a percent sign is doubled so that it is not read as a field code.
    EXPECT_EQ(platform::desktopExecArgument("/a\\b/$c/\"d\"/50%"),
              "\"/a\\\\\\\\b/\\\\$c/\\\\\"d\\\\\"/50%%\"");

    // The page type already has a handler here: its line is replaced in place, and the other lines
    // and sections stay as they were.
    const std::string theirs = "[Default Applications]\ntext/plain=editor.desktop;\n"
                               "application/vnd.vantrel.page=old.desktop;\n\n[Added Associations]\n"
                               "image/png=viewer.desktop;\n";
    EXPECT_EQ(platform::withDefaultHandler(theirs, "com.vantrel.app.desktop"),
              "[Default Applications]\ntext/plain=editor.desktop;\n"
              "application/vnd.vantrel.page=com.vantrel.app.desktop;\n\n[Added Associations]\n"
              "image/png=viewer.desktop;\n");
    EXPECT_EQ(platform::withDefaultHandler("", "x.desktop"),
              "[Default Applications]\napplication/vnd.vantrel.page=x.desktop;\n");
    // With no defaults section present, one is appended after a blank line and the existing
    // section is kept.
    EXPECT_EQ(platform::withDefaultHandler("[Added Associations]\na=b;\n", "x.desktop"),
              "[Added Associations]\na=b;\n\n[Default Applications]\n"
              "application/vnd.vantrel.page=x.desktop;\n");
}

} // namespace
