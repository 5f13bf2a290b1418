/*
 * Lets the user pick one of six sample sets and downloads its zip archive into a chosen folder. A
 * click on a cover or its box leads to urlCheckedState, which stores the address and locks the
 * other sets; downloadStart then asks for the folder and opens a QSaveFile. The transfer writes
 * into that file through a plain pointer, so it must be finished or cancelled before the file is
 * released. Its signals drive the progress bar and end in httpFinished, which commits the file, or
 * httpFailed, which drops it; both return the window to its unselected state.
 */
#include "imagesetdwnloader.h"

#include "keeponscreen.h"

#include "common_libs/util/savefilecommit.h"
#include "user_interface/services/uiservices.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>

namespace
{

// name becomes part of the address and of the saved file's name, while label is just the text
// shown. A QRect made from two points includes both corners, so (70, 125) to (134, 154) is 65 by
// 30 pixels.
struct SampleSet {
    const char* cover;
    const char* label;
    const char* name;
    QRect labelRect;
};

// The order is the layout: an entry's index gives its column, its row and the coverChecked slot
// wired to its button.
const SampleSet kSets[FtpWindow::kSetCount] = {
    {":/apple_model.jpg", "Apple", "apple_bite", QRect(QPoint(70, 125), QPoint(134, 154))},
    {":/ganesha.jpg", "Ganesha", "GaneshaMaitraka", QRect(QPoint(175, 125), QPoint(274, 154))},
    {":/pizza.jpg", "Pizza", "Pizza", QRect(QPoint(300, 125), QPoint(399, 154))},
    {":/wisdom_ship.jpg", "Statue", "wisdom_ship", QRect(QPoint(60, 255), QPoint(159, 284))},
    {":/garlic_bread.jpg", "Bread", "Garlic_Bread", QRect(QPoint(190, 255), QPoint(289, 284))},
    {":/face_image.jpg", "Face", "face_img", QRect(QPoint(300, 255), QPoint(399, 284))},
};

const int kColumns[3] = {40, 150, 260};

} // namespace

FtpWindow::FtpWindow(bool* openFlag, const hv::gui::Endpoints& endpoints, QWidget* parent)
    : QMainWindow(parent), endpoints(endpoints), openFlag(openFlag)
{
    setFixedSize(400, 350);
    labelFont.setPointSize(9);
    auto title = new QLabel(QStringLiteral("Select any Imageset"), this);
    title->setGeometry(QRect(QPoint(40, 10), QPoint(199, 39)));
    for (int i = 0; i < kSetCount; ++i) {
        // For i = 4 the column is 4 % 3 = 1, so left is 150, and the second row puts the button at
        // (150, 180) to (249, 259), which is 100 by 80 pixels.
        const int left = kColumns[i % 3];
        const bool firstRow = i < 3;
        coverButtons[i] = new QPushButton(this);
        coverButtons[i]->setGeometry(QRect(QPoint(left, firstRow ? 50 : 180), QPoint(left + 99, firstRow ? 129 : 259)));
        coverButtons[i]->setStyleSheet(QStringLiteral("background-image: url(%1);").arg(QLatin1String(kSets[i].cover)));
        coverBoxes[i] = new QCheckBox(this);
        coverBoxes[i]->setGeometry(QRect(QPoint(left, firstRow ? 42 : 172), QPoint(left + 19, firstRow ? 71 : 201)));
        auto label = new QLabel(QLatin1String(kSets[i].label), this);
        label->setGeometry(kSets[i].labelRect);
        label->setFont(labelFont);
        // clicked fires for the user's clicks but not for setChecked, so code that sets a box
        // itself has to call urlCheckedState afterwards.
        connect(coverBoxes[i], &QCheckBox::clicked, this, &FtpWindow::urlCheckedState);
    }
    connect(coverButtons[0], &QPushButton::clicked, this, &FtpWindow::coverChecked1);
    connect(coverButtons[1], &QPushButton::clicked, this, &FtpWindow::coverChecked2);
    connect(coverButtons[2], &QPushButton::clicked, this, &FtpWindow::coverChecked3);
    connect(coverButtons[3], &QPushButton::clicked, this, &FtpWindow::coverChecked4);
    connect(coverButtons[4], &QPushButton::clicked, this, &FtpWindow::coverChecked5);
    connect(coverButtons[5], &QPushButton::clicked, this, &FtpWindow::coverChecked6);

    downloadButton = new QPushButton(QStringLiteral("Download"), this);
    downloadButton->setGeometry(QRect(QPoint(290, 300), QPoint(354, 323)));
    // Stays off until urlCheckedState finds a checked box and has set the address.
    downloadButton->setEnabled(false);
    connect(downloadButton, &QPushButton::clicked, this, &FtpWindow::downloadStart);
    downloadProgressBar = new QProgressBar(this);
    downloadProgressBar->setGeometry(QRect(QPoint(40, 302), QPoint(289, 321)));
    downloadProgressBar->setStyleSheet(
        QStringLiteral(" QProgressBar {  text-align: top;  border-radius: 20px;}  QProgressBar::chunk {  "
                       "background-color: green; margin: 0.5px; }"));
    downloadProgressBar->setValue(0);
    // Connected once: a second download must not move the bar twice.
    connect(this, &FtpWindow::percentageCompleted, downloadProgressBar, &QProgressBar::setValue);

    transfer.setMaximumBytes(kMaxArchiveBytes);
    connect(&transfer, &hv::net::Downloader::dataReceived, this, &FtpWindow::httpReadyRead);
    connect(&transfer, &hv::net::Downloader::progress, this, &FtpWindow::downloadProgress);
    connect(&transfer, &hv::net::Downloader::finished, this, &FtpWindow::httpFinished);
    connect(&transfer, &hv::net::Downloader::failed, this, &FtpWindow::httpFailed);

    // The flag belongs to the caller and may be null; when given, it must outlive this window,
    // because closeEvent writes to it again.
    if (openFlag)
        *openFlag = true;
    // The window filters its own events, which is how eventFilter gets to see Enter and Leave.
    installEventFilter(this);
}

FtpWindow::~FtpWindow()
{
    // Cancelled before the file goes, since the transfer still holds a pointer to it. An
    // uncommitted file leaves the target on disk as it was.
    transfer.cancel();
    if (file)
        file->cancelWriting();
}

// Toggles the set from its cover. The first click finds clickCount at 0, checks the box and raises
// the count to 1; the second finds the box checked, clears it and returns the count to 0. A box
// ticked directly leaves the count at 0, yet its cover still clears it through the first branch.
void FtpWindow::coverChecked(int i)
{
    if (coverBoxes[i]->isChecked()) {
        qDebug() << "Called";
        coverBoxes[i]->setChecked(false);
        urlCheckedState();
        clickCount = 0;
    } else if (clickCount == 0) {
        qDebug() << clickCount;
        coverBoxes[i]->setChecked(true);
        ++clickCount;
        urlCheckedState();
    } else {
        qDebug() << "Called";
        coverBoxes[i]->setChecked(false);
        urlCheckedState();
        clickCount = 0;
    }
}

void FtpWindow::setCoversEnabled(bool enabled)
{
    for (int i = 0; i < kSetCount; ++i) {
        coverBoxes[i]->setEnabled(enabled);
        coverButtons[i]->setEnabled(enabled);
    }
}

// Takes the first checked box, stores its address and leaves just that set enabled, so the user
// can undo the choice but not add a second. With no box checked, all sets open up and Download is
// disabled.
void FtpWindow::urlCheckedState()
{
    coverBoxes[0]->setEnabled(true);
    coverButtons[0]->setEnabled(true);
    for (int i = 0; i < kSetCount; ++i) {
        if (!coverBoxes[i]->isChecked())
            continue;
        url = endpoints.sampleSet(QLatin1String(kSets[i].name));
        for (int k = 0; k < kSetCount; ++k) {
            coverBoxes[k]->setEnabled(k == i);
            coverButtons[k]->setEnabled(k == i);
        }
        downloadButton->setEnabled(true);
        return;
    }
    setCoversEnabled(true);
    clickCount = 0;
    downloadButton->setEnabled(false);
}

void FtpWindow::resetSelection()
{
    for (QCheckBox* box : coverBoxes)
        box->setChecked(false);
    setCoversEnabled(true);
    clickCount = 0;
    downloadButton->setEnabled(false);
    // Ends the busy display, which downloadProgress sets up as the range 0 to 0.
    downloadProgressBar->setRange(0, 100);
}

void FtpWindow::downloadStart()
{
    // Locked before the folder dialog opens; each early return in downloadFile calls
    // resetSelection to unlock the window again.
    setCoversEnabled(false);
    downloadButton->setEnabled(false);
    downloadFile();
}

void FtpWindow::downloadFile()
{
    qDebug() << "Start download";
    qDebug() << "Image Url Path: " << url.toString();
    // The set's name is the whole query; the names are the window's own.
    const QString name = url.query();
    const QString folder = hv::gui::ui().directory(this, QStringLiteral("Select a Directory"), QDir::currentPath());
    // An empty folder means the dialog was cancelled. A slash in the name would point into another
    // folder; a name such as Pizza with folder /data gives /data/Pizza.zip.
    if (folder.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('/'))) {
        resetSelection();
        return;
    }
    const QString fileName = name + QStringLiteral(".zip");
    const QString path = QDir(folder).filePath(fileName);
    fileInfo = QFileInfo(path);
    qDebug() << "File :" << path;
    if (fileInfo.exists()) {
        const QMessageBox::StandardButton answer = hv::gui::ui().message(
            this, QMessageBox::Question, QStringLiteral("Information"),
            QStringLiteral("There already exists a file called %1 in the current directory. Overwrite?").arg(fileName),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            resetSelection();
            return;
        }
        // The old archive is replaced only once the new one is complete.
    }
    qDebug() << "called in Download Function";
    file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        hv::gui::ui().message(this, QMessageBox::Information, QStringLiteral("Services"),
                              QStringLiteral("Unable to save the file %1: %2.").arg(fileName, file->errorString()),
                              QMessageBox::Ok, QMessageBox::Ok);
        // Released after the message, which still needs its errorString.
        file.reset();
        qDebug() << "called in Download Function under";
        resetSelection();
        return;
    }
    requestAborted = false;
    startRequest(url);
}

void FtpWindow::startRequest(const QUrl& address)
{
    qDebug() << "Start Request";
    // The transfer borrows the file; ownership stays with the window, which must not reset it
    // while the transfer runs.
    transfer.start(address, file.get());
}

void FtpWindow::httpReadyRead(const QByteArray&)
{
    // The downloader has written the data to the file already.
    qDebug() << "httpReadyRead";
}

void FtpWindow::downloadProgress(qint64 received, qint64 total)
{
    if (total <= 0) {
        // No size announced: a busy bar until the end.
        downloadProgressBar->setRange(0, 0);
        return;
    }
    // Multiplied before dividing, in 64 bits: 512 of 2048 bytes gives 25, where dividing first
    // would give 0. The result is cut, so 1999 of 2000 is 99, and 100 needs the full size.
    progressValue = static_cast<int>(received * 100 / total);
    Q_EMIT percentageCompleted(progressValue);
    if (progressValue != 100) {
        setCoversEnabled(false);
        downloadButton->setEnabled(false);
    } else {
        for (QCheckBox* box : coverBoxes)
            box->setChecked(false);
        setCoversEnabled(true);
    }
}

void FtpWindow::httpFinished()
{
    qDebug() << "called after Finished";
    QString why;
    // The target gets the new content at the commit. A missing file counts as not saved and takes
    // the failure path.
    const bool saved = file && hv::util::commitSaveFile(*file, why);
    // Read before the reset below, as the failure message needs the name.
    const QString target = file ? QDir::toNativeSeparators(file->fileName()) : QString();
    file.reset();
    if (!saved) {
        httpFailed(QStringLiteral("cannot write %1: %2").arg(target, why));
        return;
    }
    resetSelection();
    hv::gui::ui().message(this, QMessageBox::Information, QStringLiteral("Info"),
                          QStringLiteral("Sample Imageset Downloading Completed"), QMessageBox::Ok, QMessageBox::Ok);
    progressValue = 0;
    Q_EMIT percentageCompleted(0);
}

// Serves the transfer's failure signal and a failed commit from httpFinished. In the second case
// the file is already null, hence the test.
void FtpWindow::httpFailed(const QString& reason)
{
    if (file)
        file->cancelWriting();
    file.reset();
    // Restores the 0 to 100 range before the bar is sent back to 0, and frees the controls before
    // the message is shown.
    resetSelection();
    progressValue = 0;
    Q_EMIT percentageCompleted(0);
    hv::gui::ui().message(this, QMessageBox::Information, QStringLiteral("Services"),
                          QStringLiteral("Download failed: %1.").arg(reason), QMessageBox::Ok, QMessageBox::Ok);
}

void FtpWindow::closeEvent(QCloseEvent* event)
{
    if (transfer.isRunning()) {
        const QMessageBox::StandardButton answer =
            hv::gui::ui().message(this, QMessageBox::Question, QStringLiteral("Warning"),
                                  QStringLiteral("Are you sure you want to cancel download?"),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        // Without a Yes the window stays open and the transfer carries on untouched.
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        requestAborted = true;
        progressValue = 0;
        Q_EMIT percentageCompleted(0);
        // The transfer is stopped first, so nothing writes to the file while it is dropped.
        transfer.cancel();
        if (file)
            file->cancelWriting();
        file.reset();
        resetSelection();
    }
    // Cleared once the close is certain; a refused close returns earlier and keeps the flag set,
    // which blocks a second window.
    if (openFlag)
        *openFlag = false;
    event->accept();
}

bool FtpWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != this || (event->type() != QEvent::Enter && event->type() != QEvent::Leave))
        return QMainWindow::eventFilter(watched, event);
    hv::gui::keepOnScreen(*this, hv::gui::ui().availableGeometry(), 15, 45);
    // Enter and Leave end here and do not reach QMainWindow; other events take the normal path
    // above.
    return true;
}
