#ifndef HV_GUI_WORKERPORT_H
#define HV_GUI_WORKERPORT_H

#include <QObject>

namespace hv
{
namespace gui
{

// What the main window sees of one long-running stage: it starts it, asks
// whether it runs, asks it to stop and waits for it. The production adapter
// forwards an engine thread's signals in the order the thread emits them;
// tests substitute a scripted fake.
//
// Threading: every member is called on the GUI thread; the signals reach the
// window queued, in emission order. requestStop() raises the stage's own stop
// flag and returns at once (a stage is never terminated); wait() blocks until
// the stage has returned or the time is up.
class WorkerPort : public QObject
{
    Q_OBJECT
public:
    explicit WorkerPort(QObject* parent = nullptr) : QObject(parent) {}
    ~WorkerPort() override = default;
    WorkerPort(const WorkerPort&) = delete;
    WorkerPort& operator=(const WorkerPort&) = delete;

    virtual void start() = 0;
    virtual bool isRunning() const = 0;
    virtual void requestStop() = 0;
    // True when the stage is not running when the call returns; ms < 0 waits
    // without limit.
    virtual bool wait(int ms = -1) = 0;

Q_SIGNALS:
    void started();
    void finished();
    void percentageCompleted(int);
    void displayProcessInfoSignal(int, int);
};

// Makes the ports of the engine stages. The main window asks for each port once,
// at construction; the factory keeps no reference to what it made, and the
// window owns every port. Each window slice adds the create function of the
// stages it wires once their engine exists.
class WorkerFactory
{
public:
    virtual ~WorkerFactory() = default;
};

// The ports over the real engine threads; the program passes it to the window.
class ProductionWorkers : public WorkerFactory
{
public:
    ProductionWorkers() = default;
    ~ProductionWorkers() override = default;
};

} // namespace gui
} // namespace hv

#endif
