// A worker that races with its owner on purpose: run() and the main thread
// write one counter with nothing ordering them. Built only under
// ThreadSanitizer; its test passes when the report names this race, so a
// suppression that hides races on worker threads fails it.
#include "common_libs/util/workerthread.h"

#include <cstdio>

class RacyWorker : public hv::util::WorkerThread
{
public:
    void poke() { ++counter_; }
    int counter() const { return counter_; }

protected:
    void run() override { ++counter_; }

private:
    int counter_ = 0;
};

int main()
{
    RacyWorker worker;
    worker.start();
    worker.poke();
    worker.wait();
    std::printf("counter %d\n", worker.counter());
    return 0;
}
