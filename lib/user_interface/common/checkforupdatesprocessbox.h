#ifndef CHECKFORUPDATESPROCESSBOX_H
#define CHECKFORUPDATESPROCESSBOX_H

#include <QMainWindow>
#include <QString>

class QLabel;
class QMovie;
class QPushButton;
class UpdateManagerThread;

// The small window of one update check: a loading animation while the
// checker works, then its result. Up to date: ":/uptodate.jpg" with Cancel.
// An update is required: ":/warning_message.jpg" with OK (asks for the update
// program through startUpdaterSignal()) and Cancel. The check failed:
// "Could not check for updates." with Cancel, so the box never waits for
// ever. Closing hides the box; it stays a child of its parent.
//
// It keeps itself inside the free desktop area (15 pixels from the right end,
// 35 from the bottom) when the mouse enters or leaves it. GUI thread only.
class CheckForUpdatesProcessBox : public QMainWindow
{
    Q_OBJECT

public:
    CheckForUpdatesProcessBox(QWidget* parent, UpdateManagerThread* checker);
    ~CheckForUpdatesProcessBox() override;

    // The picture shown (":/loading.gif" while waiting); empty after a failure.
    const QString& pictureName() const { return pictureName_; }
    QString messageText() const;
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

Q_SIGNALS:
    void startUpdaterSignal();

public Q_SLOTS:
    void CheckForUpdatesProcessCompleteSlot(bool upToDate);
    void CheckForUpdatesProcessFailedSlot();
    void okClicked();
    void cancelClicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Replaces the central widget by the result: a picture or a text, then
    // the row of buttons.
    void showResult(QWidget* content, bool offerUpdate);
    QLabel* pictureLabel(const QString& name);

    QMovie* movie_ = nullptr;
    QString pictureName_;
    QLabel* messageLabel_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

#endif
