// A thread emits a queued signal and writes the value only afterwards, while
// the slot on the main thread reads it: nothing orders the write and the
// read. Built only under ThreadSanitizer with the QtCore hooks preloaded; its
// test passes when the report names this race, so hooks that order more than
// what a signal hands over fail it.
#include <QCoreApplication>
#include <QObject>

#include <cstdio>
#include <thread>

class Sender : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void ready();
};

class Receiver : public QObject
{
    Q_OBJECT
public:
    int* value = nullptr;
    int seen = -1;

public Q_SLOTS:
    void take()
    {
        seen = *value;
        QCoreApplication::quit();
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int value = 0;
    Sender sender;
    Receiver receiver;
    receiver.value = &value;
    QObject::connect(&sender, &Sender::ready, &receiver, &Receiver::take, Qt::QueuedConnection);
    std::thread writer([&] {
        Q_EMIT sender.ready();
        value = 42;
    });
    app.exec();
    writer.join();
    std::printf("seen %d\n", receiver.seen);
    return 0;
}

#include "racyqueuedsignal.moc"
