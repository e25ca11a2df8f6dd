#include "engine_window.h"
#include "host_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace ostrel::host::test {
namespace {

// The registration names in the order the host registers the plugins, each with the channel
// its stand-in claims through the registrar it was handed.
const std::vector<std::vector<std::string>> kPluginChannels = {
    {"OstrelBluetoothLe", "ostrel/ble"},
    {"OstrelDnsSd", "ostrel/dnssd"},
    {"OstrelConnectivity", "ostrel/connectivity"},
    {"OstrelFileDialogs", "ostrel/file_dialogs"},
    {"OstrelLocalAuth", "ostrel/local_auth"},
    {"OstrelPdfRender", "ostrel/pdf"},
    {"OstrelAudioRecorder", "ostrel/audio_recorder"},
    {"OstrelShareSheet", "ostrel/share_sheet"},
    {"OstrelUrlLauncher", "ostrel/url_launcher"},
};

// An event the stand-in engine waits for before it draws its first frame.
class FirstFrameHold {
public:
    // The event is created before its name goes into the environment, so the name refers to an
    // existing event. It is a manual-reset event that starts unset: once released it stays set,
    // even if the engine begins to wait later.
    FirstFrameHold()
        : m_event(CreateEventW(nullptr, TRUE, FALSE, kName)),
          m_environment(L"OSTREL_STANDIN_HOLD_FIRST_FRAME", kName) {}
    ~FirstFrameHold() { CloseHandle(m_event); }
    void release() { SetEvent(m_event); }

private:
    static constexpr const wchar_t* kName = L"OstrelTestFirstFrame";
    HANDLE m_event;
    ScopedEnvironment m_environment;
};

// The record is declared before the window, so it is in place before the engine starts and
// outlives the window, whose teardown still writes to it. GoogleTest builds a new fixture for each
// test, so no events carry over.
class EngineWindowTest : public ::testing::Test {
protected:
    bool create() { return window->Create(L"ostrel", {10, 10}, {640, 360}); }
    HWND handle() const { return window->GetHandle(); }

    StandInRecord record;
    std::unique_ptr<EngineWindow> window = std::make_unique<EngineWindow>(EngineProject(L"data"));
};

TEST_F(EngineWindowTest, StaysHiddenUntilTheEnginesFirstFrame) {
    FirstFrameHold hold;
    ASSERT_TRUE(create());
    // Gives a window that shows itself too early the time to do so; checking right after Create
    // could miss it.
    pumpFor(300ms);
    EXPECT_FALSE(IsWindowVisible(handle()));
    EXPECT_FALSE(record.has("frame"));

    hold.release();
    EXPECT_TRUE(pumpUntil([&] { return IsWindowVisible(handle()) != FALSE; }));
    // The frame was drawn while hidden, and the callback showed the window.
    EXPECT_EQ(record.events("frame"), (std::vector<std::vector<std::string>>{{"1", "hidden"}}));
    EXPECT_EQ(record.values("frame-callback-done"), std::vector<std::string>{"shown"});
}

TEST_F(EngineWindowTest, RegistersEachPluginWithItsOwnRegistrarInOrder) {
    ASSERT_TRUE(create());
    std::vector<std::string> names;
    for (const auto& plugin : kPluginChannels) names.push_back(plugin[0]);
    EXPECT_EQ(record.values("registrar"), names);
    // A channel event holds the registrar's name and the channel, so this also catches a plugin
    // that was handed the registrar of another.
    EXPECT_EQ(record.events("channel"), kPluginChannels);
}

TEST_F(EngineWindowTest, EmbedsTheEnginesViewSizedToTheClientArea) {
    ASSERT_TRUE(create());
    RECT client{};
    GetClientRect(handle(), &client);
    // A client rectangle starts at 0,0, so right and bottom are its width and height.
    EXPECT_EQ(record.events("create"),
              (std::vector<std::vector<std::string>>{
                  {std::to_string(client.right), std::to_string(client.bottom)}}));
    HWND view = GetWindow(handle(), GW_CHILD);
    ASSERT_NE(view, nullptr);
    RECT viewRect{};
    GetClientRect(view, &viewRect);
    EXPECT_EQ(viewRect.right, client.right);
    EXPECT_EQ(viewRect.bottom, client.bottom);
    EXPECT_EQ(record.values("redraw").size(), 1u);
}

TEST_F(EngineWindowTest, OffersMessagesToTheEngineFirstAndReloadsFontsOnAFontChange) {
    ASSERT_TRUE(create());
    const UINT claimed = RegisterWindowMessageW(L"OSTREL_STANDIN_CLAIMED");
    EXPECT_EQ(SendMessageW(handle(), claimed, 0, 0), 0x5A);
    EXPECT_TRUE(record.has("claimed"));

    SendMessageW(handle(), WM_FONTCHANGE, 0, 0);
    EXPECT_EQ(record.values("reload-fonts"), std::vector<std::string>{"1"});
}

TEST_F(EngineWindowTest, ReleasesTheEngineWhenTheWindowIsDestroyed) {
    ASSERT_TRUE(create());
    HWND view = GetWindow(handle(), GW_CHILD);
    // DestroyWindow is synchronous and takes the child windows with it, so the record and the view
    // can be checked at once without pumping messages.
    DestroyWindow(handle());
    EXPECT_EQ(record.lines().back(), std::vector<std::string>{"destroy"});
    EXPECT_FALSE(IsWindow(view));
    // Destroying the object after its window is gone must not shut the engine down a second time.
    window.reset();
    EXPECT_EQ(record.events("destroy").size(), 1u);
}

TEST_F(EngineWindowTest, CreationFailsHiddenWhenTheEngineGivesNoEngineOrNoView) {
    for (const wchar_t* refusal : {L"engine", L"view"}) {
        SCOPED_TRACE(std::string(refusal, refusal + wcslen(refusal)));
        ScopedEnvironment refuse(L"OSTREL_STANDIN_REFUSE", refusal);
        // A window of its own for each refusal, since the fixture's window would carry state from
        // one round to the next. It is created after the variable is set.
        EngineWindow refused{EngineProject(L"data")};
        EXPECT_FALSE(refused.Create(L"ostrel", {10, 10}, {640, 360}));
        pumpFor(100ms);
        EXPECT_FALSE(IsWindowVisible(refused.GetHandle()));
    }
    // The fixture's record spans both rounds, so neither refusal may have got as far as
    // registering a plugin or asking for a redraw.
    EXPECT_FALSE(record.has("registrar"));
    EXPECT_FALSE(record.has("redraw"));
}

}  // namespace
}  // namespace ostrel::host::test
