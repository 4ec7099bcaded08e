// The request reader reads the usual request (a flat object of plain strings) on a path of its
// own; whatever it is given, it must answer exactly what the full JSON reader answers.

#include "core/json.h"
#include "files/sync_request.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

using namespace vantrel;
using namespace vantrel::files;

namespace {

// Turns a parse result into one line of text, so a single comparison covers the error text, the op
// and the twelve optional fields. An absent field gives " -" and an empty one " []", which keeps
// the two apart: op "x" with path "a" gives "op=x [a]" followed by eleven " -".
std::string describe(const Result<SyncRequest>& r)
{
    if (!r)
        return "error: " + r.error();
    std::string out = "op=" + r->op;
    for (const auto* field : {&r->path, &r->dir, &r->data, &r->encoding, &r->src, &r->dest, &r->old,
                              &r->newPath, &r->text, &r->html, &r->png, &r->vantrel})
        out += field->has_value() ? " [" + **field + "]" : " -";
    return out;
}

// Parses the body twice, through the entry point under test and through the reader that serves as
// the reference, and compares the two texts. No expected value is written down, so a new case
// needs only its input.
void expectSame(const std::string& body)
{
    EXPECT_EQ(describe(parseSyncRequest(body)), describe(parseSyncRequestDocument(body))) << body;
}

TEST(SyncRequest, ReadsTheUsualRequestAndEveryVariantAsTheJsonReaderDoes)
{
    const char* bodies[] = {
        R"({"op":"read_file","path":"/tmp/a b/page.json"})",
        " \t\r\n{ \"op\" : \"x\" , \"path\" : null , \"dir\":\"d\" } \n",
        R"({"path":"/p","op":"write_file","data":"text","encoding":"base64"})",
        R"({"op":"rename","old":"a","new":"b","extra":"ignored","more":null})",
        R"({"op":"x","src":"é ☃ 😀","dest":"\u00e9"})",
        R"({"op":"x","path":"a\"b"})",
        R"({"op":"x","path":"a\\b"})",
        R"({"op":"x","path":"a/b","path":"c"})",
        R"({"op":"x","extra":1,"extra":2})",
        R"({"op":null})",
        R"({"op":"x","path":1})",
        R"({"op":"x","path":true})",
        R"({"op":"x","extra":{"op":"y"}})",
        R"({"op":"x","extra":[1,2]})",
        R"({"op":"x","extra":-1.5e3})",
        R"({"path":"a"})",
        R"({})",
        R"([1])",
        R"("op")",
        R"(null)",
        "",
        " ",
        "{",
        R"({"op":"x")",
        R"({"op":"x",})",
        R"({"op":"x"} x)",
        R"({"op":"x"}{})",
        R"({"op":"x","path":nul})",
        R"({"op":"x","path":nullx})",
        R"({"op" "x"})",
        R"({op:"x"})",
        R"({"op":'x'})",
        "{\"op\":\"a\tb\"}",
        "{\"op\":\"a\x01\"}",
        "{\"op\":\"x\x7f\"}",
        "{\"op\":\"\xC3\"}",
        "{\"op\":\"\xED\xA0\x80\"}",
        "\xEF\xBB\xBF{\"op\":\"bom\"}",
        "{\"op\":\"x\"}\x00",
        R"({"op":"x","a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","g":"7","h":"8","i":"9","j":"10","k":"11","l":"12","m":"13","n":"14","o":"15","p":"16","q":"17"})",
        // Escapes, decoded by both readers alike; what the JSON reader refuses, refused.
        R"({"op":"w","data":"\"\\\/\b\f\n\r\t \u00e9\u00E9 \ud83d\ude00 \u0000"})",
        R"({"op":"w","extra":"\n","data":"a\"b\\"})",
        R"({"op":"w","data":"\ud83d"})",
        R"({"op":"w","data":"\ud83d\u0041"})",
        R"({"op":"w","data":"\ude00"})",
        R"({"op":"w","data":"\u12"})",
        R"({"op":"w","data":"\u12g4"})",
        R"({"op":"w","data":"\x"})",
        R"({"op":"w","data":"\)",
        R"({"op":"w","data":"\\"})",
        R"({"op":"w","data":"\\\"})",
        R"({"o\u0070":"w"})",
        R"({"op":"w","p\u0061th":"a","path":"b"})",
        R"({"op":"get_platform","x":1e999})",
        R"({"op":"x","x":[[[[]]]]})",
    };
    for (const char* body : bodies)
        expectSame(body);
    // The table's entries are C strings and end at their first NUL, so a body with a trailing NUL
    // byte needs an explicit length: ten characters of text plus the NUL make 11.
    expectSame(std::string("{\"op\":\"x\"}\0", 11));

    // The usual request with escapes stays on the flat path (a page save's text is full of
    // them), so a write holds no more than the body and its field.
    SyncRequest flat;
    ASSERT_TRUE(parseFlatSyncRequest(R"({"op":"w","data":"{\"a\":\"b\\n\u00e9\"}"})", flat));
    EXPECT_EQ(flat.data.value_or(""), "{\"a\":\"b\\n\xC3\xA9\"}");
}

TEST(SyncRequest, ReadsGeneratedRequestsAsTheJsonReaderDoes)
{
    // "Op" and "op " differ from a known key only by case or a trailing space, so both readers
    // must treat them as other keys.
    static const std::string keys[] = {"op", "path", "dir", "data", "new", "old", "extra", "Op", "op "};
    static const std::string values[] = {"\"v\"", "\"/a/b c\"", "\"\"", "null", "1", "true", "[]",
                                         "{}", "\"a\\nb\"", "\"é\"", "\"x\xff\""};
    static const std::string spaces[] = {"", " ", "\n", "\t ", "\r\n"};
    // The fixed seed makes the same build produce the same bodies on each run, so a failure can be
    // repeated.
    std::mt19937 random(3);
    auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
    for (int round = 0; round < 4000; ++round) {
        std::string body = pick(spaces) + "{";
        // Zero to four members are drawn from nine keys, so repeated keys, known and ignored ones,
        // come up often.
        const int members = static_cast<int>(random() % 5);
        for (int m = 0; m < members; ++m) {
            if (m > 0)
                body += pick(spaces) + ",";
            body += pick(spaces) + "\"" + pick(keys) + "\"" + pick(spaces) + ":" + pick(spaces) +
                    pick(values);
        }
        body += pick(spaces) + "}" + pick(spaces);
        // About one body in twenty gets a stray character put in front of an existing one. The
        // braces keep the body from being empty, so the modulo never divides by zero.
        if (random() % 20 == 0)
            body.insert(random() % body.size(), 1, char("{}\",:x\\"[random() % 7]));
        expectSame(body);
    }
}

} // namespace
