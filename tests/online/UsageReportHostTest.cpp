// The plug-in bundle in zelm-host, a process of its own: every instance
// sends its usage report to the configured web API, and nothing is sent
// without one.

#include "ApiTestService.h"
#include "PlatformTestSupport.h"
#include "Polling.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>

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

    // Waits (processing events) until done() holds; false after a minute.
    template <typename Done> static bool waitFor(Done done) { return test_support::pollUntil(done, 60000); }

    int argc = 0;
    QCoreApplication app{argc, nullptr};
    ApiTestService service;
    std::string in, out;
};

// Each instance is held alive until its report has arrived: how long the
// report takes (a credential store read, then HTTPS) depends on the machine.
TEST_F(UsageReportHost, EachInstanceSendsOneReport)
{
    QProcess host;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZELM_API_URL", service.url());
    environment.insert("ZELM_EXTRA_CA_FILE", service.caFile());
    host.setProcessEnvironment(environment);
    host.start(ZELM_HOST_PATH, {"render", ZELM_BUNDLE, "--in", QString::fromStdString(in), "--out",
                                QString::fromStdString(out), "--instances", "2", "--pace-ms", "5", "--hold"});
    ASSERT_TRUE(host.waitForStarted(60000)) << host.errorString().toStdString();

    QByteArray output;
    const auto ended = [&] { return host.state() == QProcess::NotRunning; };
    for (int instance = 0; instance < 2; ++instance) {
        const QByteArray held = "held " + QByteArray::number(instance) + '\n';
        ASSERT_TRUE(waitFor([&] {
            output += host.readAllStandardOutput();
            return output.contains(held) || ended();
        }));
        ASSERT_TRUE(output.contains(held))
            << output.toStdString() << host.readAllStandardError().toStdString();
        ASSERT_TRUE(waitFor([&] { return service.requests("POST", "/accesses/enter").size() > instance; }))
            << "instance " << instance << " sent no report";
        host.write("\n");
    }
    host.closeWriteChannel();
    ASSERT_TRUE(host.waitForFinished(60000));
    ASSERT_EQ(host.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();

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
    EXPECT_NE(result.err.find(bundle + "/Contents/Resources/online.json is not a JSON object"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(service.requests().size(), 0);
}

} // namespace
