// Downloads against a server on 127.0.0.1: progress, the body, redirects
// (same origin, at most five), statuses, drops, stalls and cancels, through
// Downloader and the byte-array HttpDownloader built on it.
#include "common_libs/network/downloader.h"
#include "common_libs/network/httpdownloader.h"
#include "testkit/net/localhttpserver.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using hv::net::Downloader;
using hv::net::HttpDownloader;
using morvex::testkit::HttpAnswer;
using morvex::testkit::LocalHttpServer;
using morvex::testkit::patternBytes;
using morvex::testkit::trickledAnswer;
using morvex::testkit::waitUntil;

namespace
{

// Runs one download to its end; returns the outcome ("finished" or the
// failure reason).
struct Outcome {
    // Stays empty while the download runs, because fetch() takes the first non-empty text as the
    // end.
    QString result;
    QByteArray body;
    // Pairs of bytes received and total size; the total is -1 when the server announced no length.
    QList<QPair<qint64, qint64>> progress;
    QList<QUrl> redirects;
};

// Connects recorders to the downloader's signals, starts it and waits until finished or failed
// fills the result. The body is gathered from dataReceived, apart from the optional sink, so a
// test can compare the two. The caller opens the sink and keeps it alive.
Outcome fetch(Downloader& d, const QUrl& url, QIODevice* sink = nullptr)
{
    Outcome out;
    // Context object for the connections below. The lambdas write to a local through a reference
    // while the downloader outlives this call, so the connections have to end on return;
    // destroying scope cuts them.
    QObject scope;
    QObject::connect(&d, &Downloader::dataReceived, &scope, [&](const QByteArray& c) { out.body += c; });
    QObject::connect(&d, &Downloader::progress, &scope, [&](qint64 r, qint64 t) { out.progress.append({r, t}); });
    QObject::connect(&d, &Downloader::redirected, &scope, [&](const QUrl& u) { out.redirects.append(u); });
    QObject::connect(&d, &Downloader::finished, &scope, [&] { out.result = QStringLiteral("finished"); });
    QObject::connect(&d, &Downloader::failed, &scope, [&](const QString& why) { out.result = why; });
    // A direct connection, so that a proxy configured on the machine cannot take requests meant
    // for 127.0.0.1.
    d.setProxy(QNetworkProxy::NoProxy);
    // Started only after everything is connected: a failure reported from inside start() would
    // otherwise be missed and the wait would run out.
    d.start(url, sink);
    // EXPECT, since ASSERT cannot be used in a function that returns a value. A timeout leaves the
    // result empty, which would satisfy callers that only check for "not finished", so it has to
    // be recorded as a failure here.
    EXPECT_TRUE(waitUntil([&] { return !out.result.isEmpty(); }, 20000)) << url.toString().toStdString();
    return out;
}

TEST(Downloader, BodiesArriveWholeWithTheirProgress)
{
    LocalHttpServer server;
    const QByteArray body = patternBytes(300000);
    HttpAnswer plain;
    plain.body = body;
    server.answer(QStringLiteral("/a.zip"), plain);
    // Each answer copies the one before and changes one thing: first the pace, then the missing
    // length. A difference in the outcome therefore points to that one setting.
    HttpAnswer trickled = plain;
    trickled.trickleBytes = 60000;
    server.answer(QStringLiteral("/slow.zip"), trickled);
    HttpAnswer unsized = trickled;
    unsized.announceLength = false;
    server.answer(QStringLiteral("/nosize.zip"), unsized);

    for (const QString& target :
         {QStringLiteral("/a.zip"), QStringLiteral("/slow.zip"), QStringLiteral("/nosize.zip")}) {
        Downloader d;
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const Outcome out = fetch(d, server.url(target), &sink);
        EXPECT_EQ(out.result, QStringLiteral("finished")) << target.toStdString();
        EXPECT_EQ(out.body, body);
        EXPECT_EQ(sink.data(), body);
        // Stops here on an empty list, because last() below needs an element.
        ASSERT_FALSE(out.progress.isEmpty());
        EXPECT_EQ(out.progress.last().first, body.size());
        // Every report has to carry the same total, not just the last one: 300000 for the two
        // sized answers, -1 throughout for /nosize.zip.
        const qint64 total = target == QLatin1String("/nosize.zip") ? -1 : body.size();
        for (const auto& p : out.progress)
            EXPECT_EQ(p.second, total);
    }
}

TEST(Downloader, RedirectsStayOnTheirOriginAndStopAfterFive)
{
    LocalHttpServer server;
    // Same scheme and host as the first server but another port, which is enough to make it a
    // different origin.
    LocalHttpServer other;
    HttpAnswer doc;
    doc.body = "the document";
    server.answer(QStringLiteral("/final"), doc);
    // The foreign server could deliver the document, so a failed /foreign case comes from the
    // refusal and not from a missing target.
    other.answer(QStringLiteral("/final"), doc);
    // Without a leading slash the target is resolved against the address of the request: /relative
    // becomes /final.
    server.redirect(QStringLiteral("/relative"), "final");
    server.redirect(QStringLiteral("/absolute"), server.url(QStringLiteral("/final")).toEncoded(), 301);
    server.redirect(QStringLiteral("/foreign"), other.url(QStringLiteral("/final")).toEncoded());
    // Host and port are those of the running server; only the scheme differs, so this case
    // isolates the scheme's part in the origin.
    server.redirect(QStringLiteral("/https"), "https://127.0.0.1:" + QByteArray::number(server.port()) + "/final");
    // A chain of n redirects: /chainN -> /chainN-1 -> ... -> /final.
    server.redirect(QStringLiteral("/chain1"), "/final");
    // Builds /chain2 to /chain6. /chain5 passes 4, 3, 2 and 1 before /final, which makes five
    // redirects; /chain6 needs six.
    for (int i = 2; i <= 6; ++i)
        server.redirect(QStringLiteral("/chain%1").arg(i), "/chain" + QByteArray::number(i - 1));

    struct Case {
        const char* target;
        bool ok;
        int redirects;
    };
    // /chain6 reports the five redirects it followed and fails on the sixth, so its count equals
    // that of /chain5 while the outcome differs. The refused origins fail with a count of 0:
    // redirected is emitted for followed redirects only.
    const Case cases[] = {{"/relative", true, 1}, {"/absolute", true, 1}, {"/chain5", true, 5},
                          {"/chain6", false, 5},  {"/foreign", false, 0}, {"/https", false, 0}};
    for (const Case& c : cases) {
        Downloader d;
        const Outcome out = fetch(d, server.url(QString::fromLatin1(c.target)));
        EXPECT_EQ(out.result == QLatin1String("finished"), c.ok) << c.target << ": " << out.result.toStdString();
        EXPECT_EQ(out.redirects.size(), c.redirects) << c.target;
        // A failed case must leave the body empty, so nothing from the redirect answers themselves
        // may be handed on as content.
        EXPECT_EQ(out.body, c.ok ? QByteArray("the document") : QByteArray()) << c.target;
    }
    EXPECT_TRUE(other.requests().isEmpty()) << "a foreign redirect is never followed";
}

// The approval is asked for each same-origin redirect, never for a foreign
// one; a refusal ends the download without requesting the target.
TEST(Downloader, RedirectApprovalDecidesSameOriginRedirects)
{
    LocalHttpServer server;
    LocalHttpServer other;
    HttpAnswer doc;
    doc.body = "the document";
    server.answer(QStringLiteral("/final"), doc);
    server.redirect(QStringLiteral("/moved"), "final");
    server.redirect(QStringLiteral("/foreign"), other.url(QStringLiteral("/final")).toEncoded());
    struct Case {
        const char* target;
        bool approve;
        bool ok;
        int asked;
    };
    // The last case approves everything and still fails without being asked: an approval cannot
    // open the way to another origin.
    const Case cases[] = {{"/moved", true, true, 1}, {"/moved", false, false, 1}, {"/foreign", true, false, 0}};
    for (const Case& c : cases) {
        Downloader d;
        QList<QUrl> asked;
        d.setRedirectApproval([&](const QUrl& target) {
            asked.append(target);
            return c.approve;
        });
        // The server is shared by the cases and its request list keeps growing, so the count
        // before the download is subtracted. After the first case /final stands at 1; the refused
        // second case must leave it at 1, a difference of 0.
        const int finalAsks = server.requests().count(QStringLiteral("/final"));
        const Outcome out = fetch(d, server.url(QString::fromLatin1(c.target)));
        EXPECT_EQ(out.result == QLatin1String("finished"), c.ok) << c.target << ": " << out.result.toStdString();
        // Has to stop on a mismatch, since front() on an empty list is undefined.
        ASSERT_EQ(asked.size(), c.asked) << c.target;
        if (c.asked)
            EXPECT_EQ(asked.front(), server.url(QStringLiteral("/final")));
        EXPECT_EQ(server.requests().count(QStringLiteral("/final")) - finalAsks, c.ok ? 1 : 0) << c.target;
    }
    EXPECT_TRUE(other.requests().isEmpty());
}

TEST(Downloader, FailuresAreReportedAndTheirBodiesWithheld)
{
    LocalHttpServer server;
    HttpAnswer missing;
    missing.status = 404;
    missing.body = "missing page";
    server.answer(QStringLiteral("/404"), missing);
    HttpAnswer broken = missing;
    broken.status = 500;
    server.answer(QStringLiteral("/500"), broken);
    HttpAnswer dropped;
    dropped.body = patternBytes(100000);
    dropped.dropAfter = 1000;
    server.answer(QStringLiteral("/drop"), dropped);
    HttpAnswer stalled;
    stalled.body = "never sent";
    stalled.stall = true;
    server.answer(QStringLiteral("/stall"), stalled);
    // 201 is a success status in HTTP, yet it has to fail here: its body need not be the resource
    // that was asked for.
    HttpAnswer created;
    created.status = 201;
    created.body = "not the resource";
    server.answer(QStringLiteral("/201"), created);

    for (const char* target : {"/404", "/500", "/drop", "/stall", "/201"}) {
        Downloader d;
        // Ends the stalled answer long before fetch() gives up at 20000, so the failure seen is
        // the downloader's own timeout.
        d.setTimeout(300);
        const Outcome out = fetch(d, server.url(QString::fromLatin1(target)));
        EXPECT_NE(out.result, QStringLiteral("finished")) << target;
        // The reason sent with the signal and the one kept in the object must agree, and the
        // object must be idle again.
        EXPECT_EQ(d.errorString(), out.result);
        EXPECT_FALSE(d.isRunning());
        // The dropped answer is exempt: its status was good, so bytes that arrived before the
        // break may already have been passed on.
        if (qstrcmp(target, "/drop") != 0) {
            EXPECT_TRUE(out.body.isEmpty()) << target;
        }
    }
    // Nothing listens here.
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Its number is read before close(), because a closed
    // server reports port 0; afterwards connections to it are refused.
    closed.listen(QHostAddress::LocalHost, 0);
    const QUrl nobody(QStringLiteral("http://127.0.0.1:%1/x").arg(closed.serverPort()));
    closed.close();
    Downloader d;
    EXPECT_NE(fetch(d, nobody).result, QStringLiteral("finished"));
    // Two schemes other than http and https, and a text with no scheme; each must end in a
    // reported failure, not in a wait without end.
    for (const char* bad : {"file:///etc/passwd", "ftp://127.0.0.1/x", "not an address"}) {
        Downloader e;
        EXPECT_NE(fetch(e, QUrl(QString::fromLatin1(bad))).result, QStringLiteral("finished")) << bad;
    }
}

// A limit holds whether or not the server announces the size: nothing past
// it is handed on, and the download fails with the reason.
TEST(Downloader, BodiesBeyondTheLimitFailBeforeTheLimitIsPassed)
{
    constexpr qint64 kLimit = 100000;
    LocalHttpServer server;
    // 8 << 20 is 8388608 bytes, more than eighty times the limit, so an unannounced body is bound
    // to cross it during the transfer.
    const QByteArray big = patternBytes(8 << 20);
    const QByteArray exact = patternBytes(static_cast<int>(kLimit));
    struct Case {
        const char* target;
        QByteArray body;
        bool announceLength;
        bool finishes;
    };
    // The limit is inclusive: a body of exactly 100000 bytes finishes, with or without an
    // announced length.
    const Case cases[] = {
        {"/big-announced", big, true, false},
        {"/big-unannounced", big, false, false},
        {"/exact-announced", exact, true, true},
        {"/exact-unannounced", exact, false, true},
    };
    for (const Case& c : cases) {
        HttpAnswer a;
        a.body = c.body;
        a.announceLength = c.announceLength;
        server.answer(QString::fromLatin1(c.target), a);
        Downloader d;
        d.setMaximumBytes(kLimit);
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        const Outcome out = fetch(d, server.url(QString::fromLatin1(c.target)), &sink);
        // Checked for failing cases too: bytes below the limit may have been delivered before the
        // failure, but neither the signals nor the sink may exceed it.
        EXPECT_LE(out.body.size(), kLimit) << c.target;
        EXPECT_LE(sink.data().size(), kLimit) << c.target;
        if (c.finishes) {
            EXPECT_EQ(out.result, QStringLiteral("finished")) << c.target;
            EXPECT_EQ(out.body, c.body) << c.target;
        } else {
            EXPECT_TRUE(out.result.contains(QStringLiteral("larger than 100000 bytes")))
                << c.target << ": " << out.result.toStdString();
        }
    }
}

TEST(Downloader, HttpsCertificatesAreChecked)
{
    QTemporaryDir dir;
    QSslCertificate certificate;
    QSslKey key;
    ASSERT_TRUE(morvex::testkit::makeTestCertificate(dir.path(), certificate, key));
    LocalHttpServer server(certificate, key);
    HttpAnswer doc;
    doc.body = "secret document";
    server.answer(QStringLiteral("/doc"), doc);
    // Same host and port as the https server, so the scheme is the only thing that changes.
    server.redirect(QStringLiteral("/plain"), "http://127.0.0.1:" + QByteArray::number(server.port()) + "/doc");

    // A certificate nobody vouches for: refused, nothing delivered.
    Downloader untrusted;
    const Outcome refused = fetch(untrusted, server.url(QStringLiteral("/doc")));
    EXPECT_NE(refused.result, QStringLiteral("finished"));
    EXPECT_TRUE(refused.body.isEmpty());

    // Once the certificate is trusted the same address works; a redirect
    // down to http is another origin and refused.
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    // Starts as a copy of the current default, so the test certificate is added to the existing
    // authorities and replaces none.
    QSslConfiguration trusting = previous;
    trusting.addCaCertificate(certificate);
    // The default configuration holds for the whole process and must be set before the next
    // downloads start. The checks up to its restoration are EXPECTs: an ASSERT would return early
    // and leave the certificate trusted for later tests.
    QSslConfiguration::setDefaultConfiguration(trusting);
    Downloader trusted;
    const Outcome ok = fetch(trusted, server.url(QStringLiteral("/doc")));
    EXPECT_EQ(ok.result, QStringLiteral("finished"));
    EXPECT_EQ(ok.body, doc.body);
    Downloader downgraded;
    EXPECT_NE(fetch(downgraded, server.url(QStringLiteral("/plain"))).result, QStringLiteral("finished"));
    QSslConfiguration::setDefaultConfiguration(previous);
}

TEST(Downloader, ACancelEndsSilently)
{
    LocalHttpServer server;
    server.answer(QStringLiteral("/slow"), trickledAnswer(patternBytes(200000), 1000, 10));
    Downloader d;
    // fetch() is not used here, since it waits for an end that a cancelled download never signals;
    // the proxy is therefore switched off by hand.
    d.setProxy(QNetworkProxy::NoProxy);
    QSignalSpy done(&d, &Downloader::finished);
    QSignalSpy failed(&d, &Downloader::failed);
    QSignalSpy data(&d, &Downloader::dataReceived);
    d.start(server.url(QStringLiteral("/slow")));
    // The first chunk shows that the transfer is under way, so the cancel hits a running download.
    ASSERT_TRUE(data.wait(5000));
    d.cancel();
    EXPECT_FALSE(d.isRunning());
    const int chunks = data.size();
    // Keeps the event loop turning, so that a signal still queued or a late chunk would reach the
    // spies and break the counts below.
    QTest::qWait(200);
    EXPECT_EQ(done.size(), 0);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_EQ(data.size(), chunks);
}

// HttpDownloader: the byte array, the 0 to 50 window, redirects and errors.
struct HttpDownloaderTest : ::testing::Test {
    // Runs after all members are initialised, so down already exists.
    HttpDownloaderTest() { down.transfer().setProxy(QNetworkProxy::NoProxy); }

    LocalHttpServer server;
    // Declared before down, which keeps its address, and down before the spies that watch it.
    // Members are built in this order and destroyed in reverse, so no pointer outlives its target.
    QByteArray array;
    HttpDownloader down{&array};
    QSignalSpy finished{&down, &HttpDownloader::finished};
    QSignalSpy redirected{&down, &HttpDownloader::redirected};
    QSignalSpy error{&down, &HttpDownloader::errorOccurred};
    QSignalSpy percent{&down, &HttpDownloader::percentageCompleted};
};

TEST_F(HttpDownloaderTest, FillsItsArrayInsideTheProgressWindow)
{
    HttpAnswer doc;
    doc.body = patternBytes(1000);
    server.answer(QStringLiteral("/doc"), doc);
    server.redirect(QStringLiteral("/moved"), "doc");
    HttpAnswer unsized = doc;
    unsized.announceLength = false;
    server.answer(QStringLiteral("/nosize"), unsized);
    HttpAnswer missing;
    missing.status = 404;
    server.answer(QStringLiteral("/missing"), missing);

    // The percentage rule itself.
    down.downloadProgress(500, 1000);
    down.downloadProgress(1000, 1000);
    down.downloadProgress(10, -1);
    down.downloadProgress(0, 0);
    ASSERT_EQ(percent.size(), 2);
    EXPECT_EQ(percent.at(0).at(0).toInt(), 25);
    EXPECT_EQ(percent.at(1).at(0).toInt(), 50);
    // Drops the signals of the direct calls; otherwise the check for 50 after the download could
    // pass on an old one.
    percent.clear();

    down.setUrl(server.url(QStringLiteral("/doc")).toString());
    down.startDownload();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(array, doc.body);
    ASSERT_FALSE(percent.isEmpty());
    EXPECT_EQ(percent.last().at(0).toInt(), 50);

    // A second start appends.
    down.startDownload();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(array, doc.body + doc.body);

    // A redirect empties the array before the new request; the array then
    // holds the target alone.
    QByteArray atRedirect = "unset";
    QObject::connect(&down, &HttpDownloader::redirected, [&] { atRedirect = array; });
    down.setUrl(server.url(QStringLiteral("/moved")).toString());
    down.startDownload();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(redirected.size(), 1);
    EXPECT_TRUE(atRedirect.isEmpty());
    // The array held two copies, 2000 bytes, before this start; one copy now shows that the
    // redirect dropped them.
    EXPECT_EQ(array, doc.body);
    // After a redirect url() gives the address that was finally loaded, not the one that was set.
    EXPECT_EQ(down.url(), server.url(QStringLiteral("/doc")));

    // No size: no percentage.
    percent.clear();
    // Emptied by hand, because a start without a redirect appends.
    array.clear();
    down.setUrl(server.url(QStringLiteral("/nosize")).toString());
    down.startDownload();
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(array, doc.body);
    EXPECT_TRUE(percent.isEmpty());

    down.setUrl(server.url(QStringLiteral("/missing")).toString());
    down.startDownload();
    ASSERT_TRUE(error.wait(5000));
    // The spy counts over the whole test: /doc twice, /moved and /nosize make four, and the 404
    // adds none.
    EXPECT_EQ(finished.size(), 4);
}

TEST_F(HttpDownloaderTest, ACancelEmitsNothing)
{
    const HttpAnswer slow = trickledAnswer(patternBytes(100000), 500, 10);
    server.answer(QStringLiteral("/slow"), slow);
    down.setUrl(server.url(QStringLiteral("/slow")).toString());
    down.startDownload();
    // Waits for the first bytes in the array, so the cancel falls in the middle of the transfer.
    ASSERT_TRUE(waitUntil([&] { return !array.isEmpty(); }, 5000));
    down.cancelDownload();
    QTest::qWait(200);
    // Sizes cannot be negative, so a sum of 0 means that each of the three spies is empty.
    EXPECT_EQ(finished.size() + redirected.size() + error.size(), 0);
    // Proves that the cancel came before the whole body was in; otherwise the silence would show
    // nothing.
    EXPECT_LT(array.size(), slow.body.size());
}

} // namespace
