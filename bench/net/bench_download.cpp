// Streams a large body from a server on 127.0.0.1 through hv::net::Downloader
// into a file and prints the throughput, the growth of the peak resident
// memory and the longest stall of the event loop (the GUI thread's).
//
// Usage: bench_download [megabytes=200]
#include "common_libs/network/downloader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Returns the number on the first status line that starts with key, or -1 when the file cannot be
// opened or no line matches. The key must carry its own colon. For a line "VmHWM:", a tab and
// "5120 kB", cutting the 6 characters of the key and trimming leaves "5120 kB", and the part
// before the space gives 5120.
long statusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<int>(std::strlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

// One connection, one answer of the given size, written 1 MB at a time from
// its own thread so that the server takes no part in the measured loop.
class StreamingServer
{
public:
    explicit StreamingServer(long long bytes) : bytes_(bytes)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname()
        // below reads back which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The thread starts last because serve() uses bytes_ and fd_. The socket is already
        // listening, so a client that connects before accept() runs waits in the backlog.
        thread_ = std::thread([this] { serve(); });
    }
    ~StreamingServer()
    {
        // The join returns once serve() has handled its one connection, so a client must connect
        // before the server is destroyed. fd_ is closed afterwards because the thread accepts on
        // it.
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

private:
    void serve()
    {
        const int client = ::accept(fd_, nullptr, nullptr);
        char request[4096];
        ::recv(client, request, sizeof request, 0);
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes_) + "\r\nConnection: close\r\n\r\n";
        ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
        std::vector<char> chunk(1 << 20);
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>(i * 131);
        long long left = bytes_;
        // send() may take less than it is offered, so left falls by the accepted count. The
        // following send starts at the front of the chunk again: the total length is exact, but
        // the pattern may jump after a partial send. MSG_NOSIGNAL turns a vanished client into an
        // error that ends the loop instead of a SIGPIPE.
        while (left > 0) {
            const ssize_t sent = ::send(client, chunk.data(),
                                        static_cast<size_t>(std::min<long long>(left, chunk.size())), MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            left -= sent;
        }
        ::close(client);
    }

    long long bytes_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 200;
    const long long bytes = megabytes * 1024 * 1024;
    QTemporaryDir dir;
    QSaveFile file(dir.filePath(QStringLiteral("body.bin")));
    file.open(QIODevice::WriteOnly);

    StreamingServer server(bytes);
    hv::net::Downloader downloader;
    downloader.setProxy(QNetworkProxy::NoProxy);

    // The longest gap between ticks of a 1 ms timer is the loop's longest stall.
    QElapsedTimer tick;
    qint64 longestStall = 0;
    QTimer probe;
    // restart() returns the milliseconds since the previous tick and begins the next gap. If a
    // slot holds the loop for 40 ms, the timer cannot fire meanwhile and the next tick reports
    // about 40.
    QObject::connect(&probe, &QTimer::timeout, [&] { longestStall = std::max(longestStall, tick.restart()); });

    bool ok = false;
    QObject::connect(&downloader, &hv::net::Downloader::finished, [&] {
        ok = true;
        app.quit();
    });
    QObject::connect(&downloader, &hv::net::Downloader::failed, [&](const QString& why) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(why));
        app.quit();
    });

    const long rssBefore = statusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    // tick has to run before the probe fires, since its first restart() measures from here.
    tick.start();
    probe.start(1);
    downloader.start(QUrl(QStringLiteral("http://127.0.0.1:%1/big").arg(server.port())), &file);
    app.exec();
    const double seconds = clock.elapsed() / 1000.0;
    // VmHWM is the highest resident size of the whole process life, so buffers already freed by
    // now still count towards the growth.
    const long peak = statusKb("VmHWM:");
    // QSaveFile writes to a temporary file and gives it the final name on commit(), so the size
    // printed below can be read only after this. The clock was read earlier and leaves the commit
    // out.
    file.commit();
    std::printf("downloaded %lld MB in %.2f s: %.0f MB/s\n", megabytes, seconds, megabytes / seconds);
    std::printf("peak memory growth: %.1f MB (VmHWM %ld kB, RSS before %ld kB)\n", (peak - rssBefore) / 1024.0, peak,
                rssBefore);
    std::printf("longest event-loop stall: %lld ms\n", static_cast<long long>(longestStall));
    std::printf("file size: %lld bytes, %s\n", static_cast<long long>(QFileInfo(file.fileName()).size()),
                ok ? "complete" : "FAILED");
    return ok ? 0 : 1;
}
