// The account manager against the HTTPS stand-in: the form checks, sign-in
// and its failures, a pending account, the stored token at start, logout,
// the country list, and managers destroyed with requests in flight.

#include "IUserManager.h"
#include "KeychainCredentialStore.h"
#include "OnlineTestSupport.h"
#include "ScriptedKeychain.h"

#include <QSignalSpy>

namespace {
const QString kEmail = "Ann.Lee+zelm@Mail.Example.co.uk";
const QString kPassword = "secret pw";
const QString kToken = "tok-ann";

// A memory store whose reads answer only when the test lets them, with what
// the store held when they were asked, as a slow platform store does that
// runs its operations in order.
class HeldReadStore : public MemoryCredentialStore
{
public:
    void read(const QString& key, const QObject*, Handler handler) override
    {
        const Status status = contains(key) ? Status::Ok : Status::NotFound;
        const QString secret = entry(key);
        m_held.push_back([=] {
            if (handler)
                handler(status, secret);
        });
    }
    void releaseReads()
    {
        const auto held = std::move(m_held);
        m_held.clear();
        for (const auto& answer : held)
            answer();
    }

private:
    std::vector<std::function<void()>> m_held;
};
} // namespace

class UserManagerTest : public OnlineTest
{
    Q_OBJECT

    IOnlineContext context()
    {
        IOnlineContext online;
        ISettings* store = settings.get();
        online.settings = [store] { return store; };
        return online;
    }

private slots:
    void initTestCase() { QVERIFY2(startService(), "the web API stand-in did not start"); }
    void cleanup() { endTest(); }
    void init()
    {
        resetClient();
        service.addAccount(kEmail, kPassword, kToken, {{"id", "u-1"}});
    }

    void emailCheck_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("valid");
        QTest::newRow("mixed case, dots, plus, labels") << kEmail << true;
        QTest::newRow("plain") << "a@b.de" << true;
        QTest::newRow("one-letter last label") << "a@b.c" << false;
        QTest::newRow("leading blank") << " a@b.de" << false;
        QTest::newRow("trailing blank") << "a@b.de " << false;
        QTest::newRow("leading dot") << ".a@b.de" << false;
        QTest::newRow("no at") << "ab" << false;
        QTest::newRow("two addresses") << "a@b.de,c@d.de" << false;
        QTest::newRow("line break") << "a@b.de\r\nBcc: c@d.de" << false;
    }

    void emailCheck()
    {
        QFETCH(QString, email);
        QFETCH(bool, valid);
        QCOMPARE(IUserManager::validate(email), valid);
    }

    void formChecksSendNothing_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("message");

        QTest::newRow("signin: nothing") << "signin" << QStringList{"", ""} << "please enter your email";
        QTest::newRow("signin: no password")
            << "signin" << QStringList{"a@b.de", ""} << "please enter your password";
        QTest::newRow("signin: bad email")
            << "signin" << QStringList{"ab", "x"} << "please enter a valid email";
        QTest::newRow("signup: no email")
            << "signup" << QStringList{"N", "", "", ""} << "please enter your email";
        QTest::newRow("signup: bad email")
            << "signup" << QStringList{"N", "ab", "", ""} << "please enter a valid email";
        QTest::newRow("signup: no password")
            << "signup" << QStringList{"N", "a@b.de", "", ""} << "please enter your password";
        QTest::newRow("signup: no confirmation")
            << "signup" << QStringList{"N", "a@b.de", "p", ""} << "please confirm your password";
        QTest::newRow("signup: differ")
            << "signup" << QStringList{"N", "a@b.de", "p", "q"} << "passwords don't match";
        QTest::newRow("reset: no email") << "reset" << QStringList{""} << "Please enter your email.";
        QTest::newRow("reset: bad email") << "reset" << QStringList{"ab"} << "Please enter a valid email.";
    }

    void formChecksSendNothing()
    {
        QFETCH(QString, form);
        QFETCH(QStringList, fields);
        QFETCH(QString, message);

        IUserManager manager(nullptr, context());
        QSignalSpy login(&manager, &IUserManager::loginFailed);
        QSignalSpy signup(&manager, &IUserManager::signupFailed);
        QSignalSpy reset(&manager, &IUserManager::passwordResetFailed);
        QSignalSpy* spy = &login;
        if (form == "signin") {
            manager.signin(fields[0], fields[1]);
        } else if (form == "signup") {
            manager.signup(fields[0], fields[1], fields[2], fields[3]);
            spy = &signup;
        } else {
            manager.passwordReset(fields[0]);
            spy = &reset;
        }
        QCOMPARE(login.count() + signup.count() + reset.count(), 1);
        QCOMPARE(spy->count(), 1);
        QCOMPARE(spy->at(0).at(0).toString(), message);
        QVERIFY(roundTrip());
        QCOMPARE(service.requests().size(), 0);
    }

    void signInAnnouncesTheUserOnceReady()
    {
        IUserManager manager(nullptr, context());
        QSignalSpy succeeded(&manager, &IUserManager::loginSucceeded);
        QSignalSpy changed(&manager, &IUserManager::userChanged);
        manager.signin(kEmail, kPassword);
        QVERIFY(succeeded.wait(30000));
        QCOMPARE(changed.count(), 0);
        QVERIFY(manager.user()); // held at once, announced later
        QVERIFY(changed.wait(30000));
        QCOMPARE(changed.count(), 1);
        auto* user = changed.at(0).at(0).value<IUser*>();
        QCOMPARE(user, manager.user());
        QCOMPARE(user->email(), kEmail);
        QCOMPARE(user->token(), kToken);
        QCOMPARE(client->token(), kToken);
        QCOMPARE(storedToken(), kToken);

        const QJsonObject signin = service.requests("POST", "/auth/signin")[0].toObject();
        QCOMPARE(QJsonDocument::fromJson(ApiTestService::body(signin)).object(),
                 (QJsonObject{{"email", kEmail}, {"password", kPassword}, {"appName", "ZELM"}}));
        QVERIFY(!signin["headers"].toObject().contains("authorization"));
    }

    void signInFailures_data()
    {
        QTest::addColumn<QJsonObject>("signinAnswer");
        QTest::addColumn<QJsonObject>("profileAnswer");
        QTest::addColumn<QString>("message"); // empty: the transport's text
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("limit"); // the client's time limits; 0: its defaults

        const QString late = "The service did not answer in time";
        const QJsonObject drip{{"filler_bytes", -1}, {"chunked", true}, {"drip_ms", 20}};
        QTest::newRow("no answer") << QJsonObject{{"action", "hang"}} << QJsonObject() << late << "" << 300;
        QTest::newRow("an answer that never ends") << drip << QJsonObject() << late << "" << 300;
        // The sign-in is held until the limits are set: they apply to the
        // profile request alone.
        QTest::newRow("no profile after sign-in")
            << QJsonObject{{"action", "hold"}} << QJsonObject{{"action", "hang"}} << late << kToken << 300;
        QTest::newRow("wrong password") << QJsonObject{{"status", 401}, {"json", QJsonObject()}}
                                        << QJsonObject() << "Invalid username or password"
                                        << "" << 0;
        QTest::newRow("server error")
            << QJsonObject{{"status", 500}, {"json", QJsonObject()}} << QJsonObject() << ""
            << "" << 0;
        QTest::newRow("connection closed")
            << QJsonObject{{"action", "close"}, {"times", -1}} << QJsonObject() << ""
            << "" << 0;
        QTest::newRow("no access in a 200")
            << QJsonObject{{"status", 200}, {"json", QJsonObject{{"access", ""}}}} << QJsonObject()
            << "the server sent no account token"
            << "" << 0;
        QTest::newRow("an answer cut in half") << QJsonObject{{"status", 200},
                                                              {"json", QJsonObject{{"access", kToken}}},
                                                              {"compress", "gzip"},
                                                              {"cut", "half"}}
                                               << QJsonObject() << "The service's answer is damaged"
                                               << "" << 0;
        // zlib data holds the answer; bare deflate data is what is between
        // its two-byte head and its four-byte check value.
        const QByteArray zlib = qCompress(QByteArray(R"({"access": "tok-ann"})")).mid(4);
        const QByteArray more = R"({"access": "tok-other"})";
        QTest::newRow("zlib, then more bytes")
            << QJsonObject{{"status", 200},
                           {"raw_b64", QString::fromLatin1((zlib + more).toBase64())},
                           {"encoding", "deflate"}}
            << QJsonObject() << "The service's answer is damaged"
            << "" << 0;
        QTest::newRow("bare deflate, then more bytes")
            << QJsonObject{{"status", 200},
                           {"raw_b64", QString::fromLatin1((zlib.mid(2).chopped(4) + more).toBase64())},
                           {"encoding", "deflate"}}
            << QJsonObject() << "The service's answer is damaged"
            << "" << 0;
        QTest::newRow("a redirect") << QJsonObject{{"status", 302}, {"json", QJsonObject{{"access", "x"}}}}
                                    << QJsonObject()
                                    << "The service answered with a redirect (302), which is not followed"
                                    << "" << 0;
        QTest::newRow("profile fails after sign-in")
            << QJsonObject() << QJsonObject{{"status", 500}, {"json", QJsonObject()}} << "" << kToken << 0;
        QTest::newRow("profile refuses the new token")
            << QJsonObject() << QJsonObject{{"status", 401}, {"json", QJsonObject()}} << ""
            << "" << 0;
        QTest::newRow("pending account")
            << QJsonObject() << QJsonObject{{"status", 200}, {"json", QJsonObject{{"status", "pending"}}}}
            << "Your account is pending confirmation" << kToken << 0;
    }

    void signInFailures()
    {
        QFETCH(QJsonObject, signinAnswer);
        QFETCH(QJsonObject, profileAnswer);
        QFETCH(QString, message);
        QFETCH(QString, stored);
        QFETCH(int, limit);

        const bool held = signinAnswer["action"] == "hold";
        auto setLimits = [this, limit] {
            client->setTransferTimeout(limit);
            client->setRequestDeadline(limit);
        };
        if (limit > 0 && !held)
            setLimits();
        if (!signinAnswer.isEmpty())
            service.script("POST", "/auth/signin", signinAnswer);
        if (!profileAnswer.isEmpty())
            service.script("GET", "/me", profileAnswer);
        IUserManager manager(nullptr, context());
        QSignalSpy failed(&manager, &IUserManager::loginFailed);
        QSignalSpy succeeded(&manager, &IUserManager::loginSucceeded);
        manager.signin(kEmail, kPassword);
        if (held) {
            QTRY_COMPARE_WITH_TIMEOUT(service.requests("POST", "/auth/signin").size(), 1, 30000);
            setLimits();
            service.release();
        }
        QVERIFY(failed.wait(30000));
        client->setTimeLimits(IApiClient::defaultTimeLimits());
        const QString text = failed.at(0).at(0).toString();
        if (message.isEmpty())
            QVERIFY2(!text.isEmpty() && !text.contains(kToken) && !text.contains(kPassword),
                     qPrintable(text));
        else
            QCOMPARE(text, message);
        QVERIFY(roundTrip());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(succeeded.count(), 0);
        QCOMPARE(manager.user(), nullptr);
        QCOMPARE(storedToken(), stored);
    }

    // A compressed sign-in answer reads the same however its bytes come:
    // 200,029 bytes packed into a few hundred by gzip, sent in TLS records
    // of each size (64 bytes end where 64 KiB of inflated bytes do).
    void aCompressedSignInArrivingInPieces_data()
    {
        QTest::addColumn<int>("piece");
        for (const int piece : {32, 48, 64, 100, 128})
            QTest::addRow("%d bytes", piece) << piece;
    }

    void aCompressedSignInArrivingInPieces()
    {
        QFETCH(int, piece);
        const QByteArray answer =
            "{\"access\": \"" + kToken.toUtf8() + "\", \"padding\": \"" + QByteArray(199993, 'a') + "\"}";
        QCOMPARE(answer.size(), 200029);
        service.script("POST", "/auth/signin",
                       {{"status", 200},
                        {"raw_b64", QString::fromLatin1(answer.toBase64())},
                        {"compress", "gzip"},
                        {"piece_bytes", piece},
                        {"chunk_delay_ms", 5}});
        IUserManager manager(nullptr, context());
        QSignalSpy failed(&manager, &IUserManager::loginFailed);
        QSignalSpy succeeded(&manager, &IUserManager::loginSucceeded);
        // An event loop of its own takes each piece as it comes.
        QEventLoop answered;
        connect(&manager, &IUserManager::loginSucceeded, &answered, &QEventLoop::quit);
        connect(&manager, &IUserManager::loginFailed, &answered, &QEventLoop::quit);
        QTimer::singleShot(30000, &answered, &QEventLoop::quit);
        manager.signin(kEmail, kPassword);
        answered.exec();
        QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
        QCOMPARE(succeeded.count(), 1);
        QCOMPARE(client->token(), kToken);
        QCOMPARE(storedToken(), kToken);
        const QJsonObject signin = service.requests("POST", "/auth/signin")[0].toObject();
        QCOMPARE(signin["headers"].toObject()["accept-encoding"].toString(), QString("gzip, deflate"));
    }

    // A sign-in that reaches no service tells the user which fault stopped
    // it, in their words.
    void aSignInThatReachesNoServiceNamesTheFault_data()
    {
        QTest::addColumn<bool>("closedPort");
        QTest::addColumn<QString>("text");
        QTest::newRow("closed port") << true
                                     << "The service could not be reached: the connection was refused";
        QTest::newRow("untrusted certificate") << false << "The service's certificate is not trusted";
    }

    void aSignInThatReachesNoServiceNamesTheFault()
    {
        QFETCH(bool, closedPort);
        QFETCH(QString, text);
        IOnlineConfiguration configuration = service.configuration();
        if (closedPort)
            configuration.apiUrl = QString("https://127.0.0.1:%1").arg(OnlineTest::closedPort());
        else
            configuration.extraCaFile.clear();
        client = std::make_unique<IApiClient>(configuration);

        IUserManager manager(nullptr, context());
        QSignalSpy failed(&manager, &IUserManager::loginFailed);
        manager.signin(kEmail, kPassword);
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.at(0).at(0).toString(), text);
        QCOMPARE(service.requests().size(), 0);
        QCOMPARE(storedToken(), QString());
    }

    void signUpStoresTheTokenWithoutAUser()
    {
        IUserManager manager(nullptr, context());
        QSignalSpy succeeded(&manager, &IUserManager::signupSucceeded);
        manager.signup("Bo", "bo@example.org", "pw", "pw");
        QVERIFY(succeeded.wait(30000));
        QCOMPARE(manager.user(), nullptr);
        QVERIFY(!storedToken().isEmpty());
        QCOMPARE(client->token(), storedToken());
        const QJsonObject signup = service.requests("POST", "/auth/signup")[0].toObject();
        QCOMPARE(ApiTestService::body(signup),
                 QByteArray(R"({"email":"bo@example.org","meta":{"name":"Bo"},"password":"pw"})"));

        // The same address again: refused, with the transport's text.
        QSignalSpy failed(&manager, &IUserManager::signupFailed);
        manager.signup("Bo", "bo@example.org", "pw", "pw");
        QVERIFY(failed.wait(30000));
        QVERIFY(!failed.at(0).at(0).toString().isEmpty());
    }

    void passwordReset()
    {
        IUserManager manager(nullptr, context());
        QSignalSpy succeeded(&manager, &IUserManager::passwordResetSucceeded);
        manager.passwordReset("ann@example.com");
        QVERIFY(succeeded.wait(30000));
        QCOMPARE(ApiTestService::body(service.requests("POST", "/auth/recover")[0].toObject()),
                 QByteArray(R"({"email":"ann@example.com"})"));

        service.script("POST", "/auth/recover", {{"status", 404}, {"json", QJsonObject()}});
        QSignalSpy failed(&manager, &IUserManager::passwordResetFailed);
        manager.passwordReset("ann@example.com");
        QVERIFY(failed.wait(30000));
    }

    void startWithAStoredToken_data()
    {
        QTest::addColumn<QJsonObject>("profileAnswer");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("tokenKept");

        QTest::newRow("accepted") << QJsonObject() << true << true;
        QTest::newRow("refused") << QJsonObject{{"status", 401}, {"json", QJsonObject()}} << false << false;
        QTest::newRow("forbidden") << QJsonObject{{"status", 403}, {"json", QJsonObject()}} << false << false;
        QTest::newRow("server error")
            << QJsonObject{{"status", 503}, {"json", QJsonObject()}} << false << true;
        QTest::newRow("connection closed")
            << QJsonObject{{"action", "close"}, {"times", -1}} << false << true;
    }

    void startWithAStoredToken()
    {
        QFETCH(QJsonObject, profileAnswer);
        QFETCH(bool, signedIn);
        QFETCH(bool, tokenKept);

        // The manager's profile request is held until the test has seen it
        // alone; a signed-in user's own refresh follows its answer.
        QJsonObject answer = profileAnswer;
        const bool closes = answer["action"] == "close";
        if (!closes)
            answer["action"] = "hold";
        service.script("GET", "/me", answer);
        settings->setUserToken(kToken);
        IUserManager manager(nullptr, context());
        manager.setUserFirstInterval(IUser::kMaximumInterval);
        QSignalSpy succeeded(&manager, &IUserManager::loginSucceeded);
        QSignalSpy failed(&manager, &IUserManager::loginFailed);
        manager.start();
        manager.start();
        QTRY_VERIFY_WITH_TIMEOUT(service.requests("GET", "/me").size() >= 1, 30000);
        QVERIFY(roundTrip());
        if (!closes) // the transport itself tries a closed connection again
            QCOMPARE(service.requests("GET", "/me").size(), 1); // the second start sent nothing
        QCOMPARE(service.requests("GET", "/me")[0].toObject()["bearer"].toString(), kToken);
        service.release();
        if (signedIn) {
            QVERIFY(succeeded.wait(30000));
            // The manager's request, then the user's first refresh.
            QTRY_COMPARE_WITH_TIMEOUT(service.requests("GET", "/me").size(), 2, 30000);
        } else if (!tokenKept) {
            QTRY_COMPARE_WITH_TIMEOUT(storedToken(), QString(), 30000);
        } else {
            // The failure has been handled once a later request is answered.
            QTRY_VERIFY_WITH_TIMEOUT(service.requests("GET", "/me").size() >= 1, 30000);
            QVERIFY(roundTrip());
        }
        QVERIFY(roundTrip());
        QCOMPARE(succeeded.count(), signedIn ? 1 : 0);
        QCOMPARE(failed.count(), 0); // nobody asked to sign in
        QCOMPARE(storedToken(), tokenKept ? kToken : QString());
    }

    // The store answers the stored token of an earlier account only after
    // the user has signed in: the session the user has now stays.
    void aStoredTokenAnsweredAfterASignInIsIgnored()
    {
        auto store = std::make_shared<HeldReadStore>();
        store->write(QStringLiteral("token"), QStringLiteral("tok-old"), nullptr, nullptr);
        settings = std::make_unique<ISettings>(nullptr, QString(), QString(), store);
        IUserManager manager(nullptr, context());
        manager.setUserFirstInterval(IUser::kMaximumInterval);
        QSignalSpy succeeded(&manager, &IUserManager::loginSucceeded);
        manager.start();
        manager.signin(kEmail, kPassword);
        QVERIFY(succeeded.wait(30000));
        store->releaseReads();
        QVERIFY(roundTrip());
        QCOMPARE(client->token(), kToken);
        QCOMPARE(manager.user()->token(), kToken);
        for (const QJsonValue& request : service.requests("GET", "/me"))
            QCOMPARE(request.toObject()["bearer"].toString(), kToken);
    }

    void startWithoutATokenSendsNothing()
    {
        IUserManager manager(nullptr, context());
        manager.start();
        IUserManager withoutSettings;
        settings->setUserToken(kToken);
        withoutSettings.start();
        QVERIFY(roundTrip());
        QCOMPARE(service.requests().size(), 0);
    }

    void logoutForgetsEverything()
    {
        IUserManager manager(nullptr, context());
        QSignalSpy changed(&manager, &IUserManager::userChanged);
        manager.signin(kEmail, kPassword);
        QVERIFY(changed.wait(30000));
        QPointer<IUser> user = manager.user();

        manager.logout();
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1).at(0).value<IUser*>(), nullptr);
        QCOMPARE(manager.user(), nullptr);
        QCOMPARE(storedToken(), QString());
        QCOMPARE(client->token(), kToken); // shared by every instance; the next sign-in replaces it
        QVERIFY(user.isNull());
    }

    // Two plug-in instances in one process share the client: signing out in
    // one leaves the other's profile edits going out with the token.
    void logoutInOneInstanceKeepsTheOthersWorking()
    {
        IUserManager first(nullptr, context());
        IUserManager second(nullptr, context());
        QSignalSpy firstReady(&first, &IUserManager::userChanged);
        QSignalSpy secondReady(&second, &IUserManager::userChanged);
        first.signin(kEmail, kPassword);
        QVERIFY(firstReady.wait(5000));
        second.signin(kEmail, kPassword);
        QVERIFY(secondReady.wait(5000));

        first.logout();
        IUser* user = second.user();
        QVERIFY(user);
        user->setMeta(QJsonObject{{"name", "Bob"}}, true);
        QTRY_COMPARE(service.requests("PATCH", "/me").size(), 1);
        const QJsonObject patch = service.requests("PATCH", "/me")[0].toObject();
        QCOMPARE(patch["bearer_ok"].toBool(), true);
        // Still shown after the refresh that follows the edit.
        auto refreshedAfterTheEdit = [this] {
            bool patched = false;
            for (const QJsonValue& record : service.requests()) {
                patched = patched || record["method"].toString() == "PATCH";
                if (patched && record["method"].toString() == "GET" && record["path"].toString() == "/me")
                    return true;
            }
            return false;
        };
        QTRY_VERIFY(refreshedAfterTheEdit());
        QCOMPARE(user->meta().value("name").toString(), QString("Bob"));
    }

    // The platform store answers the sign-in's token write only after its
    // time-out, and the user signs out meanwhile: the removal still comes
    // after the write, so the next start finds no token.
    void logoutHoldsAgainstALateTokenWrite()
    {
        ScriptedKeychain keychain;
        settings = std::make_unique<ISettings>(
            nullptr, QString(), QString(),
            std::make_shared<KeychainCredentialStore>(QStringLiteral("ZELM"), 20, keychain.runner()));
        IUserManager manager(nullptr, context());
        manager.setUserFirstInterval(IUser::kMaximumInterval);
        QSignalSpy succeeded(&manager, &IUserManager::loginSucceeded);
        manager.signin(kEmail, kPassword);
        QVERIFY(succeeded.wait(30000));
        QCOMPARE(keychain.running(), 1); // the token write, not answering

        // A read asked after the write is answered after the write's time-out.
        bool answered = false;
        settings->userToken(nullptr, [&answered](const QString&) { answered = true; });
        QTRY_VERIFY(answered);
        manager.logout();

        // The store ends the jobs it holds newest first.
        while (keychain.running() > 0)
            keychain.endNewest();
        QVERIFY(!keychain.entries.contains(QStringLiteral("token")));
        QCOMPARE(keychain.mostAtOnce, 1);
    }

    // The user signs out (in the signing-in manager or another instance's,
    // one sharing the settings) while the sign-in's answer, or the profile's
    // after it, is still on its way: the late answer is dropped, and neither
    // this run nor the next start is signed in.
    void aSignOutWinsOverASignInUnderWay_data()
    {
        QTest::addColumn<QString>("heldPath");
        QTest::addColumn<QString>("signingOut");
        for (const QString path : {"/auth/signin", "/me"})
            for (const QString who : {"same manager", "another manager", "another process"})
                QTest::newRow(qPrintable(path + ", " + who)) << path << who;
    }

    void aSignOutWinsOverASignInUnderWay()
    {
        QFETCH(QString, heldPath);
        QFETCH(QString, signingOut);
        service.script(heldPath == "/me" ? "GET" : "POST", heldPath, {{"action", "hold"}});
        IUserManager manager(nullptr, context());
        manager.setUserFirstInterval(IUser::kMaximumInterval);
        QSignalSpy failed(&manager, &IUserManager::loginFailed);
        QSignalSpy succeeded(&manager, &IUserManager::loginSucceeded);
        manager.signin(kEmail, kPassword);
        QTRY_COMPARE_WITH_TIMEOUT(service.requests(heldPath == "/me" ? "GET" : "POST", heldPath).size(), 1,
                                  30000);

        // Another process: its own settings object and credential store,
        // the same settings file.
        auto elsewhere = std::make_unique<ISettings>(nullptr, QString(), QString(),
                                                     std::make_shared<MemoryCredentialStore>());
        if (signingOut == "same manager") {
            manager.logout();
        } else if (signingOut == "another manager") {
            IUserManager other(nullptr, context());
            other.logout();
        } else {
            elsewhere->signOut();
        }
        service.release();
        QVERIFY(failed.wait(30000));
        QCOMPARE(failed.at(0).at(0).toString(), IUserManager::signedOutMeanwhileError());
        QVERIFY(roundTrip());
        QCOMPARE(succeeded.count(), 0);
        QCOMPARE(manager.user(), nullptr);
        QCOMPARE(storedToken(), QString());

        // The next start.
        const int profiles = service.requests("GET", "/me").size();
        settings = std::make_unique<ISettings>(nullptr, QString(), QString(), credentials);
        IUserManager next(nullptr, context());
        next.start();
        QVERIFY(roundTrip());
        QCOMPARE(service.requests("GET", "/me").size(), profiles);
        QCOMPARE(next.user(), nullptr);
    }

    // The platform store stalls on the sign-in's token write, which times
    // out; the user signs out and the host quits before the removal queued
    // behind the write is sent. The write lands afterwards. The next start
    // finds that token, refuses it as older than the sign-out and removes
    // it; a token of a later sign-in still signs the user in.
    void aTokenWrittenLateBeforeAQuitDoesNotSignInAgain()
    {
        ScriptedKeychain keychain;
        // Each job's time-out: short while the write stalls, then long
        // enough never to pass on a loaded machine.
        auto restart = [&](int timeoutMs) {
            settings = std::make_unique<ISettings>(nullptr, QString(), QString(),
                                                   std::make_shared<KeychainCredentialStore>(
                                                       QStringLiteral("ZELM"), timeoutMs, keychain.runner()));
        };
        restart(20);
        {
            IUserManager manager(nullptr, context());
            manager.setUserFirstInterval(IUser::kMaximumInterval);
            QSignalSpy succeeded(&manager, &IUserManager::loginSucceeded);
            manager.signin(kEmail, kPassword);
            QVERIFY(succeeded.wait(30000));
            QCOMPARE(keychain.running(), 1); // the token write, not answering
            // A read asked after the write is answered after the write's time-out.
            bool answered = false;
            settings->userToken(nullptr, [&answered](const QString&) { answered = true; });
            QTRY_VERIFY(answered);
            manager.logout();
        }
        settings.reset();     // the quit: the store and its queued removal go
        keychain.endOldest(); // the write lands
        QVERIFY(keychain.entries.contains(QStringLiteral("token")));
        QVERIFY(keychain.entries.value(QStringLiteral("token")).endsWith(kToken));

        const int profiles = service.requests("GET", "/me").size();
        restart(60000);
        {
            IUserManager manager(nullptr, context());
            manager.start();
            QTRY_COMPARE(keychain.running(), 1);
            keychain.endOldest(); // the read finds the late token
            QTRY_COMPARE(keychain.running(), 1);
            keychain.endOldest(); // its removal
            QVERIFY(!keychain.entries.contains(QStringLiteral("token")));
            QVERIFY(roundTrip());
            QCOMPARE(service.requests("GET", "/me").size(), profiles);
            QCOMPARE(manager.user(), nullptr);

            // A new sign-in after the sign-out is kept.
            manager.setUserFirstInterval(IUser::kMaximumInterval);
            QSignalSpy succeeded(&manager, &IUserManager::loginSucceeded);
            manager.signin(kEmail, kPassword);
            QVERIFY(succeeded.wait(30000));
            QTRY_COMPARE(keychain.running(), 1);
            keychain.endOldest();
        }
        restart(60000);
        IUserManager manager(nullptr, context());
        QSignalSpy succeeded(&manager, &IUserManager::loginSucceeded);
        manager.start();
        QTRY_COMPARE(keychain.running(), 1);
        keychain.endOldest();
        QVERIFY(succeeded.wait(30000));
        QCOMPARE(client->token(), kToken);
    }

    void logoutBeforeReadyStaysSignedOut()
    {
        IUserManager manager(nullptr, context());
        manager.setUserFirstInterval(20);
        QSignalSpy succeeded(&manager, &IUserManager::loginSucceeded);
        QSignalSpy changed(&manager, &IUserManager::userChanged);
        manager.signin(kEmail, kPassword);
        QVERIFY(succeeded.wait(30000));
        QPointer<IUser> first = manager.user();
        manager.logout();
        QVERIFY(first.isNull()); // its refreshes end with it
        QCOMPARE(changed.count(), 1);
        QCOMPARE(manager.user(), nullptr);

        // A later user made the same way becomes ready; the first one's
        // refresh, due earlier, announced nothing.
        manager.signin(kEmail, kPassword);
        QVERIFY(changed.wait(30000));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(0).at(0).value<IUser*>(), nullptr);
        QVERIFY(changed.at(1).at(0).value<IUser*>());
        QCOMPARE(changed.at(1).at(0).value<IUser*>(), manager.user());
    }

    void countries()
    {
        IUserManager manager;
        const QVariantList countries = manager.countries();
        QCOMPARE(countries.size(), 251);
        QCOMPARE(countries.first().toString(), QString("Select..."));
        QCOMPARE(countries.at(1).toString(), QString("Andorra"));
        QCOMPARE(countries.last().toString(), QString("Zimbabwe"));
        for (const char* name : {"Aland Islands", "Curacao", "Ivory Coast", "Kosovo", "Vatican",
                                 "South Korea", "Bonaire, Saint Eustatius and Saba "})
            QVERIFY2(countries.contains(QString(name)), name);
        for (const QVariant& country : countries)
            for (const QChar c : country.toString())
                QVERIFY(c.unicode() < 128);
    }

    // Each instance has its own manager on the one client; instances come
    // and go while their requests are on the way.
    void managersDestroyedWithRequestsInFlight()
    {
        service.script("POST", "/auth/signin", {{"action", "hold"}}, 2);
        service.script("GET", "/me", {{"action", "hang"}});
        auto first = std::make_unique<IUserManager>(nullptr, context());
        auto second = std::make_unique<IUserManager>(nullptr, context());
        auto third = std::make_unique<IUserManager>(nullptr, context());
        QSignalSpy thirdSucceeded(third.get(), &IUserManager::loginSucceeded);
        first->signin(kEmail, kPassword);
        second->signin(kEmail, kPassword);
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("POST", "/auth/signin").size(), 2, 30000);
        first.reset();
        service.release(); // the first one's sign-in answer arrives after it
        QTRY_COMPARE_WITH_TIMEOUT(service.requests("GET", "/me").size(), 1,
                                  30000); // second waits for its profile
        second.reset();
        service.release();
        third->signin(kEmail, kPassword);
        QVERIFY(thirdSucceeded.wait(30000));
        QVERIFY(roundTrip());
    }
};

QTEST_GUILESS_MAIN(UserManagerTest)
#include "UserManagerTest.moc"
