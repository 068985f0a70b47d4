// The plug-in bundle in zelm-host, a process of its own: every instance
// sends its usage report to the configured web API, and nothing is sent
// without one.

#include "ApiTestService.h"
#include "PlatformTestSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

class UsageReportHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.start()) << service.error().toStdString();
        const std::string dir = makeTempDir();
        in = dir + "/in.wav";
        out = dir + "/out.wav";
        writeWav(in, testSignal(2, 88200)); // two seconds: the paced render runs for about one
    }

    ProcessResult render(int instances, const std::vector<std::string>& environment,
                         const std::string& bundle = ZELM_BUNDLE)
    {
        // The paced render keeps the host's main loop running for a while.
        return runHost({"render", bundle, "--in", in, "--out", out, "--instances", std::to_string(instances),
                        "--pace-ms", "5"},
                       environment);
    }

    int argc = 0;
    QCoreApplication app{argc, nullptr};
    ApiTestService service;
    std::string in, out;
};

TEST_F(UsageReportHost, EachInstanceSendsOneReport)
{
    const ProcessResult result = render(2, {"ZELM_API_URL=" + service.url().toStdString(),
                                            "ZELM_EXTRA_CA_FILE=" + service.caFile().toStdString()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const QJsonArray reports = service.requests("POST", "/accesses/enter");
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(service.requests().size(), 2);
    for (const QJsonValue& record : reports) {
        const QJsonObject report = QJsonDocument::fromJson(ApiTestService::body(record.toObject())).object();
        EXPECT_EQ(report["format"].toString(), "AAX");
        EXPECT_EQ(report["product"].toString(), "ZELM");
        EXPECT_EQ(report["product_version"].toString(), "2.0.3");
        EXPECT_EQ(report["operating_system"].toString(), "linux");
        EXPECT_EQ(report["user_token"].toString(), "");
    }
}

TEST_F(UsageReportHost, NothingIsSentWithoutAnAddress)
{
    const ProcessResult result = render(1, {"ZELM_EXTRA_CA_FILE=" + service.caFile().toStdString()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("Online services are off"), std::string::npos) << result.err;
    EXPECT_EQ(service.requests().size(), 0);
}

TEST_F(UsageReportHost, AnUntrustedServerGetsNothing)
{
    const ProcessResult result = render(1, {"ZELM_API_URL=" + service.url().toStdString()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(service.requests().size(), 0);
}

// The configuration file is the one in the plug-in's own bundle.
TEST_F(UsageReportHost, ReadsTheBundlesConfiguration)
{
    const std::string bundle = makeTempDir() + "/ZELM.aaxplugin";
    ASSERT_TRUE(copyTree(ZELM_BUNDLE, bundle));
    writeText(bundle + "/Contents/Resources/online.json", "not json");
    const ProcessResult result = render(1, {}, bundle);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find(bundle + "/Contents/Resources/online.json is not a JSON object"), std::string::npos)
        << result.err;
    EXPECT_EQ(service.requests().size(), 0);
}

} // namespace
