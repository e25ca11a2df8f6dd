/*
 * Pins how PlatformHotspot turns the answers of a HotspotService, or the absence of one, into
 * results and exceptions. Both tests make the Qt application before they run a task. The second
 * test keeps one shared service and swaps its script between groups of calls, so each result
 * follows from the script assigned last.
 */
#include <gtest/gtest.h>

#include <functional>

#include "link/hotspot/platform_hotspot.h"
#include "tests/support/qt/run_task.h"

namespace ostrel::link {
namespace {

// A native side whose every answer the test scripts.
struct ScriptedService final : HotspotService {
    // Must be set before the first invoke, since calling an empty std::function throws. Whatever
    // the script throws leaves through the returned task, which is how a test plays a failing
    // platform.
    std::function<HotspotReply(const std::string&)> answer;
    std::vector<std::string> calls;
    QCoro::Task<HotspotReply> invoke(std::string method, std::map<std::string, std::string>) override {
        calls.push_back(method);
        co_return answer(method);
    }
};

HotspotCredentials wanted() { return {"Ostrel-abc123", crypto::SecureBytes(toBytes("0123456789abcdef"))}; }

TEST(PlatformHotspotTest, WithoutANativeSideNothingHostsOrJoins) {
    test::ensureQtApplication();
    PlatformHotspot hotspot;
    EXPECT_FALSE(test::runTask(hotspot.canHost()));
    // Permission counts as granted when there is no service to ask, while hosting throws instead
    // of returning false.
    EXPECT_TRUE(test::runTask(hotspot.requestPermission()));
    EXPECT_FALSE(test::runTask(hotspot.join(wanted())));
    EXPECT_THROW(test::runTask(hotspot.host(wanted())), HotspotMissingError);
    EXPECT_NO_THROW(test::runTask(hotspot.stop()));
}

TEST(PlatformHotspotTest, ErrorsAndRepliesPerMethod) {
    test::ensureQtApplication();
    auto service = std::make_shared<ScriptedService>();
    PlatformHotspot hotspot(service);

    service->answer = [](const std::string&) -> HotspotReply { return std::monostate{}; };
    EXPECT_FALSE(test::runTask(hotspot.canHost()));
    EXPECT_TRUE(test::runTask(hotspot.requestPermission()));
    EXPECT_FALSE(test::runTask(hotspot.join(wanted())));
    EXPECT_THROW(test::runTask(hotspot.host(wanted())), FormatError);

    // The two failures end differently: canHost turns a plain runtime_error into false, while join
    // lets HotspotPlatformError through to the caller.
    service->answer = [](const std::string& m) -> HotspotReply {
        if (m == "host") return std::map<std::string, std::string>{{"ssid", "Other"}};
        if (m == "join") throw HotspotPlatformError("wifi is off");
        if (m == "canHost") throw std::runtime_error("codec");
        return true;
    };
    EXPECT_FALSE(test::runTask(hotspot.canHost()));
    EXPECT_THROW(test::runTask(hotspot.host(wanted())), FormatError) << "a reply without a passphrase";
    EXPECT_THROW(test::runTask(hotspot.join(wanted())), HotspotPlatformError);

    service->answer = [](const std::string& m) -> HotspotReply {
        if (m == "host") return std::map<std::string, std::string>{{"ssid", "Other"}, {"passphrase", "p4ss"}};
        return true;
    };
    // Drops the calls of the earlier scripts, so the list shows what host alone causes: a
    // permission request, then the hosting. It is compared before the join below, which would add
    // to it.
    service->calls.clear();
    const HotspotCredentials used = test::runTask(hotspot.host(wanted()));
    EXPECT_EQ(used.ssid, "Other");
    EXPECT_EQ(toText(used.passphrase.bytes()), "p4ss");
    EXPECT_EQ(service->calls, (std::vector<std::string>{"requestPermission", "host"}));
    EXPECT_TRUE(test::runTask(hotspot.join(wanted())));
}

}  // namespace
}  // namespace ostrel::link
