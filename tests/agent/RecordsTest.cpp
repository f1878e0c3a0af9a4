// Records filled from reply texts and the request bodies written from records.
#include <gtest/gtest.h>

#include "agent/Agent.h"


namespace {

using Agent::JsonValue;

// A text that cannot be read is reported together with the text itself, and the test goes on with
// whatever part was read.
JsonValue Read(const std::string& text) {
    JsonValue out;
    EXPECT_TRUE(Agent::ReadJson(text.data(), text.size(), &out)) << text;
    return out;
}

TEST(ServerDataRecord, FilledFromGameReplies) {
    Agent::Scoped<Agent::ServerData> fresh(new Agent::ServerData);
    // A new record starts at 2, a value none of the readings below produces: an absent
    // "update_method" gives 1 and "patch on demand" gives 0. A reader that forgot to set the field
    // would therefore show.
    EXPECT_EQ(fresh->m_updateMethod, 2);
    struct Case {
        const char* text;
        int32_t method;
        bool fullyApplied;
    };
    // `m_fullyApplied` needs "playable", "download_complete" and "patch_application_complete" all
    // to be true. An absent one counts as false, as the third case shows.
    const Case cases[] = {
        {"{\"update_method\":\"patch on demand\"}", 0, false},
        {"{}", 1, false},
        {"{\"playable\":true,\"download_complete\":true}", 1, false},
        {"{\"playable\":true,\"download_complete\":true,\"patch_application_complete\":true}", 1, true},
        {"{\"playable\":false,\"download_complete\":true,\"patch_application_complete\":true}", 1, false},
    };
    for (const Case& c : cases) {
        Agent::Scoped<Agent::ServerData> record(new Agent::ServerData);
        EXPECT_TRUE(Agent::ReadServerData(Read(c.text), record.get()));
        EXPECT_EQ(record->m_updateMethod, c.method) << c.text;
        EXPECT_EQ(record->m_fullyApplied, c.fullyApplied) << c.text;
    }
    Agent::Scoped<Agent::ServerData> full(new Agent::ServerData);
    Agent::ReadServerData(Read("{\"install_dir\":\"/g\",\"current_version\":\"2.0\",\"last_played\":12.7,"
                               "\"installed_locales\":[\"enUS\",\"deDE\"],\"update_progress\":0.5}"),
                          full.get());
    EXPECT_EQ(full->m_installDir, "/g");
    EXPECT_EQ(full->m_localVersion, "0.0.0.0");
    EXPECT_EQ(full->m_currentVersion, "2.0");
    EXPECT_EQ(full->m_lastPlayed, 12);
    EXPECT_EQ(full->m_updateProgress, 0.5);
    Agent::Scoped<Agent::ServerData> reordered(new Agent::ServerData);
    Agent::ReadServerData(Read("{\"install_dir\":\"/g\",\"current_version\":\"2.0\",\"last_played\":12,"
                               "\"installed_locales\":[\"deDE\",\"enUS\"],\"update_progress\":0.5}"),
                          reordered.get());
    // The locale lists differ in order alone, which is enough to make the records unequal.
    // `m_readMark` is left out of the comparison, so setting it changes nothing.
    EXPECT_FALSE(full->Equals(*reordered));
    reordered->m_installedLocales = full->m_installedLocales;
    reordered->m_readMark = true;
    EXPECT_TRUE(full->Equals(*reordered));
    // Both records now hold the same NaN, which never compares equal to itself, so they count as
    // different.
    reordered->m_updateProgress = full->m_updateProgress = std::nan("");
    EXPECT_FALSE(full->Equals(*reordered));
}

TEST(GameDataRecord, UpdatesOnlyOnChangeAndMarksTheRecordRead) {
    Agent::Scoped<Agent::GameData> game(new Agent::GameData("client"));
    EXPECT_EQ(game->m_policyKeyName, "game data client");
    EXPECT_TRUE(game->SetPresent(true));
    EXPECT_FALSE(game->SetPresent(true));
    // Setting `m_present` makes this record equal to the held one while it stays a separate
    // object, so the pointer checks below can tell keeping from replacing.
    Agent::Scoped<Agent::ServerData> same(new Agent::ServerData);
    same->m_present = true;
    Agent::ServerData* held = game->m_serverData.get();
    // Equal data keeps the old object and returns false but still marks it as read. Changed data
    // makes the game hold the very object passed in, not a copy, so later changes through `same`
    // would show in the game too.
    EXPECT_FALSE(game->UpdateServerData(same.get()));
    EXPECT_EQ(game->m_serverData.get(), held);
    EXPECT_TRUE(held->m_readMark);
    same->m_playable = true;
    EXPECT_TRUE(game->UpdateServerData(same.get()));
    EXPECT_EQ(game->m_serverData.get(), same.get());
    EXPECT_TRUE(same->m_readMark);
}

TEST(InstallFormRecord, ReadsMembersAndRejectsBrokenOnes) {
    struct Case {
        const char* text;
        bool accepted;
    };
    // "game_dir" needs its "required_space" and "language" its "list", but either member may be
    // missing altogether. The complete form must stay at index 4, since it is used again below.
    const Case cases[] = {
        {"{\"game_dir\":{\"default\":\"/d\"}}", false},
        {"{}", true},
        {"{\"language\":{\"default\":[\"enUS\"]}}", false},
        {"{\"eula\":\"yes\"}", false},
        {"{\"game_dir\":{\"required_space\":1e9,\"default\":\"/d\",\"warning\":3},"
         "\"language\":{\"list\":[\"enUS\",\"deDE\"]},\"eula\":{\"url\":\"u\",\"eula\":true},\"finalized\":"
         "true}",
         true},
    };
    for (const Case& c : cases) {
        Agent::Scoped<Agent::InstallForm> form(new Agent::InstallForm);
        EXPECT_EQ(Agent::ReadInstallForm(Read(c.text), form.get()), c.accepted) << c.text;
    }
    Agent::Scoped<Agent::InstallForm> form(new Agent::InstallForm);
    ASSERT_TRUE(
        Agent::GetJsonInstallForm(Read(std::string("{\"form\":") + cases[4].text + "}"), "form", form.get()));
    EXPECT_EQ(form->m_location.m_requiredSpace, 1000000000);
    EXPECT_EQ(form->m_location.m_warning, 3);
    EXPECT_EQ(form->m_language.m_list, (std::vector<std::string>{"enUS", "deDE"}));
    EXPECT_TRUE(form->m_eula.m_eula);
    EXPECT_TRUE(form->m_finalized);
    // The member exists but is not an object, which is refused like a broken form.
    EXPECT_FALSE(Agent::GetJsonInstallForm(Read("{\"form\":1}"), "form", form.get()));
}

TEST(GameSessionRecord, EachReadingAddsOneArgument) {
    Agent::Scoped<Agent::GameSession> session(new Agent::GameSession);
    // Without a pid the reading fails and adds no argument. The second reading has no
    // "launch_arguments" and adds an empty string, and the third adds "-x". That leaves two
    // entries for three calls, while the pid is simply overwritten.
    EXPECT_FALSE(Agent::ReadGameSession(Read("{\"launch_path\":\"/p\"}"), session.get()));
    EXPECT_TRUE(Agent::ReadGameSession(Read("{\"pid\":42,\"launch_path\":\"/p\"}"), session.get()));
    EXPECT_TRUE(Agent::GetJsonGameSessions(Read("{\"s\":{\"pid\":43,\"launch_arguments\":\"-x\"}}"), "s",
                                           session.get()));
    EXPECT_EQ(session->m_pid, 43);
    EXPECT_EQ(session->m_launchArguments, (std::vector<std::string>{"", "-x"}));
    Agent::OperationLink link;
    // The first member supplies both name and address, and "x" is ignored.
    EXPECT_TRUE(Agent::ReadOperationLink(Read("{\"install\":\"/install/1\",\"x\":\"y\"}"), &link));
    EXPECT_EQ(link.m_name, "install");
    EXPECT_EQ(link.m_uri, "/install/1");
}

TEST(RequestBodies, InstallFormAnswersAndRegisterBody) {
    Agent::Scoped<Agent::LocalRequestInfo> answers(new Agent::LocalRequestInfo);
    std::string out = "old";
    // The old content is replaced, and answers that were not given leave no member behind.
    Agent::WriteInstallForm(&out, *answers);
    EXPECT_EQ(out, "{}");
    answers->m_gameDir = "/games/x";
    answers->m_primaryLanguage = "enUS";
    // The primary language appears again in this list, yet it is written once, and in first place.
    answers->m_furtherLanguages = {"enUS", "deDE"};
    answers->m_finalized = true;
    // The kind selects the member's name, here "tome_dir", and the value goes in unchanged.
    answers->m_tomeKind = Agent::kTomeDir;
    answers->m_tomeValue = "/t";
    Agent::WriteInstallForm(&out, *answers);
    EXPECT_EQ(out,
              "{\n\t\"game_dir\" : \"/games/x\",\n\t\"language\" : [\n\t\t\"enUS\",\n\t\t\"deDE\"\n\t],\n"
              "\t\"finalized\" : true,\n\t\"tome_dir\" : \"/t\"\n}");

    // A name takes precedence and is then written alone, without the uid. Next comes the address,
    // which makes the JSON text go unused. Otherwise the members of that text are taken over, with
    // the uid added at the end.
    ASSERT_TRUE(Agent::WriteRegisterBody(&out, "game", "", "http://i", "{\"ignored\":1}"));
    EXPECT_EQ(out, "{\n\t\"instructions_url\" : \"http://i\",\n\t\"uid\" : \"game\"\n}");
    ASSERT_TRUE(Agent::WriteRegisterBody(&out, "game", "", "", "{\"a\":1,\"b\":\"c\"}"));
    EXPECT_EQ(out, "{\n\t\"a\" : 1.000000,\n\t\"b\" : \"c\",\n\t\"uid\" : \"game\"\n}");
    ASSERT_TRUE(Agent::WriteRegisterBody(&out, "game", "Name", "", "{}"));
    EXPECT_EQ(out, "{\n\t\"name\" : \"Name\"\n}");
    // Text that cannot be read returns false and also empties `out`, so the body of an earlier
    // call is not left there to be sent by mistake.
    EXPECT_FALSE(Agent::WriteRegisterBody(&out, "game", "", "", "not json"));
    EXPECT_TRUE(out.empty());

    // Upper and lower case do not matter. A suffix is accepted for a product but not for a uid,
    // where "client_ptr" is refused.
    EXPECT_TRUE(Agent::IsClientProduct("Client_Beta"));
    EXPECT_TRUE(Agent::IsClientUid("CLIENT"));
    EXPECT_FALSE(Agent::IsClientUid("client_ptr"));
}

}  // namespace
