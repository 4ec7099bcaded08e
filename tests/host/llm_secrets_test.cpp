// The AI provider keys: sealed at rest in a 0600 file of the application-data folder, changed
// one key at a time through the two commands, and never handed out by the file service.

#include "app/host.h"
#include "files/file_service.h"
#include "platform/secret_store.h"
#include "web/llm_secrets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using vantrel::Json;
using vantrel::platform::SecretStore;
using vantrel::web::LlmSecrets;

namespace {

class LlmSecretsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() /
                 (std::string("vantrel-llm-secrets-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_secrets = makeSecrets(m_root / "appdata");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // Keys sealed with a key file in `keyFolder` (no Secret Service in these tests).
    std::shared_ptr<LlmSecrets> makeSecrets(const fs::path& keyFolder)
    {
        SecretStore::Options options;
        options.keyFileFolder = keyFolder;
        options.useSecretService = false;
        options.log = [](std::string_view) {};
        return std::make_shared<LlmSecrets>(m_root / "appdata",
                                            std::make_shared<SecretStore>(options));
    }

    void put(const std::string& text)
    {
        fs::create_directories(m_root / "appdata");
        std::ofstream(m_root / "appdata/llm-secrets.json", std::ios::binary) << text;
    }
    std::string onDisk()
    {
        std::ifstream in(m_root / "appdata/llm-secrets.json", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static Json keys(const char* openai, const char* gemini, const char* anthropic)
    {
        return {{"openaiKey", openai}, {"geminiKey", gemini}, {"anthropicKey", anthropic}};
    }

    fs::path m_root;
    std::shared_ptr<LlmSecrets> m_secrets;
};

TEST_F(LlmSecretsTest, OneKeyWrittenLeavesTheOthersAndOnlySealedValuesLieOnDisk)
{
    EXPECT_EQ(m_secrets->read(), nullptr) << "no file yet";
    ASSERT_TRUE(m_secrets->write(keys("sk-OPENAI-1", "", "sk-ant-3")).ok());
    ASSERT_TRUE(m_secrets->write({{"geminiKey", "AIza-GEMINI-2"}, {"openaiKey", nullptr}}).ok());
    EXPECT_EQ(m_secrets->read(), keys("sk-OPENAI-1", "AIza-GEMINI-2", "sk-ant-3"));

    const std::string text = onDisk();
    for (const char* clear : {"OPENAI-1", "GEMINI-2", "ant-3"})
        EXPECT_EQ(text.find(clear), std::string::npos) << clear;
    const Json stored = Json::parse(text);
    for (const char* name : LlmSecrets::kKeyNames)
        EXPECT_TRUE(SecretStore::isSealed(stored[name].get<std::string>())) << name;
    struct stat st{};
    ASSERT_EQ(::stat((m_root / "appdata/llm-secrets.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An empty value clears a key; a later start with the same key file reads the same.
    ASSERT_TRUE(m_secrets->write({{"anthropicKey", ""}}).ok());
    EXPECT_EQ(Json::parse(onDisk())["anthropicKey"], "");
    EXPECT_EQ(makeSecrets(m_root / "appdata")->read(), keys("sk-OPENAI-1", "AIza-GEMINI-2", ""));
}

TEST_F(LlmSecretsTest, AClearOlderFileReadsAsItIsIsSealedByTheNextWriteAndAStrangeKeyReadsEmpty)
{
    put(R"({"openaiKey":"sk-old-clear","geminiKey":7,"other":"x"})");
    EXPECT_EQ(m_secrets->read(), keys("sk-old-clear", "", ""));
    ASSERT_TRUE(m_secrets->write({{"anthropicKey", "a"}}).ok());
    EXPECT_EQ(onDisk().find("sk-old-clear"), std::string::npos);
    EXPECT_EQ(m_secrets->read(), keys("sk-old-clear", "", "a"));

    // Sealed with a key this machine no longer has: as good as unset.
    EXPECT_EQ(makeSecrets(m_root / "other-key")->read(), keys("", "", ""));
    for (const char* text : {"", "[1]", "{\"openaiKey\":"}) {
        put(text);
        EXPECT_EQ(m_secrets->read(), nullptr) << text;
    }
    EXPECT_EQ(LlmSecrets(std::nullopt, nullptr).read(), nullptr);
    EXPECT_FALSE(LlmSecrets(std::nullopt, nullptr).write({{"openaiKey", "k"}}).ok());
}

TEST_F(LlmSecretsTest, TheCommandsAnswerTheMainWindowOnly)
{
    vantrel::app::Host host;
    ASSERT_TRUE(vantrel::web::addLlmSecretsCommands(host.commands, m_secrets).ok());
    auto call = [&](const char* name, Json args, const char* label) {
        std::promise<std::pair<bool, std::string>> answered;
        auto reply = std::make_shared<vantrel::app::Reply>(
            [&answered](bool ok, std::string text) { answered.set_value({ok, std::move(text)}); });
        host.commands.dispatch({name, std::move(args), QString::fromLatin1(label), reply},
                               host.runtime);
        return answered.get_future().get();
    };
    EXPECT_EQ(call("llm_secrets_read", Json::object(), "main"), std::make_pair(true, std::string("null")));
    EXPECT_FALSE(call("llm_secrets_write", Json::object(), "main").first);
    EXPECT_EQ(call("llm_secrets_write", Json({{"keys", {{"geminiKey", "g"}}}}), "main"),
              std::make_pair(true, std::string("true")));
    EXPECT_EQ(Json::parse(call("llm_secrets_read", Json::object(), "main").second),
              keys("", "g", ""));
    EXPECT_FALSE(call("llm_secrets_read", Json::object(), "float-1").first);
    EXPECT_FALSE(call("llm_secrets_write", Json({{"keys", Json::object()}}), "float-1").first);
    host.runtime.shutdown();
}

} // namespace
