#ifndef IMAGESETDWNLOADER_H
#define IMAGESETDWNLOADER_H

#include "common_libs/network/downloader.h"
#include "user_interface/services/endpoints.h"

#include <QFileInfo>
#include <QFont>
#include <QMainWindow>
#include <QUrl>

#include <memory>

class QCheckBox;
class QProgressBar;
class QPushButton;
class QSaveFile;
class QSslError;
class QNetworkReply;

// The sample image-set downloader: six covers with a check box each, one set
// chosen at a time, downloaded with progress into "<name>.zip" in a folder the
// user picks. The archive is written as it arrives into a temporary file that
// takes the final name only when the whole answer has arrived: a failed or
// cancelled download leaves no partial archive and an older archive of the
// same name untouched. A server that announces no size gets a busy bar. An
// answer larger than kMaxArchiveBytes fails (at once when its size is
// announced, else before the first byte past it reaches the disk), so that a
// server that never stops cannot fill the chosen disk.
//
// The window sets *openFlag while it is open and clears it when it closes
// (closing hides it). It keeps itself inside the free desktop area (15 pixels
// from the right end, 45 from the bottom). GUI thread only.
class FtpWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int kSetCount = 6;
    // Far above the largest sample set.
    static constexpr qint64 kMaxArchiveBytes = qint64(2) << 30;

    FtpWindow(bool* openFlag, const hv::gui::Endpoints& endpoints, QWidget* parent = nullptr);
    ~FtpWindow() override;

    QCheckBox* coverBox(int i) const { return coverBoxes[i]; }
    QPushButton* coverButton(int i) const { return coverButtons[i]; }
    QPushButton* downloadButtonWidget() const { return downloadButton; }
    QProgressBar* progressBar() const { return downloadProgressBar; }
    QUrl chosenUrl() const { return url; }
    bool isDownloading() const { return transfer.isRunning(); }
    hv::net::Downloader& downloader() { return transfer; }

Q_SIGNALS:
    void percentageCompleted(int percentage);
    // Declared for the window's users; never emitted.
    void setIsFakeAsFalse();

public Q_SLOTS:
    void coverChecked1() { coverChecked(0); }
    void coverChecked2() { coverChecked(1); }
    void coverChecked3() { coverChecked(2); }
    void coverChecked4() { coverChecked(3); }
    void coverChecked5() { coverChecked(4); }
    void coverChecked6() { coverChecked(5); }
    void urlCheckedState();
    void downloadStart();
    void httpReadyRead(const QByteArray& chunk);
    void httpFinished();
    void downloadProgress(qint64 received, qint64 total);
    // Certificate errors are never ignored; the download fails with them.
    void sslErrors(QNetworkReply*, const QList<QSslError>&) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void coverChecked(int i);
    void downloadFile();
    void startRequest(const QUrl& address);
    void resetSelection();
    void httpFailed(const QString& reason);
    void setCoversEnabled(bool enabled);

    hv::gui::Endpoints endpoints;
    hv::net::Downloader transfer;
    std::unique_ptr<QSaveFile> file;
    bool requestAborted = false;
    QFileInfo fileInfo;
    QUrl url;
    QCheckBox* coverBoxes[kSetCount];
    QPushButton* coverButtons[kSetCount];
    QPushButton* downloadButton;
    QProgressBar* downloadProgressBar;
    int progressValue = 0;
    QFont labelFont;
    int clickCount = 0;
    bool* openFlag;
};

#endif
