/*
 * Serves canned HTTP answers on the loopback address, plain or over TLS, driven by the Qt event
 * loop. A new connection is taken from the pending queue, its bytes gather in a property of the
 * socket until a blank line ends the request head, and then the target is recorded, looked up and
 * answered. Parsing progress lives on the socket, so parallel connections do not mix. The lookup
 * happens when the head is complete, so an answer must be registered before that moment. The free
 * functions at the end supply test bodies, a certificate for the TLS variant and a wait that keeps
 * the event loop turning.
 */
#include "localhttpserver.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <memory>

namespace morvex
{
namespace testkit
{

namespace
{

// Text for the status line. A status without a case of its own gets the word "Status", so the line
// still has its three parts.
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// Wraps every connection in TLS before it is handed on.
class TlsServer : public QTcpServer
{
public:
    // The certificate and key are kept because every accepted socket needs them before its
    // handshake.
    TlsServer(const QSslCertificate& certificate, const QSslKey& key) : certificate_(certificate), key_(key) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The server is the parent, so a socket that never disconnects is still deleted with the
        // server.
        auto socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        // The override replaces the base class's handling, so the socket must be queued here or
        // nextPendingConnection would never return it. Certificate and key are set before the
        // handshake starts, which presents them to the client.
        addPendingConnection(socket);
        socket->startServerEncryption();
    }

private:
    QSslCertificate certificate_;
    QSslKey key_;
};

LocalHttpServer::LocalHttpServer() : server_(std::make_unique<QTcpServer>())
{
    // Port 0 lets the system pick a free port. The number is stored because serverPort() gives 0
    // once the server is closed, while url() and reopen() still need it.
    server_->listen(QHostAddress::LocalHost, 0);
    port_ = server_->serverPort();
    connect(server_.get(), &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
}

LocalHttpServer::LocalHttpServer(const QSslCertificate& certificate, const QSslKey& key)
    : server_(std::make_unique<TlsServer>(certificate, key)), tls_(true)
{
    server_->listen(QHostAddress::LocalHost, 0);
    port_ = server_->serverPort();
    connect(server_.get(), &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
}

// Only listening ends here; connections already taken by onConnection carry on with their answers.
void LocalHttpServer::close()
{
    server_->close();
}

// A server that is still listening counts as success and is left as it is.
bool LocalHttpServer::reopen()
{
    return server_->isListening() || server_->listen(QHostAddress::LocalHost, port_);
}

QUrl LocalHttpServer::url(const QString& target) const
{
    const QString scheme = tls_ ? QStringLiteral("https") : QStringLiteral("http");
    // The target is filled in last, so a sequence such as %20 in it is not taken for a place
    // marker. It is appended as given and must bring its own leading slash.
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port()).arg(target));
}

void LocalHttpServer::answer(const QString& target, const HttpAnswer& answer)
{
    // Keyed by the exact target, query included; a second answer for the same target replaces the
    // first.
    answers_.insert(target, answer);
}

void LocalHttpServer::redirect(const QString& target, const QByteArray& location, int status)
{
    HttpAnswer a;
    a.status = status;
    a.headers.append({QByteArray("Location"), location});
    answers_.insert(target, a);
}

void LocalHttpServer::onConnection()
{
    // Empties the queue, since several connections may be waiting; a null pointer ends the loop.
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LocalHttpServer::onReadable(QTcpSocket* socket)
{
    // Each connection gets one answer. Bytes that arrive after the head, such as a request body,
    // are read and dropped.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    // A head may arrive in several pieces, so the bytes so far are joined with the new ones and
    // searched again as a whole.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n"))
        return;
    socket->setProperty("answered", true);
    // "GET /a?b=1 HTTP/1.1" splits into three parts, and part 1, "/a?b=1", is the target. A line
    // with fewer than two parts gives an empty target, which is recorded and looked up like the
    // rest.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    const QString target = requestLine.size() >= 2 ? QString::fromLatin1(requestLine.at(1)) : QString();
    requests_.append(target);
    respond(socket, target);
}

void LocalHttpServer::respond(QTcpSocket* socket, const QString& target)
{
    HttpAnswer a;
    const auto found = answers_.constFind(target);
    if (found != answers_.constEnd()) {
        a = *found;
    } else {
        a.status = 404;
        a.body = "not here";
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
    for (const auto& h : a.headers)
        out += h.first + ": " + h.second + "\r\n";
    // The announced length is that of the full body even when dropAfter cuts it, so the client can
    // tell that bytes are missing.
    if (a.announceLength)
        out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    socket->write(out);
    if (a.stall)
        return;
    // A cut at or beyond the end of the body sends all of it, but the connection is still aborted
    // rather than closed in order.
    QByteArray body = a.dropAfter >= 0 ? a.body.left(a.dropAfter) : a.body;
    const bool drop = a.dropAfter >= 0;
    auto finish = [socket, drop] {
        if (drop) {
            // abort() discards what is still buffered, so the bytes meant to arrive are flushed
            // first. disconnectFromHost() in the other branch waits for pending writes by itself.
            socket->flush();
            socket->abort();
        } else {
            socket->disconnectFromHost();
        }
    };
    if (a.trickleBytes <= 0) {
        socket->write(body);
        finish();
        return;
    }
    // The timer is a child of the socket, so a client that leaves early takes the timer with it
    // and no tick touches a deleted socket.
    auto timer = new QTimer(socket);
    auto offset = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, body, offset, finish, step = a.trickleBytes] {
        socket->write(body.mid(*offset, step));
        *offset += step;
        // Ten bytes in steps of 4 go out as 4, 4 and 2, and the third tick finishes. An empty body
        // finishes on the first tick.
        if (*offset >= body.size()) {
            timer->stop();
            finish();
        }
    });
    timer->start(a.trickleMs);
}

// The factor 131 is odd, so neighbouring bytes differ, and i / 251 keeps the pattern from
// repeating every 256 bytes: byte 0 is 0, byte 1 is 131, byte 256 is 1.
QByteArray patternBytes(int n)
{
    QByteArray bytes(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return bytes;
}

HttpAnswer trickledAnswer(const QByteArray& body, int bytesPerStep, int milliseconds)
{
    HttpAnswer a;
    a.body = body;
    a.trickleBytes = bytesPerStep;
    a.trickleMs = milliseconds;
    return a;
}

bool makeTestCertificate(const QString& folder, QSslCertificate& certificate, QSslKey& key)
{
    const QString certPath = QDir(folder).filePath(QStringLiteral("cert.pem"));
    const QString keyPath = QDir(folder).filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // The -nodes option leaves the key without a passphrase, so it can be read back below with
    // none. The address is also given as subjectAltName, where TLS clients look when they check an
    // IP address.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), keyPath,
                   QStringLiteral("-out"), certPath, QStringLiteral("-days"), QStringLiteral("1"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return false;
    QFile certFile(certPath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    // Both outputs stay untouched until the two files are open; if parsing fails they have been
    // overwritten with null objects.
    certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    key = QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
    return !certificate.isNull() && !key.isNull();
}

// The condition is tested before the clock, and once more on return, so a success during the last
// wait still counts. It runs at least twice and must bear repeated calls.
bool waitUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < milliseconds)
        QTest::qWait(5);
    return done();
}

} // namespace testkit
} // namespace morvex
