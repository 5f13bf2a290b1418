#ifndef MORVEX_TESTKIT_LOCALHTTPSERVER_H
#define MORVEX_TESTKIT_LOCALHTTPSERVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

#include <functional>
#include <memory>

namespace morvex
{
namespace testkit
{

// One canned answer of LocalHttpServer.
struct HttpAnswer {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Send "Content-Length" (else the end of the body is the closed connection).
    bool announceLength = true;
    // Close the connection after this many body bytes (-1: send all).
    int dropAfter = -1;
    // Send the body in pieces of this size, one per trickleMs (0: all at once).
    int trickleBytes = 0;
    int trickleMs = 5;
    // Send the head and then nothing, keeping the connection open.
    bool stall = false;
};

// A minimal HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for
// tests of download code: it maps the request target (path and query) to a
// canned answer, answers 404 to anything else, closes every connection after
// its answer and records the targets it was asked for.
//
// Threading: the thread that creates it; answers are written from its event
// loop, so the test must run one (QSignalSpy::wait, QTRY_*).
class LocalHttpServer : public QObject
{
    Q_OBJECT

public:
    LocalHttpServer();
    // Speaks https with this certificate and key ("https://127.0.0.1:<port>").
    LocalHttpServer(const QSslCertificate& certificate, const QSslKey& key);

    quint16 port() const { return port_; }
    // Stops listening: the port then refuses connections, as a server that
    // cannot be reached does. reopen() listens on the same port again (false
    // when another process took it meanwhile).
    void close();
    bool reopen();
    // "http://127.0.0.1:<port>" (or https) + target.
    QUrl url(const QString& target) const;

    void answer(const QString& target, const HttpAnswer& answer);
    // A redirect (302 unless given) to location, which may be relative.
    void redirect(const QString& target, const QByteArray& location, int status = 302);

    const QStringList& requests() const { return requests_; }

private:
    void onConnection();
    void onReadable(class QTcpSocket* socket);
    void respond(QTcpSocket* socket, const QString& target);

    std::unique_ptr<QTcpServer> server_;
    quint16 port_ = 0;
    bool tls_ = false;
    QHash<QString, HttpAnswer> answers_;
    QStringList requests_;
};

// Fills n bytes with a pattern that shows any reordering or loss.
QByteArray patternBytes(int n);

// A 200 answer of body sent bytesPerStep at a time, one step per milliseconds.
HttpAnswer trickledAnswer(const QByteArray& body, int bytesPerStep, int milliseconds = 5);

// A self-signed certificate for 127.0.0.1 and its key, made with the openssl
// program in folder; false when that fails.
bool makeTestCertificate(const QString& folder, QSslCertificate& certificate, QSslKey& key);

// Runs the event loop until done() holds or the time is up; returns done().
bool waitUntil(const std::function<bool()>& done, int milliseconds = 10000);

} // namespace testkit
} // namespace morvex

#endif
