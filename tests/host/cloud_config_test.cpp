// The cloud-sync record with its tokens sealed at rest, and the search for the user's Google
// OAuth client file.

#include "app/host.h"
#include "platform/secret_store.h"
#include "web/cloud_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using vantrel::Json;
using vantrel::platform::SecretStore;
using vantrel::web::CloudConfig;
using vantrel::web::CloudConfigPlaces;

namespace {

// Runs the cloud-sync record and the OAuth client lookup against real files in a temporary folder
// named after the running test. SetUp builds m_config with its data, application-data and config
// places below m_root, and put and get reach the same files directly, so a test can compare the
// bytes on disk with what the config answers. Calling makeConfig again with another key folder
// gives a config over the same record but with a different key. The last test goes through the
// command registry instead of calling the config directly.
class CloudConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = fs::temp_directory_path() /
                 (std::string("vantrel-cloud-config-") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed never reached TearDown, so a leftover folder of the same name is
        // cleared first. Otherwise an old record or client file would answer where a test expects
        // none.
        fs::remove_all(m_root);
        fs::create_directories(m_root);
        m_config = makeConfig(m_root / "appdata");
    }
    void TearDown() override { fs::remove_all(m_root); }

    // A store that seals with a key file in `keyFolder` (no Secret Service in these tests).
    std::shared_ptr<CloudConfig> makeConfig(const fs::path& keyFolder)
    {
        // The key is kept in a file, so two stores on the same folder can open each other's tokens
        // and two stores on different folders cannot. The empty log function keeps the store's
        // messages out of the test output.
        SecretStore::Options options;
        options.keyFileFolder = keyFolder;
        options.useSecretService = false;
        options.log = [](std::string_view) {};
        // Each call replaces m_secrets, so a test that uses the member afterwards gets the store
        // made last.
        m_secrets = std::make_shared<SecretStore>(options);
        // The data folder is passed as a function and the other two places as plain paths. The
        // lambda copies m_root, so it does not depend on the fixture object.
        return std::make_shared<CloudConfig>(
            CloudConfigPlaces{[root = m_root] { return root / "data"; }, m_root / "appdata",
                              m_root / "config/Vantrel"},
            m_secrets);
    }

    void put(const std::string& rel, const std::string& text)
    {
        // Parent folders are made on demand, so a test can name a path several levels deep. An
        // existing file is replaced, not appended to.
        fs::create_directories((m_root / rel).parent_path());
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before the next call reads it. Binary mode keeps the bytes as given.
        std::ofstream(m_root / rel, std::ios::binary) << text;
    }
    std::string get(const std::string& rel)
    {
        // A file that cannot be opened gives an empty string, not an error. A check that some text
        // is absent would then pass too, so the tests assert that the write succeeded before they
        // look at the file.
        std::ifstream in(m_root / rel, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path m_root;
    std::shared_ptr<SecretStore> m_secrets;
    std::shared_ptr<CloudConfig> m_config;
};

TEST_F(CloudConfigTest, AMissingNullOrBrokenRecordReadsAsNull)
{
    EXPECT_EQ(m_config->read(), nullptr);
    // The four texts are a JSON null, an object cut short, an empty file and two bytes that are
    // not UTF-8. All of them read as JSON null, so a caller has one case to handle and nothing is
    // thrown.
    for (const char* text : {"null", "{\"provider\":", "", "\xff\xfe"}) {
        put("data/.cloud-sync", text);
        EXPECT_EQ(m_config->read(), nullptr) << text;
    }
    fs::remove(m_root / "data/.cloud-sync");
    // A folder now stands where the record should be. The file from the loop had to be removed
    // first, since a folder cannot be made over it.
    fs::create_directories(m_root / "data/.cloud-sync");
    EXPECT_EQ(m_config->read(), nullptr);
}

TEST_F(CloudConfigTest, TokensAreSealedOnDiskAndReadBackInTheClear)
{
    const Json value = Json::parse(R"({"provider":"drive","accessToken":"ya29.ACCESS-111",
        "refreshToken":"1//REFRESH-222","expiresAt":1790000000000,"folder":{"id":"f1"}})");
    ASSERT_TRUE(m_config->write(value));
    const std::string onDisk = get("data/.cloud-sync");
    EXPECT_EQ(onDisk.find("ACCESS-111"), std::string::npos);
    EXPECT_EQ(onDisk.find("REFRESH-222"), std::string::npos);
    // The record is stored as one line of compact JSON.
    EXPECT_EQ(onDisk.find('\n'), std::string::npos);
    const Json stored = Json::parse(onDisk);
    EXPECT_TRUE(SecretStore::isSealed(stored["accessToken"].get<std::string>()));
    EXPECT_TRUE(SecretStore::isSealed(stored["refreshToken"].get<std::string>()));
    // Key order and every other member as given.
    std::vector<std::string> keys;
    // The keys are compared as a list, so the order counts. If the members were sorted by name,
    // accessToken would come before provider and this would fail.
    for (const auto& item : stored.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"provider", "accessToken", "refreshToken",
                                              "expiresAt", "folder"}));
    EXPECT_EQ(stored["folder"], value["folder"]);
    struct stat st{};
    ASSERT_EQ(::stat((m_root / "data/.cloud-sync").c_str(), &st), 0);
    // The mask drops the file-type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(m_config->read(), value);
    // A later start with the same key file reads the same.
    EXPECT_EQ(makeConfig(m_root / "appdata")->read(), value);
}

TEST_F(CloudConfigTest, AClearTokenFromAnOlderFileReadsAsItIsAndIsSealedByTheNextWrite)
{
    // One token is clear text and the other is a number. Neither is sealed, so both are read back
    // unchanged, and the number also survives the write below with its type.
    put("data/.cloud-sync", R"({"provider":"drive","refreshToken":"old-clear","accessToken":7})");
    const Json read = m_config->read();
    EXPECT_EQ(read,
              Json::parse(R"({"provider":"drive","refreshToken":"old-clear","accessToken":7})"));
    ASSERT_TRUE(m_config->write(read));
    EXPECT_EQ(get("data/.cloud-sync").find("old-clear"), std::string::npos);
    EXPECT_EQ(m_config->read(), read);
}

TEST_F(CloudConfigTest, ATokenThatNoLongerOpensIsDroppedNotAnsweredSealed)
{
    ASSERT_TRUE(m_config->write(
        Json::parse(R"({"provider":"drive","accessToken":"a","refreshToken":"r"})")));
    // The key is gone (another machine, a lost key file): the tokens are as good as absent.
    auto elsewhere = makeConfig(m_root / "other-key");
    // This config reads the same record but has its key in another folder. Tokens it cannot open
    // are left out altogether, neither null nor empty, and the other members stay.
    EXPECT_EQ(elsewhere->read(), Json::parse(R"({"provider":"drive"})"));
    // Here the key is the right one and the value itself cannot be opened. The outcome is the
    // same: the token goes, provider stays.
    put("data/.cloud-sync", R"({"refreshToken":"vsealed1:not base64!","provider":"x"})");
    EXPECT_EQ(m_config->read(), Json::parse(R"({"provider":"x"})"));
}

TEST_F(CloudConfigTest, WritesMakeTheDataFolderAndAnyJsonValue)
{
    fs::remove_all(m_root / "data");
    // An array has no token members, so it is stored exactly as its compact text.
    ASSERT_TRUE(m_config->write(Json::parse("[1,2]")));
    EXPECT_EQ(get("data/.cloud-sync"), "[1,2]");
    EXPECT_EQ(m_config->read(), Json::parse("[1,2]"));
    // A data folder that cannot be made: false, and nothing stored.
    put("blocked", "a file");
    // A regular file named blocked stands where a parent folder is needed, so creating
    // blocked/data fails whatever rights the user running the test has.
    auto blocked = std::make_shared<CloudConfig>(
        CloudConfigPlaces{[root = m_root] { return root / "blocked/data"; }, std::nullopt,
                          std::nullopt},
        m_secrets);
    EXPECT_FALSE(blocked->write(Json::object()));
    EXPECT_EQ(blocked->read(), nullptr);
}

TEST_F(CloudConfigTest, OAuthClientFilesAreReadAsTheUserWroteThem)
{
    const Json redirect = "http://localhost/oauth2callback";
    // This reply stands for several faults: marker text left in the file, a client id of the wrong
    // type, and a document that is not an object.
    const Json placeholder = {{"configured", false},
                              {"error", "google-oauth.json still has placeholder credentials"}};
    struct Case
    {
        const char* text;
        Json reply;
    };
    // Both spellings of a key are accepted and values are trimmed. A key of the wrong type is not
    // skipped: clientId 12345 hides the good client_id beside it and the reply is the placeholder
    // error. The marker is found inside a longer value but only in capitals, so
    // YOUR_CLIENT_ID.apps is refused and your_client_id passes. A redirectUri that is missing or
    // not a string becomes the localhost default.
    const Case cases[] = {
        {R"({"client_id":"id-1.apps","clientSecret":"sec-1"})",
         {{"configured", true}, {"clientId", "id-1.apps"}, {"clientSecret", "sec-1"},
          {"redirectUri", redirect}}},
        {R"({"clientId":"  id-2  ","client_secret":" sec-2\t",
             "redirect_uri":" http://127.0.0.1:8765/cb "})",
         {{"configured", true}, {"clientId", "id-2"}, {"clientSecret", "sec-2"},
          {"redirectUri", "http://127.0.0.1:8765/cb"}}},
        {R"({"clientId":12345,"client_id":"id-3","clientSecret":"sec-3"})",
         placeholder},
        {R"({"clientId":"YOUR_CLIENT_ID.apps","clientSecret":"s"})",
         placeholder},
        {R"({"clientId":"id","clientSecret":"YOUR_CLIENT_SECRET"})",
         placeholder},
        {R"({"clientId":"your_client_id","clientSecret":"s","redirectUri":5})",
         {{"configured", true}, {"clientId", "your_client_id"}, {"clientSecret", "s"},
          {"redirectUri", redirect}}},
        {R"(["not", "an object"])",
         placeholder},
    };
    for (const Case& c : cases) {
        // Each round overwrites the same file and asks the same config, so the answer must come
        // from a fresh read, not from a remembered one.
        put("data/google-oauth.json", c.text);
        EXPECT_EQ(m_config->oauthClient(), c.reply) << c.text;
    }
    // A file that is not JSON gets its own error, which gives the full path so the user can tell
    // which candidate was at fault.
    put("data/google-oauth.json", "{oops");
    const std::string file = (m_root / "data/google-oauth.json").string();
    EXPECT_EQ(m_config->oauthClient(),
              Json({{"configured", false}, {"error", "Could not parse " + file}}));
}

TEST_F(CloudConfigTest, GoogleAddressesMayBePointedAtHttpsOrThisMachineOnly)
{
    // The keys mix both spellings and one value has blanks around it. The reply uses the
    // camel-case names and trimmed values.
    put("data/google-oauth.json",
        R"({"clientId":"id","clientSecret":"s","auth_uri":" http://127.0.0.1:9/auth ",
            "tokenUri":"http://[::1]:8/token","driveApiBase":"https://drive.example",
            "drive_upload_base":"http://localhost:7"})");
    const Json reply = m_config->oauthClient();
    EXPECT_EQ(reply.value("authUri", ""), "http://127.0.0.1:9/auth");
    EXPECT_EQ(reply.value("tokenUri", ""), "http://[::1]:8/token");
    EXPECT_EQ(reply.value("driveApiBase", ""), "https://drive.example");
    EXPECT_EQ(reply.value("driveUploadBase", ""), "http://localhost:7");

    put("data/google-oauth.json", R"({"clientId":"id","clientSecret":"s"})");
    // An address the file does not give is left out of the reply, not filled with a default.
    EXPECT_FALSE(m_config->oauthClient().contains("tokenUri"));

    put("data/google-oauth.json",
        R"({"clientId":"id","clientSecret":"s","token_uri":"http://evil.example/token"})");
    // One refused address makes the whole client unconfigured, although its id and secret are
    // good.
    EXPECT_EQ(m_config->oauthClient(),
              Json({{"configured", false},
                    {"error", "google-oauth.json: token_uri must be an https address"}}));

    struct Case
    {
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"https://oauth2.googleapis.com/token", true}, {"HTTPS://x.example", true},
        {"http://127.0.0.1:5555", true}, {"http://localhost/x", true}, {"http://[::1]/", true},
        {"http://127.0.0.1@evil.example/", false}, {"http://127.0.0.1.evil.example/", false},
        {"http://10.0.0.1/", false}, {"ftp://127.0.0.1/", false}, {"127.0.0.1:80", false},
        {"https://", false}, {"http://[::1]evil/", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vantrel::web::isAllowedEndpoint(c.address), c.allowed) << c.address;
}

TEST_F(CloudConfigTest, OAuthCandidatesAreTriedInOrderPassingOverWhatCannotBeRead)
{
    // The escapes leave two backslashes in a row in the text itself, and the reply must hold them
    // that way.
    const std::string notConfigured =
        "OAuth is not configured. Copy google-oauth.json.example to google-oauth.json (project "
        "root in debug, or %APPDATA%\\\\Vantrel\\\\google-oauth.json in a release build).";
    EXPECT_EQ(m_config->oauthClient(), Json({{"configured", false}, {"error", notConfigured}}));
    // No client file exists yet, so the list names where to look, not what was found.
    EXPECT_EQ(m_config->oauthCandidates(),
              (std::vector<fs::path>{m_root / "appdata/google-oauth.json",
                                     m_root / "appdata/Vantrel/google-oauth.json",
                                     m_root / "config/Vantrel/google-oauth.json",
                                     m_root / "data/google-oauth.json"}));

    // A reply without a clientId gives "-", so an unconfigured answer shows up as a failed
    // comparison instead of an exception.
    auto idOf = [this] { return m_config->oauthClient().value("clientId", std::string("-")); };
    // The files are added from the last candidate to the first. Each new one must win over those
    // already there, which proves the order pair by pair.
    put("data/google-oauth.json", R"({"clientId":"data","clientSecret":"s"})");
    EXPECT_EQ(idOf(), "data");
    put("config/Vantrel/google-oauth.json", R"({"clientId":"roaming","clientSecret":"s"})");
    EXPECT_EQ(idOf(), "roaming");
    put("appdata/Vantrel/google-oauth.json", R"({"clientId":"app-vantrel","clientSecret":"s"})");
    EXPECT_EQ(idOf(), "app-vantrel");
    put("appdata/google-oauth.json", R"({"clientId":"app","clientSecret":"s"})");
    EXPECT_EQ(idOf(), "app");

    // A folder of that name and a file that is not UTF-8 text are passed over.
    fs::remove(m_root / "appdata/google-oauth.json");
    fs::create_directories(m_root / "appdata/google-oauth.json");
    // The first candidate is now a folder and the second has bytes that are not UTF-8, so the
    // third, with the id roaming, answers.
    put("appdata/Vantrel/google-oauth.json", "{\"clientId\":\"\xff\xfe\",\"clientSecret\":\"s\"}");
    EXPECT_EQ(idOf(), "roaming");

    // Without an application-data folder the first two are not looked at.
    auto noAppData = std::make_shared<CloudConfig>(
        CloudConfigPlaces{[root = m_root] { return root / "data"; }, std::nullopt, std::nullopt},
        m_secrets);
    // The config folder is absent here as well, so the third candidate drops out too and only the
    // data folder is left.
    EXPECT_EQ(noAppData->oauthCandidates(),
              std::vector<fs::path>{m_root / "data/google-oauth.json"});
}

TEST_F(CloudConfigTest, TheCommandsAnswerTheMainWindowOnlyAndWriteNeedsData)
{
    vantrel::app::Host host;
    ASSERT_TRUE(vantrel::web::addCloudConfigCommands(host.commands, m_config).ok());
    // Dispatches one command and blocks until its reply arrives, so the calls below run strictly
    // one after another. The local promise is captured by reference, and waiting here keeps it
    // alive until the answer is set. There is no time limit: a command that never replied would
    // hang the test.
    auto call = [&](const char* name, Json args, const char* label) {
        std::promise<std::pair<bool, std::string>> answered;
        auto reply = std::make_shared<vantrel::app::Reply>(
            [&answered](bool ok, std::string text) { answered.set_value({ok, std::move(text)}); });
        host.commands.dispatch({name, std::move(args), QString::fromLatin1(label), reply},
                               host.runtime);
        return answered.get_future().get();
    };
    EXPECT_EQ(call("cloud_read_config", Json::object(), "main"),
              std::make_pair(true, std::string("null")));
    EXPECT_EQ(call("cloud_write_config", Json::object(), "main").first, false);
    // Reading needs no arguments, but a write without data is rejected by name and must not store
    // anything; the later read shows only what the good write stored.
    EXPECT_EQ(call("cloud_write_config", Json::object(), "main").second,
              "invalid args `data` for command `cloud_write_config`: command cloud_write_config "
              "missing required key data");
    EXPECT_EQ(call("cloud_write_config", Json({{"data", {{"refreshToken", "r"}}}}), "main"),
              std::make_pair(true, std::string("true")));
    // The answer holds the token in the clear, though the write before it sealed the token on
    // disk.
    EXPECT_EQ(call("cloud_read_config", Json::object(), "main"),
              std::make_pair(true, std::string(R"({"refreshToken":"r"})")));
    // The same commands are refused for the window label float-1, so the caller's label decides,
    // not the arguments.
    EXPECT_FALSE(call("google_oauth_client_config", Json::object(), "float-1").first);
    EXPECT_FALSE(call("cloud_read_config", Json::object(), "float-1").first);
    host.runtime.shutdown();
}

} // namespace
