#include "testkit/threadendfence.h"

#include <QThread>

namespace morvex::testkit
{

ThreadEndFence::ThreadEndFence(QThread& thread)
{
    // Direct: the store runs on the finishing thread, after its run().
    connection_ = QObject::connect(
        &thread, &QThread::finished, &thread, [this] { ended_.store(true, std::memory_order_release); },
        Qt::DirectConnection);
}

ThreadEndFence::~ThreadEndFence()
{
    QObject::disconnect(connection_);
}

} // namespace morvex::testkit
