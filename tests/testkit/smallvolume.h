#pragma once

// A small tmpfs volume mounted for one test, so that a writer meets a disk
// that is really full: the file system itself refuses the write, as a full
// disk does, at whatever moment the writer's data reaches it. Mounting needs
// the right to mount (the tests run as root); a test that cannot mount
// fails, it does not skip.

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace morvex::testkit
{

class SmallVolume
{
public:
    explicit SmallVolume(qint64 bytes)
    {
        if (!dir_.isValid()) {
            error_ = QStringLiteral("no temporary folder");
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0, options.constData()) != 0) {
            error_ = QStringLiteral("cannot mount a tmpfs (the test needs the right to mount): ") +
                     QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        mounted_ = true;
    }
    ~SmallVolume()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted() const { return mounted_; }
    QString error() const { return error_; }
    QString path() const { return dir_.path(); }

    // Fills the volume with a file of its own until only about room bytes
    // (rounded to whole pages) are left for others.
    bool fill(qint64 room)
    {
        const QByteArray reserve = QFile::encodeName(QDir(path()).filePath(QStringLiteral(".reserve")));
        const QByteArray filler = QFile::encodeName(QDir(path()).filePath(QStringLiteral(".filler")));
        if (room > 0 && !writeUpTo(reserve, room))
            return false;
        writeUpTo(filler, -1);
        return ::unlink(reserve.constData()) == 0 || room == 0;
    }

private:
    // Appends zeros to the file until limit bytes, or until the volume is
    // full when limit is negative.
    static bool writeUpTo(const QByteArray& file, qint64 limit)
    {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd < 0)
            return false;
        static const char zeros[4096] = {};
        qint64 written = 0;
        while (limit < 0 || written < limit) {
            const qint64 piece = limit < 0 ? qint64(sizeof zeros) : std::min<qint64>(sizeof zeros, limit - written);
            const ssize_t n = ::write(fd, zeros, static_cast<size_t>(piece));
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd);
        return limit < 0 || written == limit;
    }

    QTemporaryDir dir_;
    QString error_;
    bool mounted_ = false;
};

} // namespace morvex::testkit
