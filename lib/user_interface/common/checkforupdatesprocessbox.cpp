/*
 * Shows a loading animation until the checker thread signals its result, then replaces the central
 * widget with a result page. Both result slots build their content and pass it to showResult(),
 * which adds the buttons. One QMovie, owned by the box, plays the animation and shows the still
 * pictures.
 */
#include "checkforupdatesprocessbox.h"

#include "keeponscreen.h"

#include "user_interface/services/uiservices.h"
#include "user_interface/worker_threads/updatemanagerthread.h"

#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QVBoxLayout>

CheckForUpdatesProcessBox::CheckForUpdatesProcessBox(QWidget* parent, UpdateManagerThread* checker)
    : QMainWindow(parent)
{
    setCentralWidget(pictureLabel(QStringLiteral(":/loading.gif")));
    connect(checker, &UpdateManagerThread::checkForUpdateDoneSignal, this,
            &CheckForUpdatesProcessBox::CheckForUpdatesProcessCompleteSlot);
    connect(checker, &UpdateManagerThread::checkForUpdateFailedSignal, this,
            &CheckForUpdatesProcessBox::CheckForUpdatesProcessFailedSlot);
    // The box filters its own events, so eventFilter() sees Enter and Leave before the normal
    // handlers do.
    installEventFilter(this);
}

CheckForUpdatesProcessBox::~CheckForUpdatesProcessBox()
{
    qDebug() << "Killed";
}

QString CheckForUpdatesProcessBox::messageText() const
{
    return messageLabel_ ? messageLabel_->text() : QString();
}

QLabel* CheckForUpdatesProcessBox::pictureLabel(const QString& name)
{
    pictureName_ = name;
    auto label = new QLabel;
    // One player for the loading animation and the result pictures.
    if (!movie_)
        movie_ = new QMovie(this);
    // The player is stopped before its file changes. The label only refers to the movie, so
    // replacing the label does not destroy it.
    movie_->stop();
    movie_->setFileName(name);
    label->setMovie(movie_);
    movie_->start();
    return label;
}

void CheckForUpdatesProcessBox::showResult(QWidget* content, bool offerUpdate)
{
    setFixedSize(380, 200);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"));
    cancelButton_->setFixedWidth(100);
    connect(cancelButton_, &QPushButton::clicked, this, &CheckForUpdatesProcessBox::cancelClicked);
    auto buttons = new QHBoxLayout;
    // An OK button from an earlier result goes with the old page, so okButton() must not keep
    // pointing at it.
    okButton_ = nullptr;
    if (offerUpdate) {
        okButton_ = new QPushButton(QStringLiteral("OK"));
        okButton_->setFixedWidth(100);
        connect(okButton_, &QPushButton::clicked, this, &CheckForUpdatesProcessBox::okClicked);
        buttons->addWidget(okButton_);
    }
    buttons->addWidget(cancelButton_);
    auto widget = new QWidget;
    auto column = new QVBoxLayout(widget);
    column->addWidget(content);
    column->addLayout(buttons);
    setFixedSize(380, 250);
    setCentralWidget(widget);
}

void CheckForUpdatesProcessBox::CheckForUpdatesProcessCompleteSlot(bool upToDate)
{
    // A label from an earlier failure is deleted with the page it was on; messageText() would
    // otherwise read through a stale pointer.
    messageLabel_ = nullptr;
    showResult(pictureLabel(upToDate ? QStringLiteral(":/uptodate.jpg") : QStringLiteral(":/warning_message.jpg")),
               !upToDate);
}

void CheckForUpdatesProcessBox::CheckForUpdatesProcessFailedSlot()
{
    if (movie_)
        movie_->stop();
    pictureName_.clear();
    messageLabel_ = new QLabel(QStringLiteral("Could not check for updates."));
    messageLabel_->setAlignment(Qt::AlignCenter);
    showResult(messageLabel_, false);
}

void CheckForUpdatesProcessBox::okClicked()
{
    qDebug() << "OK Clicked";
    // Closed first, so the box is already hidden when a receiver starts the update program.
    close();
    Q_EMIT startUpdaterSignal();
}

void CheckForUpdatesProcessBox::cancelClicked()
{
    qDebug() << "Cancel Clicked";
    close();
}

bool CheckForUpdatesProcessBox::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != this || (event->type() != QEvent::Enter && event->type() != QEvent::Leave))
        return QMainWindow::eventFilter(watched, event);
    hv::gui::keepOnScreen(*this, hv::gui::ui().availableGeometry(), 15, 35);
    // Enter and Leave end here and do not reach the window's own handling; other events went to
    // the base class above.
    return true;
}
