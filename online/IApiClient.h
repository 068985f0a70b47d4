#pragma once

#include "IOnlineConfiguration.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QVariantList>

#include <functional>

class QNetworkReply;

// The one client of the web API in the process. Every request of the online
// services goes through request(): it forms the URL from the API address and
// a path, sets the content type, the bearer token and the signature, writes
// the body as compact JSON and hands back the reply. It knows no endpoint.
//
// The bearer token is one for the process: every plug-in instance shares it.
//
// Replies: the caller hands each reply to onFinished() with itself as owner.
// The reply then lives no longer than its owner (destroying the owner aborts
// it) and the handler never runs for an owner that is gone, so many instances
// in one process can come and go with requests in flight.
//
// Without an API address (see IOnlineConfiguration) nothing is sent: every
// request gets a reply that fails at once, and one log line says so.
//
// GUI thread only.
class IApiClient : public QObject
{
    Q_OBJECT

public:
    enum Kind
    {
        Get = 0,
        Post = 1,
        Patch = 2,
        Put = 3,
    };

    // The new client becomes the process-wide one (instance()).
    explicit IApiClient(const IOnlineConfiguration& configuration, QObject* parent = nullptr);
    ~IApiClient() override;

    // The process-wide client, created with the process's configuration on
    // first use and never destroyed.
    static IApiClient* instance();

    // The time limits of a request, each 0 for none. Every request ends
    // (aborted; timedOut() then names the limit and errorText() says what
    // happened) when no data moves for `inactivity`; an answer read whole
    // when it is not complete by `deadline` from the start; a reply read as
    // it arrives (streamReply()) instead when fewer than `minimumBytes`
    // arrive in any `window`, on the wire or handed to the reader (inflated,
    // for a compressed answer).
    struct TimeLimits
    {
        int inactivityMs = 0;
        int deadlineMs = 0;
        qint64 minimumBytes = 0;
        int windowMs = 0;
    };
    enum class TimeOut
    {
        None,
        Inactivity,
        Deadline,
        Rate,
    };

    static constexpr int kDefaultTransferTimeoutMs = 30000;
    static constexpr int kDefaultRequestDeadlineMs = 60000;
    // 1 KiB/s on average over every half minute.
    static constexpr qint64 kDefaultMinimumDownloadBytes = 30 * 1024;
    static constexpr int kDefaultDownloadWindowMs = 30000;
    static TimeLimits defaultTimeLimits()
    {
        return {kDefaultTransferTimeoutMs, kDefaultRequestDeadlineMs, kDefaultMinimumDownloadBytes,
                kDefaultDownloadWindowMs};
    }

    // The limits of requests sent from now on.
    TimeLimits timeLimits() const { return m_timeLimits; }
    void setTimeLimits(const TimeLimits& limits) { m_timeLimits = limits; }
    // How long a request may go without any data moving.
    int transferTimeout() const { return m_timeLimits.inactivityMs; }
    void setTransferTimeout(int milliseconds) { m_timeLimits.inactivityMs = milliseconds; }
    // How long an answer read whole may take from the start.
    int requestDeadline() const { return m_timeLimits.deadlineMs; }
    void setRequestDeadline(int milliseconds) { m_timeLimits.deadlineMs = milliseconds; }
    // The least a reply read as it arrives must bring in every window.
    void setMinimumDownloadRate(qint64 bytes, int windowMs)
    {
        m_timeLimits.minimumBytes = bytes;
        m_timeLimits.windowMs = windowMs;
    }

    QString token() const { return m_token; }
    void setToken(const QString& token) { m_token = token; }
    QString dashboardUrl() const { return m_configuration.dashboardUrl; }
    bool isDevelopment() const { return false; }
    const IOnlineConfiguration& configuration() const { return m_configuration; }
    bool isConfigured() const { return !m_configuration.apiUrl.isEmpty(); }
    // The error text of every request while the client is not configured.
    static QString notConfiguredError() { return QStringLiteral("The online service is not configured"); }

    // Sends a request of kind (Kind) to the API address followed by path,
    // which begins with "/". Values placed in a path must go through
    // pathSegment(). auth sends "Authorization: Bearer <token>" when there is
    // a token (no header without one); a non-empty signature is sent as
    // "X-Signature". The body is sent for every kind but Get. The request is
    // held to the client's time limits. Returns the reply, owned by the
    // caller, or null for an unknown kind.
    QNetworkReply* request(int kind, const QString& path, const QJsonObject& body = QJsonObject(),
                           bool auth = false, const QString& signature = QString());

    // The lower-case hex HMAC-SHA256 of the body's compact JSON under the
    // signing key: the same bytes request() sends.
    QString sign(const QJsonObject& body) const;

    // The body as sent: no whitespace, keys in ascending order, "{}" when empty.
    static QByteArray compactJson(const QJsonObject& body);
    // value percent-encoded for one path segment: "/", "?", "#", "%" and
    // blanks cannot change the path.
    static QString pathSegment(const QString& value);

    // Answers read whole (every answer handled through onFinished()) hold at
    // most this many bytes, inflated, and take at most encodedLimit() of it
    // on the wire; a larger one is aborted and fails.
    static constexpr qint64 kMaxAnswerBytes = 256 * 1024;
    // What a reply read as it arrives (streamReply()) holds in memory at most.
    static constexpr qint64 kStreamBufferBytes = 256 * 1024;
    // Error bodies go to the log cut to this many bytes.
    static constexpr int kLogExcerptBytes = 200;

    // See the class comment. handler runs once, when reply has finished, on
    // owner's thread; the reply is released afterwards. The answer is capped
    // at kMaxAnswerBytes (limitAnswer()).
    static void onFinished(QNetworkReply* reply, QObject* owner, std::function<void(QNetworkReply*)> handler);
    // The HTTP status of a finished reply, 0 without an answer.
    static int status(const QNetworkReply* reply);
    // No transport or HTTP error, a 2xx status, and an answer that was
    // neither too large nor unreadable (a compressed one cut short).
    static bool succeeded(const QNetworkReply* reply);
    // The whole body parsed as a JSON object; empty when it is not one.
    static QJsonObject answer(QNetworkReply* reply);
    // The whole body of an answer read whole, inflated; empty once it was
    // too large.
    static QByteArray answerBody(QNetworkReply* reply);

    // Caps the answer of reply at maxBytes, counted after any content
    // encoding is undone: a plain answer's Content-Length above it, or more
    // bytes received, aborts the reply (it then finishes with an error and
    // answerTooLarge() is true) with one log line, as soon as the bytes pass
    // it. The answer is taken from the reply as it arrives. Call before
    // control returns to the event loop.
    static void limitAnswer(QNetworkReply* reply, qint64 maxBytes);
    static bool answerTooLarge(const QNetworkReply* reply);
    // For a reply whose caller reads it as it arrives (a download into a
    // file): the transfer waits for the reader once kStreamBufferBytes are
    // unread. The caller reads with readBody() and enforces its own total.
    // From then on the reply is held to the minimum rate of its time limits
    // instead of their deadline.
    static void streamReply(QNetworkReply* reply);
    // Receives the body as readBody() takes it; returns false to stop.
    using BodySink = std::function<bool(const QByteArray& piece)>;
    // Hands everything reply holds now to sink, in pieces of at most 64 KiB,
    // a gzip or deflate answer inflated a piece at a time (the client asks
    // for those encodings and undoes them itself, so the reader counts the
    // inflated bytes). False when sink stopped it or the answer cannot be
    // decoded (then errorText() says so), which includes a finished answer
    // whose compressed data did not end whole (every gzip member with its
    // trailer, zlib data with its check value) and zlib or bare deflate data
    // followed by more bytes. The answer reads the same however its bytes
    // arrive. Only for streamed replies: answer() and bodyExcerpt() read
    // answers read whole.
    static bool readBody(QNetworkReply* reply, const BodySink& sink);
    // The bytes of reply's body readBody() has taken so far, as they came
    // (compressed, for an encoded answer).
    static qint64 bodyBytesRead(const QNetworkReply* reply);
    // The most a compressed answer that inflates to at most inflatedLimit
    // bytes takes on the wire: deflate's stored blocks add well under 0.1%,
    // headers and trailers a few bytes. An answer beyond it is data that
    // inflates to little or nothing (endless empty gzip members, say).
    static qint64 encodedLimit(qint64 inflatedLimit);
    // The answer came with a content encoding (its Content-Length counts
    // encoded bytes).
    static bool isEncoded(const QNetworkReply* reply);
    // Holds reply to limits (see TimeLimits); request() does it for every
    // request it sends. Call before control returns to the event loop.
    static void limitTime(QNetworkReply* reply, const TimeLimits& limits);
    // Which limit ended reply, if one did.
    static TimeOut timedOut(const QNetworkReply* reply);
    // What went wrong with a reply that did not succeed, as a user reads it:
    // a limit that ended it, an answer too large or unreadable, a redirect
    // (never followed), the status of any other answer, else the fault of
    // the transport in words of our own (the certificate's by name). Never
    // Qt's text, which names the service's address.
    static QString errorText(const QNetworkReply* reply);
    // What a failed TLS handshake tells the user, from the QSslError codes
    // reported: an untrusted, revoked, expired, not yet valid certificate or
    // one for another host.
    static QString certificateText(const QVariantList& sslErrors);
    // The start of what is left of reply's body, for a log line: at most
    // kLogExcerptBytes, control characters escaped, with the size of the rest.
    static QString bodyExcerpt(QNetworkReply* reply);

private:
    static IApiClient* _instance;

    // The network manager and the TLS settings are made by the first request
    // sent: an idle client (every plug-in instance without an address
    // configured) starts none of Qt's network machinery.
    QNetworkAccessManager* network();

    QString m_token;
    TimeLimits m_timeLimits = defaultTimeLimits();
    QNetworkAccessManager* m_network = nullptr;
    IOnlineConfiguration m_configuration;
    QSslConfiguration m_ssl;
};
